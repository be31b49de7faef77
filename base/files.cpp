#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace vx {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using ScopedFile = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

std::string read_file(const fs::path& path) {
  ScopedFile file(std::fopen(path.c_str(), "rb"));
  if (!file) fail("cannot open file", path, errno);
  std::string data;
  char buffer[1 << 16];
  while (true) {
    const std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
    data.append(buffer, count);
    if (count < sizeof buffer) {
      if (std::ferror(file.get())) fail("cannot read file", path, errno ? errno : EIO);
      break;
    }
  }
  return data;
}

void write_file(const fs::path& path, std::string_view data) {
  std::FILE* raw = std::fopen(path.c_str(), "wb");
  if (raw == nullptr) fail("cannot create file", path, errno);
  ScopedFile file(raw);
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), raw) != data.size()) {
    fail("cannot write file", path, errno ? errno : EIO);
  }
  if (std::fclose(file.release()) != 0) fail("cannot write file", path, errno ? errno : EIO);
}

std::uintmax_t file_size_bytes(const fs::path& path) { return fs::file_size(path); }

void create_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) fs::create_directories(parent);
}

}  // namespace vx
