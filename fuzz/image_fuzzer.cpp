// One image decoder, chosen when this file is built (VORLIX_FUZZ_IMAGE is
// bmp, jpeg, png, tiff or webp): the input is given that format's signature,
// so that mutations reach the decoder instead of the format sniffing, and is
// read from a file as the engine reads images. Any input decodes to the
// size it declares, or fails with an exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/image_io.h"

namespace {

#define VORLIX_STRINGIFY2(x) #x
#define VORLIX_STRINGIFY(x) VORLIX_STRINGIFY2(x)
constexpr const char* KIND = VORLIX_STRINGIFY(VORLIX_FUZZ_IMAGE);

// Writes the format's signature over the start of `bytes`.
void sign(std::vector<std::uint8_t>& bytes) {
  auto put = [&](std::size_t at, const char* text, std::size_t length) {
    if (bytes.size() < at + length) bytes.resize(at + length);
    std::memcpy(bytes.data() + at, text, length);
  };
  const std::string kind = KIND;
  if (kind == "bmp") put(0, "BM", 2);
  if (kind == "jpeg") put(0, "\xFF\xD8\xFF", 3);
  if (kind == "png") put(0, "\x89PNG\r\n\x1A\n", 8);
  if (kind == "tiff") {
    // Either byte order; the input's first byte chooses.
    put(0, !bytes.empty() && bytes[0] == 'M' ? "MM\0*" : "II*\0", 4);
  }
  if (kind == "webp") {
    put(0, "RIFF", 4);
    put(8, "WEBP", 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  sign(bytes);
  const vx::fuzz::fs::path path =
      vx::fuzz::write_scratch(std::string("input.") + KIND, bytes.data(), bytes.size());
  for (const bool keep_rgb_jpeg : {false, true}) {
    try {
      const vx::ImageData image = vx::read_image(path, keep_rgb_jpeg);
      if (image.width == 0 || image.height == 0) std::abort();
      if (image.jpeg.empty() && image.rgb.size() != std::size_t{image.width} * image.height * 3) {
        std::abort();
      }
      if (!image.jpeg.empty() && !keep_rgb_jpeg) std::abort();
    } catch (const std::exception&) {
    }
  }
  return 0;
}
