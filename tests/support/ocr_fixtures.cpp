#include "tests/support/ocr_fixtures.h"

#include "base/files.h"
#include "tools/ocr_catalog.h"

namespace vx::test {

void write_sparse_file(const fs::path& path, std::uintmax_t bytes) {
  fs::create_directories(path.parent_path());
  write_file(path, "");
  fs::resize_file(path, bytes);
}

fs::path write_complete_profile(const fs::path& models_dir, const std::string& key) {
  const fs::path dir = models_dir / key;
  for (const OcrAsset& asset : ocr_profile(key).assets) {
    const fs::path path = dir / fs::path(asset.path, fs::path::generic_format);
    if (asset.name == "dictionary") {
      fs::create_directories(path.parent_path());
      write_file(path, std::string(asset.min_bytes, 'd'));
    } else {
      write_sparse_file(path, asset.min_bytes);
    }
  }
  return dir;
}

}  // namespace vx::test
