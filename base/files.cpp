/*
 * Reads, writes and copies whole files and creates folders, reporting failures as
 * filesystem_error. Reading runs through a stdio file in 64 KiB pieces; writing runs through
 * AtomicFile, so a target changes only at its commit().
 */
#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace vx {

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed fopen is never closed.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using ScopedFile = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::size_t PIECE_BYTES = 1 << 16;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

ScopedFile open_for_reading(const fs::path& path) {
  check_path_text(path);
  ScopedFile file(std::fopen(path.c_str(), "rb"));
  if (!file) fail("cannot open file", path, errno);
  return file;
}

// Reads up to `size` bytes; fewer only at the end of the file.
std::size_t read_piece(std::FILE* file, char* buffer, std::size_t size, const fs::path& path) {
  const std::size_t count = std::fread(buffer, 1, size, file);
  if (count < size && std::ferror(file)) fail("cannot read file", path, errno ? errno : EIO);
  return count;
}

}  // namespace

std::string read_file(const fs::path& path) {
  const ScopedFile file = open_for_reading(path);
  std::string data;
  char buffer[PIECE_BYTES];
  while (true) {
    const std::size_t count = read_piece(file.get(), buffer, sizeof buffer, path);
    data.append(buffer, count);
    // A short piece means the end, since read_piece throws on an error. A file of exactly 65536
    // bytes takes a second read, which returns 0.
    if (count < sizeof buffer) break;
  }
  return data;
}

void write_file(const fs::path& path, std::string_view data) {
  AtomicFile file(path);
  file.write(data);
  file.commit();
}

void copy_file_whole(const fs::path& from, const fs::path& to) {
  const ScopedFile source = open_for_reading(from);
  AtomicFile file(to);
  char buffer[PIECE_BYTES];
  while (true) {
    const std::size_t count = read_piece(source.get(), buffer, sizeof buffer, from);
    file.write(std::string_view(buffer, count));
    if (count < sizeof buffer) break;
  }
  // Bits and time are set before commit(), which applies them ahead of the rename. If reading
  // either from the source throws, the target stays untouched.
  file.set_permissions(fs::status(from).permissions() & fs::perms::mask);
  file.set_modified_time(fs::last_write_time(from));
  file.commit();
}

void create_folders(const fs::path& folder) {
  check_path_text(folder);
  // A bare name such as "a.txt" has an empty parent path, so there is nothing to create.
  if (!folder.empty()) fs::create_directories(folder);
}

std::uintmax_t file_size_bytes(const fs::path& path) { return fs::file_size(path); }

void create_parent(const fs::path& path) {
  // A name with a NUL in it is refused before any folder of it is made.
  check_path_text(path);
  create_folders(path.parent_path());
}

}  // namespace vx
