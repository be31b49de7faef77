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

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vx::test {

// One member of a test archive. A name ending in "/" is a folder.
struct ZipMember {
  ZipMember(std::string member_name, std::string member_data,
            std::optional<std::uint32_t> mode = std::nullopt)
      : name(std::move(member_name)), data(std::move(member_data)), unix_mode(mode) {}

  std::string name;
  std::string data;
  std::optional<std::uint32_t> unix_mode;  // recorded in the external attributes
};

// Writes a ZIP archive with libzip. With `exact_bytes`, a stored member
// "padding.bin" and the archive comment bring the file to exactly that size
// (which must leave room for them).
void write_zip(const fs::path& path, const std::vector<ZipMember>& members,
               std::optional<std::uintmax_t> exact_bytes = std::nullopt);

// Writes `script` (a /bin/sh script body) as an executable file.
void write_script(const fs::path& path, const std::string& script);

}  // namespace vx::test
