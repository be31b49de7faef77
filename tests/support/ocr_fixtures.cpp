#include "tests/support/ocr_fixtures.h"

#include <stdexcept>

#include <zip.h>

#include "base/files.h"
#include "tools/engine.h"
#include "tools/ocr_catalog.h"

namespace vx::test {

void write_sparse_file(const fs::path& path, std::uintmax_t bytes) {
  fs::create_directories(path.parent_path());
  write_file(path, "");
  // resize_file needs an existing file, and emptying it first means that all of the new length
  // reads as zero bytes, with nothing left from an earlier file.
  fs::resize_file(path, bytes);
}

fs::path write_complete_profile(const fs::path& models_dir, const std::string& key) {
  const fs::path dir = models_dir / key;
  for (const OcrAsset& asset : ocr_profile(key).assets) {
    const fs::path path = dir / fs::path(asset.path, fs::path::generic_format);
    // A hole would read as NUL bytes, so the dictionary gets real characters. This branch does not
    // go through write_sparse_file and has to create the parent folder itself.
    if (asset.name == "dictionary") {
      fs::create_directories(path.parent_path());
      write_file(path, std::string(asset.min_bytes, 'd'));
    } else {
      write_sparse_file(path, asset.min_bytes);
    }
  }
  return dir;
}

namespace {

void write_zip_once(const fs::path& path, const std::vector<ZipMember>& members,
                    std::uintmax_t padding_bytes, std::size_t comment_bytes) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
  // Copies the error text before zip_discard frees the archive that owns it. It always throws, so
  // the code after a call to it can rely on success.
  const auto fail = [&](const std::string& what) {
    const std::string reason = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(what + ": " + reason);
  };
  const std::string padding(padding_bytes, 'p');
  std::vector<ZipMember> all = members;
  if (padding_bytes > 0) all.push_back({"padding.bin", padding, std::nullopt});
  for (const ZipMember& member : all) {
    zip_int64_t index = -1;
    if (!member.name.empty() && member.name.back() == '/') {
      index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the buffer with its owner, so libzip keeps only a pointer into `all`.
      zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
      if (source == nullptr) fail("zip_source_buffer");
      index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // The archive owns the source once the add succeeds; after a failure it must be freed here.
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) fail("cannot add " + member.name);
    const auto at = static_cast<zip_uint64_t>(index);
    // Storing without compression makes the file grow by one byte for each byte of padding, which
    // the size arithmetic in write_zip depends on.
    if (member.name == "padding.bin" &&
        zip_set_file_compression(archive, at, ZIP_CM_STORE, 0) != 0) {
      fail("zip_set_file_compression");
    }
    // Unix modes sit in the upper 16 bits of the external attributes: octal 100755 is 0x81ED and
    // is stored as 0x81ED0000.
    if (member.unix_mode && zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                                             *member.unix_mode << 16) != 0) {
      fail("zip_file_set_external_attributes");
    }
  }
  const std::string comment(comment_bytes, 'c');
  if (comment_bytes > 0 && zip_set_archive_comment(archive, comment.data(),
                                                   static_cast<zip_uint16_t>(comment_bytes)) != 0) {
    fail("zip_set_archive_comment");
  }
  // Buffers given to libzip are read only now, while `all` is alive.
  if (zip_close(archive) != 0) fail("zip_close");
}

}  // namespace

void write_zip(const fs::path& path, const std::vector<ZipMember>& members,
               std::optional<std::uintmax_t> exact_bytes) {
  write_zip_once(path, members, 0, 0);
  if (!exact_bytes) return;
  const std::uintmax_t bare = fs::file_size(path);
  if (*exact_bytes < bare + 2000) throw std::invalid_argument("no room to pad the archive");
  // Holds back 1000 bytes for the headers of the padding member and for the comment. With a bare
  // size of 500 and a target of 10000 the padding is 8500; if that file measures 9100, the last
  // pass adds a comment of 900.
  write_zip_once(path, members, *exact_bytes - bare - 1000, 0);
  const std::uintmax_t padded = fs::file_size(path);
  // 65535 is the longest comment a ZIP archive can hold, as its length field has 16 bits.
  if (padded > *exact_bytes || *exact_bytes - padded > 65535) {
    throw std::logic_error("archive padding went wrong");
  }
  write_zip_once(path, members, *exact_bytes - bare - 1000,
                 static_cast<std::size_t>(*exact_bytes - padded));
  if (fs::file_size(path) != *exact_bytes) throw std::logic_error("archive size went wrong");
}

void write_script(const fs::path& path, const std::string& script) {
  fs::create_directories(path.parent_path());
  write_file(path, "#!/bin/sh\n" + script);
  // Mode 0755, replacing whatever permissions the file had.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace vx::test
