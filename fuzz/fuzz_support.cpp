/*
 * Keeps one lazily made folder in a function-local static, which the write and clear functions
 * reach through the same accessor. Its destructor removes the tree at normal exit.
 */
#include "fuzz/fuzz_support.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace vx::fuzz {

namespace {

class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
    // holds the real path.
    std::string pattern = (fs::temp_directory_path() / "vorlix-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

const fs::path& scratch_dir() {
  static const ScratchDir dir;
  return dir.path();
}

fs::path write_scratch(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const fs::path path = scratch_dir() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing first flushes the buffer, so the check below also catches a late write error.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

void clear_scratch() {
  for (const auto& entry : fs::directory_iterator(scratch_dir())) fs::remove_all(entry.path());
}

}  // namespace vx::fuzz
