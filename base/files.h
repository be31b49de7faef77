// Whole-file reads and writes with errors that name the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/atomic_file.h"

namespace vx {

namespace fs = std::filesystem;

// Reads the whole file. Throws std::filesystem::filesystem_error naming the
// path when it cannot be opened or read.
std::string read_file(const fs::path& path);

// Creates or replaces the file with `data`, whole or not at all (see
// AtomicFile). Throws std::filesystem::filesystem_error naming the path on
// any failure, leaving what was at the path as it was.
void write_file(const fs::path& path, std::string_view data);

// Copies the file at `from` to `to` with its permission bits and
// modification time; `to` is replaced whole or not at all. Throws
// std::filesystem::filesystem_error naming the file that failed.
void copy_file_whole(const fs::path& from, const fs::path& to);

// Creates the folder and every missing parent; an existing folder is no
// error. Throws std::filesystem::filesystem_error, also for a path holding a
// NUL character, before anything is created.
void create_folders(const fs::path& folder);

// Size in bytes as the file system reports it; throws on failure.
std::uintmax_t file_size_bytes(const fs::path& path);

// Creates the folder that is to hold `path`, with every missing ancestor;
// nothing for a bare file name. File-system failures pass through; a path
// holding a NUL character throws before anything is created.
void create_parent(const fs::path& path);

}  // namespace vx
