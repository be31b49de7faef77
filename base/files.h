// Whole-file reads and writes with errors that name the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vx {

namespace fs = std::filesystem;

// Reads the whole file. Throws std::filesystem::filesystem_error naming the
// path when it cannot be opened or read.
std::string read_file(const fs::path& path);

// Creates or truncates the file and writes `data` into it, then closes it.
// Throws std::filesystem::filesystem_error naming the path on any failure.
void write_file(const fs::path& path, std::string_view data);

// Size in bytes as the file system reports it; throws on failure.
std::uintmax_t file_size_bytes(const fs::path& path);

// Creates the folder that is to hold `path`, with every missing ancestor;
// nothing for a bare file name. File-system failures pass through.
void create_parent(const fs::path& path);

}  // namespace vx
