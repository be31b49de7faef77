// SHA-256 digests of files.
#pragma once

#include <filesystem>
#include <string>

namespace vx {

// The SHA-256 digest of the file's contents as 64 lowercase hexadecimal
// digits, read 1 MiB at a time. Throws std::filesystem::filesystem_error
// naming the path when the file cannot be opened or read (a folder
// included); the file is closed in every case.
std::string file_sha256(const std::filesystem::path& path);

}  // namespace vx
