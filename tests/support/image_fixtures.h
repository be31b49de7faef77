// Small image files written with the codec libraries, for the image tests.
// Pixel data is given row by row, top to bottom, tightly packed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vx::test {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

struct PngFixture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int color_type = 2;  // PNG_COLOR_TYPE_*: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int bit_depth = 8;
  Bytes pixels;  // 16-bit samples big-endian, as PNG stores them
  std::vector<std::array<std::uint8_t, 3>> palette;
  Bytes palette_alpha;                 // tRNS for a palette image
  std::uint32_t pixels_per_metre = 0;  // pHYs when not 0
  bool interlaced = false;
  std::string icc_profile;  // iCCP when not empty
};
void write_png_fixture(const fs::path& path, const PngFixture& png);

enum class JpegColour { grey, rgb, cmyk };
// `pixels` has 1, 3 or 4 samples per pixel. CMYK is written inverted with
// Adobe's marker, as Photoshop does. `dpi` 0 writes no density.
// `icc_profile`, when not empty, is embedded in APP2 markers.
void write_jpeg_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                        JpegColour colour, const Bytes& pixels, int dpi = 0, int quality = 95,
                        bool arithmetic_coding = false, const std::string& icc_profile = {});

// A minimal ICC display profile (header and an empty tag table) for data in
// `colour_space` ("RGB ", "GRAY", "CMYK"); `mark` goes into the creator
// field so that profiles can be told apart.
std::string icc_profile_fixture(const char (&colour_space)[5], std::uint8_t mark);

struct TiffPage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int samples = 3;  // 1 grey, 3 RGB, 4 RGBA (unassociated alpha)
  Bytes pixels;
  float dpi = 0;
};
// `icc_profile`, when not empty, is set on every page.
void write_tiff_fixture(const fs::path& path, const std::vector<TiffPage>& pages,
                        const std::string& icc_profile = {});

// Lossless WebP from RGBA, with an ICCP chunk when `icc_profile` is not empty.
void write_webp_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                        const Bytes& rgba, const std::string& icc_profile = {});

// Animated lossless WebP, one RGBA image per frame, 100 ms apart.
void write_animated_webp_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                                 const std::vector<Bytes>& frames);

// BMP with BITMAPINFOHEADER: 24 bits from RGB, or 8 bits with a palette
// (`pixels` then holds indices), bottom-up; or 32 bits with BI_BITFIELDS and
// an alpha mask (V4 header) from RGBA.
void write_bmp24_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                         const Bytes& rgb, std::int32_t pixels_per_metre = 0);
void write_bmp8_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                        const Bytes& indices,
                        const std::vector<std::array<std::uint8_t, 3>>& palette);
// BMP with BITMAPINFOHEADER, run-length coded: `bits` 8 (BI_RLE8) or 4
// (BI_RLE4), bottom-up; `runs` is the coded pixel data as stored.
void write_bmp_rle_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                           int bits, const std::vector<std::array<std::uint8_t, 3>>& palette,
                           const Bytes& runs);
void write_bmp32_alpha_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                               const Bytes& rgba);

// `count` pixels of one colour.
Bytes repeat(std::uint32_t count, std::initializer_list<std::uint8_t> pixel);

}  // namespace vx::test
