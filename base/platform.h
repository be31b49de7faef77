// Everything that differs between the platforms the engine runs on.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vx {

// Line ending of the text files the engine writes ("\r\n" on Windows).
std::string_view text_line_end();

// File name of an executable program named `name` ("name.exe" on Windows).
std::string executable_file_name(std::string_view name);

// Whether the platform has POSIX permission bits that the engine should set.
bool has_permission_bits();

// The user's home folder; throws std::runtime_error when none can be found.
std::filesystem::path home_dir();

// Folder of the running executable, or an empty path when unknown.
std::filesystem::path executable_dir();

// Value of an environment variable; empty when unset.
std::string env_value(const char* name);

// Id of the running process.
long current_process_id();

// Flushes an open file's data to the storage device where the platform can
// (a full flush on macOS). Returns 0, or the error number of the failure.
int sync_file_to_disk(int fd);

}  // namespace vx
