// Model folders for the OCR tests, made of sparse files so that the size
// floors cost no disk writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vx::test {

namespace fs = std::filesystem;

// Creates (or replaces) a file of `bytes` bytes, holes only, with any
// missing parent folders.
void write_sparse_file(const fs::path& path, std::uintmax_t bytes);

// Puts all three assets of the profile with this key in place below
// `models_dir`, each exactly at its floor (the dictionary written out as
// text). Returns the profile folder.
fs::path write_complete_profile(const fs::path& models_dir, const std::string& key);

}  // namespace vx::test
