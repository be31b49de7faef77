// Pieces the fuzz targets share: a private scratch folder and the files a
// target writes its input to, for the entry points that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vx::fuzz {

namespace fs = std::filesystem;

// A folder of this process's own under the temporary folder, made on first
// use and removed when the process ends normally. Every file a target reads
// or writes lives here, so that no input can name a file elsewhere.
const fs::path& scratch_dir();

// Writes `data` to `name` inside scratch_dir() and returns its path.
fs::path write_scratch(const std::string& name, const std::uint8_t* data, std::size_t size);

// Removes everything inside scratch_dir(), keeping the folder.
void clear_scratch();

}  // namespace vx::fuzz
