// Writes a few small, well-formed BMP, JPEG, PNG, TIFF and WebP files, one
// subfolder per format under the folder given, as starting inputs for the
// image fuzz targets.
// Usage: make_image_seeds OUTPUT_DIR
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>

#include "tests/support/image_fixtures.h"

namespace {

namespace fs = std::filesystem;
using vx::test::Bytes;

// A w x h gradient with `channels` samples per pixel.
Bytes gradient(std::uint32_t w, std::uint32_t h, int channels) {
  Bytes pixels;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        // Samples of a pixel lie side by side, row after row from y = 0. The sum wraps modulo 256
        // in the cast: x = 4, y = 2, c = 2 gives 148 + 22 + 180 = 350, stored as 94.
        pixels.push_back(
            static_cast<std::uint8_t>(x * 37 + y * 11 + static_cast<std::uint32_t>(c) * 90));
      }
    }
  }
  return pixels;
}

// Fills only the basic fields; a caller sets palette, profile or interlacing on the result before
// writing it.
vx::test::PngFixture png(std::uint32_t w, std::uint32_t h, int color_type, int bit_depth,
                         Bytes pixels) {
  vx::test::PngFixture fixture;
  fixture.width = w;
  fixture.height = h;
  fixture.color_type = color_type;
  fixture.bit_depth = bit_depth;
  fixture.pixels = std::move(pixels);
  return fixture;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_image_seeds OUTPUT_DIR\n";
    return 2;
  }
  const fs::path top = argv[1];
  // Folders must exist before the writes below; ones already there are no error, so a second run
  // works.
  for (const char* kind : {"bmp", "jpeg", "png", "tiff", "webp"})
    fs::create_directories(top / kind);
  using namespace vx::test;

  // The size and samples per pixel given to gradient must match the image's: 5 x 3 x 3 makes 45
  // bytes.
  write_bmp24_fixture(top / "bmp/rgb24.bmp", 5, 3, gradient(5, 3, 3), 2835);
  write_bmp8_fixture(top / "bmp/palette8.bmp", 4, 4, gradient(4, 4, 1),
                     {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
  write_bmp32_alpha_fixture(top / "bmp/alpha32.bmp", 3, 2, gradient(3, 2, 4));

  write_jpeg_fixture(top / "jpeg/rgb.jpg", 16, 8, JpegColour::rgb, gradient(16, 8, 3), 72);
  write_jpeg_fixture(top / "jpeg/grey.jpg", 8, 8, JpegColour::grey, gradient(8, 8, 1));
  write_jpeg_fixture(top / "jpeg/cmyk.jpg", 8, 4, JpegColour::cmyk, gradient(8, 4, 4));
  write_jpeg_fixture(top / "jpeg/arithmetic.jpg", 8, 8, JpegColour::rgb, gradient(8, 8, 3), 0, 80,
                     true, icc_profile_fixture("RGB ", 1));

  PngFixture rgb = png(6, 4, 2, 8, gradient(6, 4, 3));
  rgb.pixels_per_metre = 3780;
  write_png_fixture(top / "png/rgb.png", rgb);
  PngFixture palette = png(4, 2, 3, 8, gradient(4, 2, 1));
  // With 256 entries, whatever byte the gradient yields is a valid index; index 37 gives (37, 218,
  // 37).
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    palette.palette.push_back({v, static_cast<std::uint8_t>(255 - v), v});
  }
  // PNG lets the alpha list be shorter than the palette: entries from 3 on are opaque.
  palette.palette_alpha = {0, 128, 255};
  write_png_fixture(top / "png/palette.png", palette);
  // Two gradient samples per pixel serve as the two bytes of one 16-bit grey value, 18 bytes in
  // all.
  PngFixture grey16 = png(3, 3, 0, 16, gradient(3, 3, 2));
  grey16.interlaced = true;
  write_png_fixture(top / "png/grey16-interlaced.png", grey16);
  PngFixture rgba = png(4, 4, 6, 8, gradient(4, 4, 4));
  rgba.icc_profile = icc_profile_fixture("RGB ", 2);
  write_png_fixture(top / "png/rgba-icc.png", rgba);

  write_tiff_fixture(top / "tiff/rgb.tif", {TiffPage{5, 4, 3, gradient(5, 4, 3), 300}});
  // The pages differ in size and in samples per pixel, so a reader cannot reuse the first page's
  // layout for the second.
  write_tiff_fixture(top / "tiff/two-pages.tif", {TiffPage{2, 2, 1, gradient(2, 2, 1), 0},
                                                  TiffPage{3, 1, 4, gradient(3, 1, 4), 0}});

  write_webp_fixture(top / "webp/lossless.webp", 5, 5, gradient(5, 5, 4));
  Bytes inverse = gradient(4, 3, 4);
  // Alpha is inverted too: the first pixel goes from 0, 90, 180, 14 to 255, 165, 75, 241.
  for (std::uint8_t& sample : inverse) sample = static_cast<std::uint8_t>(255 - sample);
  write_animated_webp_fixture(top / "webp/animated.webp", 4, 3, {gradient(4, 3, 4), inverse});
  return 0;
}
