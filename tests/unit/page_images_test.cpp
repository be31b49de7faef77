// The image codecs face, pdf_to_images and images_to_pdf, called directly.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/files.h"
#include "base/pdfium.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_support.h"
#include "tools/image_io.h"
#include "tools/page_images.h"

namespace vx::test {
namespace {

using Rgb = std::array<int, 3>;

// The colour types are those of the PNG format: 0 grey, 2 RGB, 3 palette, 6 RGB with alpha. The
// pixels are the packed rows from top to bottom, and the caller sets extras such as a palette,
// interlacing or a resolution on the result.
PngFixture png_of(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth,
                  Bytes pixels) {
  PngFixture png;
  png.width = width;
  png.height = height;
  png.color_type = color_type;
  png.bit_depth = bit_depth;
  png.pixels = std::move(pixels);
  return png;
}

// The box is left, bottom, right, top in points and need not start at 0. Without a rotation the
// page gets no such entry from here.
FixturePage blank_page(std::array<double, 4> media_box, std::optional<int> rotate = std::nullopt) {
  FixturePage page;
  page.media_box = media_box;
  page.rotate = rotate;
  return page;
}

// Pixels lie row by row with three bytes each and no padding: in an image 3 wide, (1, 1) starts at
// (3 + 1) * 3 = 12. There is no range check, so tests assert the size first. A JPEG kept as bytes
// has no pixels to read here.
Rgb pixel_at(const ImageData& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 3;
  return {image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
}

// Returns an empty text when all three channels lie within the tolerance, the limit included.
// Comparing the result with "" makes a failing test print both colours.
std::string near_text(const Rgb& actual, const Rgb& expected, int tolerance) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(actual[static_cast<std::size_t>(c)] - expected[static_cast<std::size_t>(c)]) >
        tolerance) {
      return "got (" + std::to_string(actual[0]) + "," + std::to_string(actual[1]) + "," +
             std::to_string(actual[2]) + ") expected (" + std::to_string(expected[0]) + "," +
             std::to_string(expected[1]) + "," + std::to_string(expected[2]) + ")";
    }
  }
  return "";
}

// Runs `action` and expects it to fail with exactly `message`.
void expect_refusal(const std::function<void()>& action, const std::string& message) {
  // Other exception types are not caught here and fail the test by leaving it.
  try {
    action();
    ADD_FAILURE() << "no failure; expected: " << message;
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
}

// ------------------------------------------------------------ decoding

struct DecodeCase {
  // Also the file name. All cases are written into one folder by the images_to_pdf test, so names
  // must differ, and that test picks out rgb.jpg and grey.jpg by name.
  std::string name;
  std::function<void(const fs::path&)> write;
  std::uint32_t width;
  std::uint32_t height;
  // Sampled positions as {x, y}, each with the colour expected after blending onto white.
  std::vector<std::pair<std::array<std::uint32_t, 2>, Rgb>> pixels;
  // Largest difference allowed per channel; above 0 where coding or colour conversion may round.
  int tolerance;
  // Expected on both axes. 0 stands for a file that records no resolution.
  double dpi;
};

// Shared by the decoding test and by the images_to_pdf test that expects one page per input, so a
// case added here is checked in both. Colours are given after blending onto white, and resolutions
// after conversion to dots per inch.
std::vector<DecodeCase> decode_cases() {
  return {
      {"rgba.png",
       [](const fs::path& p) {
         // The last pixel is black with alpha 128. On white that leaves 255 - 128 = 127 in each
         // channel, while the pixel with alpha 0 turns fully white.
         write_png_fixture(p, png_of(3, 1, 6, 8, {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 128}));
       },
       3,
       1,
       {{{0, 0}, {255, 0, 0}}, {{1, 0}, {255, 255, 255}}, {{2, 0}, {127, 127, 127}}},
       0,
       0},
      {"palette.png",
       [](const fs::path& p) {
         // Palette entry 1 is green but has alpha 0, so pixel (1, 0) must come out white. The
         // resolution is stored per metre: 11811 * 0.0254 = 299.9994 dots per inch.
         PngFixture png = png_of(2, 2, 3, 8, {0, 1, 1, 2});
         png.palette = {{10, 20, 30}, {0, 255, 0}, {0, 0, 0}};
         png.palette_alpha = {255, 0, 255};
         png.pixels_per_metre = 11811;
         write_png_fixture(p, png);
       },
       2,
       2,
       {{{0, 0}, {10, 20, 30}}, {{1, 0}, {255, 255, 255}}, {{1, 1}, {0, 0, 0}}},
       0,
       299.9994},
      {"grey16.png",
       [](const fs::path& p) {
         // Samples are two bytes, high byte first, and are scaled down to 8 bits: 0x8080 / 257 =
         // 128.
         write_png_fixture(p, png_of(3, 1, 0, 16, {0x00, 0x00, 0xff, 0xff, 0x80, 0x80}));
       },
       3,
       1,
       {{{0, 0}, {0, 0, 0}}, {{1, 0}, {255, 255, 255}}, {{2, 0}, {128, 128, 128}}},
       0,
       0},
      {"grey1-interlaced.png",
       [](const fs::path& p) {
         // Nine one-bit pixels need two bytes a row. 0xaa is 10101010, giving white, black and so
         // on, and the top bit of 0x80 is pixel 8, the first one in the second byte.
         PngFixture png = png_of(9, 2, 0, 1, {0xaa, 0x80, 0x00, 0x00});
         png.interlaced = true;
         write_png_fixture(p, png);
       },
       9,
       2,
       {{{0, 0}, {255, 255, 255}},
        {{1, 0}, {0, 0, 0}},
        {{8, 0}, {255, 255, 255}},
        {{8, 1}, {0, 0, 0}}},
       0,
       0},
      {"grey.jpg",
       [](const fs::path& p) {
         write_jpeg_fixture(p, 16, 16, JpegColour::grey, repeat(256, {100}));
       },
       16,
       16,
       {{{5, 5}, {100, 100, 100}}},
       1,
       0},
      {"cmyk.jpg",
       [](const fs::path& p) {
         // The first 64 pixels fill the upper eight rows with full magenta and yellow, which is
         // red. The lower eight rows have black at 128 and nothing else, which gives 255 - 128 =
         // 127.
         Bytes pixels = repeat(64, {0, 255, 255, 0});
         const Bytes grey = repeat(64, {0, 0, 0, 128});
         pixels.insert(pixels.end(), grey.begin(), grey.end());
         write_jpeg_fixture(p, 8, 16, JpegColour::cmyk, pixels);
       },
       8,
       16,
       {{{3, 3}, {255, 0, 0}}, {{3, 12}, {127, 127, 127}}},
       3,
       0},
      {"rgb.jpg",
       [](const fs::path& p) {
         write_jpeg_fixture(p, 16, 8, JpegColour::rgb, repeat(128, {200, 100, 50}), 300);
       },
       16,
       8,
       {{{7, 4}, {200, 100, 50}}},
       3,
       300},
      {"rgb24.bmp",
       [](const fs::path& p) {
         // The fixture takes RGB rows from the top. Three pixels make 9 bytes, and BMP rows are
         // padded to a multiple of four, so a reader that ignored the padding would shift the
         // second row. 3780 per metre * 0.0254 = 96.012.
         write_bmp24_fixture(p, 3, 2,
                             {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 3780);
       },
       3,
       2,
       {{{0, 0}, {1, 2, 3}}, {{2, 0}, {7, 8, 9}}, {{0, 1}, {10, 11, 12}}, {{2, 1}, {16, 17, 18}}},
       0,
       96.012},
      {"palette8.bmp",
       [](const fs::path& p) {
         write_bmp8_fixture(p, 5, 2, {0, 1, 2, 1, 0, 2, 2, 2, 2, 1},
                            {{255, 0, 0}, {0, 255, 0}, {9, 8, 7}});
       },
       5,
       2,
       {{{0, 0}, {255, 0, 0}}, {{1, 0}, {0, 255, 0}}, {{2, 0}, {9, 8, 7}}, {{4, 1}, {0, 255, 0}}},
       0,
       0},
      {"alpha32.bmp",
       [](const fs::path& p) {
         // The first pixel is blue but has alpha 0 and must turn white, which shows that the
         // fourth byte is really read as alpha.
         write_bmp32_alpha_fixture(p, 2, 1, {0, 0, 255, 0, 0, 255, 0, 255});
       },
       2,
       1,
       {{{0, 0}, {255, 255, 255}}, {{1, 0}, {0, 255, 0}}},
       0,
       0},
      {"three-pages.tif",
       [](const fs::path& p) {
         // The three pages differ in size, colour and depth, so a mix-up would show. The first
         // page alone counts, with its 200 dots per inch.
         write_tiff_fixture(p, {{4, 3, 3, repeat(12, {255, 0, 0}), 200},
                                {5, 5, 3, repeat(25, {0, 0, 255})},
                                {6, 6, 1, repeat(36, {0})}});
       },
       4,
       3,
       {{{0, 0}, {255, 0, 0}}, {{3, 2}, {255, 0, 0}}},
       0,
       200},
      {"rgba.tif",
       [](const fs::path& p) {
         write_tiff_fixture(p, {{2, 1, 4, {0, 0, 0, 0, 0, 0, 0, 128}}});
       },
       2,
       1,
       {{{0, 0}, {255, 255, 255}}, {{1, 0}, {127, 127, 127}}},
       1,
       0},
      {"grey.tif",
       [](const fs::path& p) {
         write_tiff_fixture(p, {{2, 1, 1, {0, 200}}});
       },
       2,
       1,
       {{{0, 0}, {0, 0, 0}}, {{1, 0}, {200, 200, 200}}},
       0,
       0},
      {"alpha.webp",
       [](const fs::path& p) {
         write_webp_fixture(p, 3, 1, {0, 0, 255, 255, 9, 9, 9, 0, 0, 0, 0, 128});
       },
       3,
       1,
       {{{0, 0}, {0, 0, 255}}, {{1, 0}, {255, 255, 255}}, {{2, 0}, {127, 127, 127}}},
       0,
       0},
      {"animated.webp",
       [](const fs::path& p) {
         // The first frame alone is used. The later ones have other colours, so decoding the wrong
         // frame would fail the pixel checks.
         write_animated_webp_fixture(p, 2, 1,
                                     {{255, 0, 0, 255, 0, 255, 0, 255},
                                      {0, 0, 255, 255, 0, 0, 255, 255},
                                      {9, 9, 9, 255, 9, 9, 9, 255}});
       },
       2,
       1,
       {{{0, 0}, {255, 0, 0}}, {{1, 0}, {0, 255, 0}}},
       0,
       0},
  };
}

TEST(ImageIo, DecodesEveryKindToRgbOnWhite) {
  TempDir dir;
  for (const DecodeCase& c : decode_cases()) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    c.write(path);
    const ImageData image = read_image(path);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    // Sizes are asserted, not just expected: pixel_at reads without a range check, so going on
    // with a wrong size could read past the end.
    ASSERT_EQ(image.rgb.size(), std::size_t{c.width} * c.height * 3);
    // read_image was called without its second argument, so even a JPEG is decoded and none of its
    // bytes are kept.
    EXPECT_TRUE(image.jpeg.empty());
    for (const auto& [where, expected] : c.pixels) {
      EXPECT_EQ(near_text(pixel_at(image, where[0], where[1]), expected, c.tolerance), "")
          << "at " << where[0] << "," << where[1];
    }
    EXPECT_NEAR(image.x_dpi, c.dpi, 0.001);
    EXPECT_NEAR(image.y_dpi, c.dpi, 0.001);
  }
}

// Run-length coded BMPs, each row given top to bottom as letters: R, G, B
// and K are palette entries 0 to 3, W a pixel the data leaves unset (white).
TEST(ImageIo, RunLengthBmpsStayInsideTheImage) {
  const std::vector<std::array<std::uint8_t, 3>> palette = {
      {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  struct Case {
    std::string name;
    std::uint32_t width;
    std::uint32_t height;
    // Chooses the coding: 8 for RLE8, 4 for RLE4, where one byte holds two palette indices.
    int bits;
    Bytes runs;  // stored bottom row first
    std::vector<std::string> rows;
  };
  // The first case in steps: {1, 0} draws R; {0, 3, 1, 2, 3, 0} copies G, B, K and skips a padding
  // byte; {0, 0} ends the row; {0, 2, 1, 0} moves one pixel right; {2, 2} draws B twice; {0, 1}
  // ends the image. The lower row is RGBK and the upper WBBW. A run of 200 in a row of 3 draws
  // three pixels and drops the rest, and later runs in that row draw nothing until an end of line.
  const std::vector<Case> cases = {
      {"rle8: run, absolute with padding, end of line, delta, end of bitmap",
       4,
       2,
       8,
       {1, 0, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 0, 2, 2, 0, 1},
       {"WBBW", "RGBK"}},
      {"rle4: a run alternates two indices", 5, 1, 4, {5, 0x01, 0, 1}, {"RGRGR"}},
      {"rle4: absolute with an odd count",
       5,
       2,
       4,
       {0, 5, 0x12, 0x30, 0x10, 0, 0, 0, 3, 0x33, 0, 1},
       {"KKKWW", "GBKRG"}},
      {"a run past the row's end is clipped, not wrapped",
       3,
       2,
       8,
       {200, 1, 0, 0, 3, 2, 0, 1},
       {"BBB", "GGG"}},
      {"runs past the row's end without an end of line",
       3,
       2,
       8,
       {200, 1, 1, 0, 0, 1},
       {"WWW", "GGG"}},
      {"absolute mode past the row's end", 2, 1, 8, {0, 4, 0, 1, 2, 3}, {"RG"}},
      {"rle4 run past the row's end", 3, 1, 4, {255, 0x12, 0, 1}, {"GBG"}},
      {"data that ends early, without an end of bitmap",
       3,
       3,
       8,
       {3, 0, 0, 0},
       {"WWW", "WWW", "RRR"}},
      {"absolute mode cut by the end of the file", 4, 1, 8, {0, 200, 1, 2}, {"GBWW"}},
      {"a delta far outside the image", 2, 2, 8, {0, 2, 255, 255, 2, 0, 0, 1}, {"WW", "WW"}},
      {"a delta cut by the end of the file", 2, 1, 8, {0, 2, 5}, {"WW"}},
      {"endless ends of line", 2, 2, 8, Bytes(4000, 0), {"WW", "WW"}},
      {"no pixel data at all", 2, 1, 4, {}, {"WW"}},
  };
  // Looked up with at(), so a mistyped letter in a case throws instead of quietly comparing with
  // black.
  const std::map<char, Rgb> colours = {{'R', {255, 0, 0}},
                                       {'G', {0, 255, 0}},
                                       {'B', {0, 0, 255}},
                                       {'K', {0, 0, 0}},
                                       {'W', {255, 255, 255}}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bmp_rle_fixture(dir / "rle.bmp", c.width, c.height, c.bits, palette, c.runs);
    const ImageData image = read_image(dir / "rle.bmp");
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    ASSERT_EQ(image.rgb.size(), std::size_t{c.width} * c.height * 3);
    // Checks all pixels, not samples, because data running past a row would show up as stray
    // colours somewhere else in the image.
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        EXPECT_EQ(pixel_at(image, x, y), colours.at(c.rows[y][x])) << "at " << x << "," << y;
      }
    }
  }

  // Run-length coding is defined for 8 (RLE8) and 4 (RLE4) bits only.
  write_bmp_rle_fixture(dir / "rle8-at-4-bits.bmp", 2, 1, 8, palette, {2, 0, 0, 1});
  std::string bytes = slurp(dir / "rle8-at-4-bits.bmp");
  // The low byte of the bit count: 14 bytes of file header plus 14 into the info header. The
  // compression field still says RLE8, so the two now contradict each other and the file has to be
  // refused.
  bytes[28] = 4;
  write_file(dir / "rle8-at-4-bits.bmp", bytes);
  expect_refusal([&] { read_image(dir / "rle8-at-4-bits.bmp"); },
                 "Cannot read BMP image " + (dir / "rle8-at-4-bits.bmp").string() +
                     ": run-length compression 1 with 4 bits per pixel");
}

// The pixel data is complete once the IEND chunk is reached, so losing that chunk costs nothing. A
// file cut in the middle of its data is a different matter and must fail, as
// DamagedFilesFailWithTheCodecsWords checks.
TEST(ImageIo, PngWithoutItsEndMarkerStillReads) {
  TempDir dir;
  write_png_fixture(dir / "whole.png", png_of(2, 1, 2, 8, {1, 2, 3, 4, 5, 6}));
  const std::string whole = slurp(dir / "whole.png");
  write_file(dir / "tail-cut.png", whole.substr(0, whole.size() - 12));  // IEND is 12 bytes
  const ImageData image = read_image(dir / "tail-cut.png");
  EXPECT_EQ(pixel_at(image, 1, 0), (Rgb{4, 5, 6}));
}

// The name says JPEG and the second argument asks for JPEG bytes to be kept, but the content is
// PNG. The content decides, so the pixels are decoded as usual.
TEST(ImageIo, DecodesByContentNotByName) {
  TempDir dir;
  write_png_fixture(dir / "really-a-png.jpg", png_of(1, 1, 2, 8, {1, 2, 3}));
  const ImageData image = read_image(dir / "really-a-png.jpg", true);
  EXPECT_EQ(image.kind, ImageKind::png);
  EXPECT_EQ(pixel_at(image, 0, 0), (Rgb{1, 2, 3}));
}

// With true as its second argument, read_image hands back a suitable JPEG as its original bytes
// and skips the pixels. images_to_pdf depends on this to store photographs without coding them a
// second time.
TEST(ImageIo, KeepsRgbAndGreyJpegsAsTheirBytes) {
  TempDir dir;
  write_jpeg_fixture(dir / "rgb.jpg", 16, 8, JpegColour::rgb, repeat(128, {200, 100, 50}));
  write_jpeg_fixture(dir / "grey.jpg", 8, 8, JpegColour::grey, repeat(64, {100}));
  write_jpeg_fixture(dir / "cmyk.jpg", 8, 8, JpegColour::cmyk, repeat(64, {0, 0, 0, 0}));
  write_jpeg_fixture(dir / "arithmetic.jpg", 8, 8, JpegColour::rgb, repeat(64, {1, 2, 3}), 0, 95,
                     true);
  for (const auto& [name, components] : {std::pair{"rgb.jpg", 3}, std::pair{"grey.jpg", 1}}) {
    const ImageData image = read_image(dir / name, true);
    EXPECT_EQ(image.jpeg, slurp(dir / name)) << name;
    EXPECT_EQ(image.jpeg_components, components) << name;
    // The pixels are left empty in this mode, so code that needs them must call read_image without
    // the flag.
    EXPECT_TRUE(image.rgb.empty()) << name;
    EXPECT_FALSE(image.jpeg_without_color_transform) << name;
  }
  // CMYK and arithmetic-coded files are not kept even when asked for. They come back as 8 x 8 RGB
  // pixels, so a caller has to look at whether jpeg is empty and not at the image kind.
  for (const char* name : {"cmyk.jpg", "arithmetic.jpg"}) {
    const ImageData image = read_image(dir / name, true);
    EXPECT_TRUE(image.jpeg.empty()) << name;
    EXPECT_EQ(image.rgb.size(), 8u * 8u * 3u) << name;
  }
}

// The JPEG at `path` with everything after its first scan header replaced.
void replace_scan_data(const fs::path& path, const std::string& scan) {
  std::string bytes = slurp(path);
  // Finds the start-of-scan marker. The two bytes after it hold the header's length, high byte
  // first, and count themselves. For three components the length is 12, so the scan data starts 2
  // + 12 = 14 bytes after the marker.
  const std::size_t sos = bytes.find("\xff\xda");
  // A failed assertion ends this helper but not the calling test, which would go on with the
  // unchanged file.
  ASSERT_NE(sos, std::string::npos);
  const std::size_t length =
      static_cast<std::size_t>(static_cast<std::uint8_t>(bytes[sos + 2])) * 256 +
      static_cast<std::uint8_t>(bytes[sos + 3]);
  // Cuts right after the scan header; the new data and an end-of-image marker are then put in
  // place of the rest.
  bytes.resize(sos + 2 + length);
  write_file(path, bytes + scan + "\xff\xd9");
}

// The JPEG at `path` declaring another size in its frame header.
void declare_jpeg_size(const fs::path& path, std::uint16_t width, std::uint16_t height) {
  std::string bytes = slurp(path);
  // Looks for the baseline frame marker first and for the arithmetic one if there is none. After
  // the marker come two bytes of length and one of precision, so the height starts at offset 5 and
  // the width at 7.
  std::size_t sof = bytes.find("\xff\xc0");
  if (sof == std::string::npos) sof = bytes.find("\xff\xc9");  // arithmetic
  ASSERT_NE(sof, std::string::npos);
  // Both numbers are stored high byte first: 16384 is 0x4000 and becomes 0x40, 0x00.
  bytes[sof + 5] = static_cast<char>(height >> 8);
  bytes[sof + 6] = static_cast<char>(height & 0xff);
  bytes[sof + 7] = static_cast<char>(width >> 8);
  bytes[sof + 8] = static_cast<char>(width & 0xff);
  write_file(path, bytes);
}

// The headers are intact and the fault sits in the scan data, so reading with the keep flag
// succeeds where decoding fails. The replacement text is built with its length, 13, because it
// contains zero bytes that would otherwise end it early.
TEST(ImageIo, JpegScanDataThatDoesNotDecodeIsRefused) {
  TempDir dir;
  const fs::path path = dir / "photo.jpg";
  write_jpeg_fixture(path, 64, 64, JpegColour::rgb, repeat(64 * 64, {200, 100, 50}));
  // A second frame header where the scan data should be.
  replace_scan_data(path, std::string("\x12\x34\x56\xff\xc0\x00\x11\x08\x00\x40\x00\x40\x03", 13));
  const std::string message =
      "Cannot read JPEG image " + path.string() + ": Invalid JPEG file structure: two SOF markers";
  // The header alone reads; the data does not decode.
  EXPECT_EQ(read_image(path, true).jpeg, slurp(path));
  // Checking the kept bytes and decoding the file must give the same message, so a user sees the
  // same words whichever way the fault is found.
  expect_refusal([&] { check_jpeg_data(path, slurp(path)); }, message);
  expect_refusal([&] { read_image(path); }, message);
}

// Files of a few hundred bytes that declare 16384 x 16384 pixels: their data
// cannot hold such an image, and decoding the rest from nothing would take
// gigabytes; they are refused with the codec's words for data cut short.
TEST(ImageIo, SmallFilesDeclaringHugeImagesAreRefused) {
  TempDir dir;
  struct Case {
    std::string name;
    JpegColour colour;
    bool arithmetic;
  };
  // Combines both entropy codings with a colour kind that may be kept as bytes and one that must
  // be decoded, since these take different ways through the reader.
  for (const Case& c : {Case{"huffman-rgb.jpg", JpegColour::rgb, false},
                        Case{"huffman-cmyk.jpg", JpegColour::cmyk, false},
                        Case{"arithmetic-rgb.jpg", JpegColour::rgb, true},
                        Case{"arithmetic-cmyk.jpg", JpegColour::cmyk, true}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    // Bytes per pixel handed to the fixture: four for CMYK, three for RGB. A wrong count would not
    // match the 64 x 64 pixels really written.
    const int samples = c.colour == JpegColour::cmyk ? 4 : 3;
    write_jpeg_fixture(path, 64, 64, c.colour,
                       Bytes(64 * 64 * static_cast<std::size_t>(samples), 90), 0, 95, c.arithmetic);
    // Changes the declared size alone; the data still describes 64 x 64 pixels.
    declare_jpeg_size(path, 16384, 16384);
    // Huffman coding needs more bytes than the file has: refused before
    // decoding; arithmetic coding meets the end of its data in the first rows.
    const std::string message = "Cannot read JPEG image " + path.string() +
                                (c.arithmetic ? ": Corrupt JPEG data: premature end of data segment"
                                              : ": Premature end of JPEG file");
    expect_refusal([&] { read_image(path); }, message);
    // The way a caller takes when it wants JPEG bytes. For the CMYK and arithmetic files the first
    // call already has to decode, for the others the check may be what fails; the message must be
    // the same either way.
    expect_refusal(
        [&] {
          read_image(path, true);
          check_jpeg_data(path, slurp(path));
        },
        message);
  }
}

// A TIFF of 200 bytes whose tags (2 x 16777214 pixels, LZW, 65528 samples a
// pixel) ask libtiff for a strip buffer of 8.6 GB: libtiff's allocations are
// bounded by the image's size, so it is refused at once.
TEST(ImageIo, TiffAskingForAHugeStripBufferIsRefused) {
  TempDir dir;
  const fs::path path = dir / "huge-strip.tif";
  const unsigned char bytes[] = {
      0x49, 0x49, 0x2a, 0x00, 0x10, 0x00, 0x00, 0x00, 0x80, 0x00, 0x04, 0xa0, 0xb1, 0x84, 0x04,
      0x00, 0x0b, 0x00, 0xfe, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
      0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03,
      0x00, 0x01, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0x00, 0x02, 0x01, 0x03, 0x00, 0x01, 0x00,
      0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05,
      0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x11, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x15, 0x01, 0x03,
      0x00, 0x01, 0x00, 0x00, 0x00, 0xf8, 0xff, 0xff, 0xff, 0xfa, 0x01, 0x03, 0x00, 0x01, 0x00,
      0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x17, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07,
      0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0xaa, 0x00, 0x01,
      0x00, 0x00, 0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00};
  // The length is passed explicitly because the data contains zero bytes, at which a plain C
  // string would end.
  write_file(path, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  try {
    read_image(path);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    // rfind with start 0 can match at the beginning alone, which makes it a test for the prefix.
    EXPECT_EQ(message.rfind("Cannot read TIFF image " + path.string() + ": ", 0), 0u) << message;
    // Looks for part of the reason, so that the refusal is known to come from the allocation limit
    // and not from some other fault in the tags.
    EXPECT_NE(message.find("byte limit"), std::string::npos) << message;
  }
}

// The frames stay 2 x 1 while the canvas is made huge. Decoding would have to fill a canvas for
// which the file holds almost no data, so the file is refused for lack of data.
TEST(ImageIo, AnimatedWebpWhoseCanvasIsMostlyNothingIsRefused) {
  TempDir dir;
  const fs::path path = dir / "canvas.webp";
  write_animated_webp_fixture(path, 2, 1,
                              {{255, 0, 0, 255, 0, 255, 0, 255}, {0, 0, 255, 255, 0, 0, 255, 255}});
  // The canvas size sits in the VP8X chunk as 24-bit values less one.
  std::string bytes = slurp(path);
  // The first 12 bytes are "RIFF", a size and "WEBP", so the first chunk's name starts at 12. The
  // offsets below hold for a VP8X chunk alone, hence the assertion.
  ASSERT_EQ(bytes.compare(12, 4, "VP8X"), 0);
  // After the 8-byte chunk header and 4 bytes of flags, the width sits at 24 and the height at 27.
  // The bytes ff 3f 00, low byte first, are 16383, which stands for 16384 pixels.
  for (const std::size_t at : {std::size_t{24}, std::size_t{27}}) {
    bytes[at] = '\xff';
    bytes[at + 1] = '\x3f';
    bytes[at + 2] = 0;
  }
  write_file(path, bytes);
  expect_refusal([&] { read_image(path); },
                 "Cannot read WebP image " + path.string() + ": not enough data");
}

TEST(ImageIo, DamagedFilesFailWithTheCodecsWords) {
  TempDir dir;
  write_png_fixture(dir / "good.png", png_of(64, 64, 2, 8, repeat(64 * 64, {1, 2, 3})));
  const std::string good_png = slurp(dir / "good.png");
  struct Case {
    std::string name;
    std::string content;
    // The start of the expected message. It names the kind of image, which here has to follow the
    // file's extension even where the content shows no format at all.
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"text.png", "hello, not an image", "Cannot read PNG image "},
      {"cut.png", good_png.substr(0, good_png.size() / 2), "Cannot read PNG image "},
      {"empty.jpg", "", "Cannot read JPEG image "},
      {"text.jpeg", "hello", "Cannot read JPEG image "},
      {"cut.jpg", "\xff\xd8\xff\xe0", "Cannot read JPEG image "},
      {"text.tif", "hello", "Cannot read TIFF image "},
      {"cut.tiff", std::string("II*\0\x08\0\0\0", 8), "Cannot read TIFF image "},
      {"text.webp", "hello", "Cannot read WebP image "},
      {"cut.webp", "RIFF\x10\0\0\0WEBPVP8 ", "Cannot read WebP image "},
      {"text.bmp", "hello", "Cannot read BMP image "},
      {"cut.bmp", "BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x10\0\0\0\x10\0\0\0\x01\0\x18\0",
       "Cannot read BMP image "},
  };
  for (const Case& c : cases) {
    write_file(dir / c.name, c.content);
    try {
      read_image(dir / c.name, true);
      ADD_FAILURE() << c.name << " was read";
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.rfind(c.prefix + (dir / c.name).string() + ": ", 0), 0u) << message;
      // Demands some text after the path and ": ", so a message without a reason from the codec
      // fails. The reason's wording is left open.
      EXPECT_GT(message.size(), c.prefix.size() + (dir / c.name).string().size() + 2) << message;
    }
  }
}

// Encodes raw rows as a renderer delivers them, blue first, and reads the result back through
// read_image. Red and blue swapped, a wrong step between pixels or an ignored row length would all
// change the colours found.
TEST(ImageIo, EncodesPngAndJpegFromBlueFirstRows) {
  TempDir dir;
  const Rgb colours[6] = {{255, 0, 0},  {0, 255, 0},     {0, 0, 255},
                          {10, 20, 30}, {255, 255, 255}, {0, 0, 0}};
  for (const auto layout : {PixelView::Layout::bgr, PixelView::Layout::bgrx}) {
    // Bytes from one pixel to the next. In the four-byte layout the last byte carries nothing and
    // must not affect the result.
    const std::size_t step = layout == PixelView::Layout::bgr ? 3 : 4;
    SCOPED_TRACE(step);
    // Two rows of three pixels, with padding at the end of each row.
    const std::size_t stride = 16;
    // Three pixels use 9 or 12 of the 16 bytes in a row; the rest stays 0xEE. An encoder that
    // ignored the stride would take this filler for the start of the second row.
    std::vector<std::uint8_t> rows(stride * 2, 0xEE);
    for (std::size_t i = 0; i < 6; ++i) {
      // Pixel 4 is row 1, column 1: with three bytes a pixel it starts at 16 + 3 = 19.
      std::uint8_t* p = rows.data() + (i / 3) * stride + (i % 3) * step;
      p[0] = static_cast<std::uint8_t>(colours[i][2]);
      p[1] = static_cast<std::uint8_t>(colours[i][1]);
      p[2] = static_cast<std::uint8_t>(colours[i][0]);
    }
    // PNG filters change the size and speed of the coding, not the pixels, so the decoded colours
    // must be exact for all three settings.
    for (const int filters : {PngSettings::AUTO_FILTER, 0x08, 0xf8}) {
      const std::string png = encode_png({rows.data(), 3, 2, stride, layout}, {1, filters});
      // pHYs is the PNG chunk for the resolution. None may be written, which matches the JPEG
      // below reading back with a resolution of 0.
      EXPECT_EQ(png.find("pHYs"), std::string::npos);
      write_file(dir / "out.png", png);
      const ImageData decoded = read_image(dir / "out.png");
      ASSERT_EQ(decoded.width, 3u);
      ASSERT_EQ(decoded.height, 2u);
      for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(pixel_at(decoded, i % 3, i / 3), colours[i]);
    }

    // JPEG: one flat colour, so that the lossy coding keeps it close.
    std::vector<std::uint8_t> flat(32 * step * 16);
    for (std::size_t i = 0; i < 32 * 16; ++i) {
      flat[i * step] = 50;
      flat[i * step + 1] = 100;
      flat[i * step + 2] = 200;
    }
    write_file(dir / "out.jpg", encode_jpeg({flat.data(), 32, 16, 32 * step, layout}, 90));
    const ImageData decoded_jpeg = read_image(dir / "out.jpg");
    EXPECT_EQ(decoded_jpeg.width, 32u);
    EXPECT_EQ(decoded_jpeg.height, 16u);
    EXPECT_EQ(near_text(pixel_at(decoded_jpeg, 10, 10), {200, 100, 50}, 3), "");
    EXPECT_EQ(decoded_jpeg.x_dpi, 0);
  }
}

// ------------------------------------------------------------ pdf_to_images

std::vector<std::string> strings(const Json& list) {
  // A list item that is not a string makes get throw, so a wrongly typed entry fails the test.
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

// The selection "3,1" must come out in page order, and page 2 must leave no file. The format
// "jpeg" gives files that end in .jpg.
TEST(PdfToImages, WritesSelectedPagesInPageOrder) {
  TempDir dir;
  write_numbered_pdf(dir / "a.pdf", 3);
  const fs::path out = dir / "images";
  const ToolResult result = pdf_to_images(dir / "a.pdf", out, std::string("3,1"), "jpeg");
  EXPECT_EQ(result.output, out.string());
  EXPECT_EQ(result.message, "Exported 2 page image(s).");
  const std::vector<std::string> expected = {(out / "a-page-1.jpg").string(),
                                             (out / "a-page-3.jpg").string()};
  EXPECT_EQ(strings(result.details["files"]), expected);
  EXPECT_EQ(result.details.size(), 1u);
  for (const std::string& file : expected) {
    const ImageData image = read_image(file);
    EXPECT_EQ(image.kind, ImageKind::jpeg);
    // Rendering uses two pixels per point, so a page of 612 x 792 points gives 1224 x 1584.
    EXPECT_EQ(image.width, 1224u);
    EXPECT_EQ(image.height, 1584u);
  }
  EXPECT_FALSE(fs::exists(out / "a-page-2.jpg"));
}

TEST(PdfToImages, PngIsTheRenderedPageOnWhite) {
  TempDir dir;
  FixturePage page = text_page("Hello");
  // Paints a blue square first, then sets the fill back to black with "0 g", or the text that
  // follows would be blue as well.
  page.content = "0 0 1 rg 100 100 50 50 re f 0 g " + page.content;
  write_pdf(dir / "report.final.pdf", {page});
  const ToolResult result =
      pdf_to_images(dir / "report.final.pdf", dir / "out", std::nullopt, "png");
  // The last extension alone is removed from the name, so the dot inside "report.final" survives.
  ASSERT_EQ(strings(result.details["files"]),
            std::vector<std::string>{(dir / "out" / "report.final-page-1.png").string()});
  const ImageData image = read_image(dir / "out" / "report.final-page-1.png");
  ASSERT_EQ(image.width, 1224u);
  ASSERT_EQ(image.height, 1584u);
  EXPECT_EQ(pixel_at(image, 0, 0), (Rgb{255, 255, 255}));
  // The blue square from (100,100) to (150,150) in PDF units, y upwards.
  EXPECT_EQ(pixel_at(image, 250, 1584 - 250), (Rgb{0, 0, 255}));
  // Counts pixels with little red as ink. The blue square would count too, but it lies in rows
  // 1284 to 1384, well below the area searched.
  std::size_t dark = 0;
  // "Hello" at 24 points on the baseline y = 700: rows 136 to 184.
  for (std::uint32_t y = 120; y < 200; ++y) {
    for (std::uint32_t x = 140; x < 400; ++x) dark += pixel_at(image, x, y)[0] < 100 ? 1 : 0;
  }
  // A loose lower bound: it proves that text was drawn without depending on the exact shapes of
  // the font.
  EXPECT_GT(dark, 500u);
}

TEST(PdfToImages, PixelSizeFollowsThePageAsShown) {
  TempDir dir;
  write_pdf(dir / "sizes.pdf", {blank_page({0, 0, 842, 595}, 90), blank_page({10, 20, 622, 812}),
                                blank_page({0, 0, 100.3, 50.2})});
  const ToolResult result = pdf_to_images(dir / "sizes.pdf", dir / "out", std::nullopt, "PNG");
  // The first page is turned by 90 degrees, so its sides change places: 595 * 2 by 842 * 2. The
  // second box starts at (10, 20), and its extent counts, not its corner. The third gives 200.6
  // and 100.4, rounded to the nearest pixel as 201 and 100.
  const std::vector<std::array<std::uint32_t, 2>> sizes = {{1190, 1684}, {1224, 1584}, {201, 100}};
  const std::vector<std::string> files = strings(result.details["files"]);
  ASSERT_EQ(files.size(), sizes.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ImageData image = read_image(files[i]);
    EXPECT_EQ(image.width, sizes[i][0]) << files[i];
    EXPECT_EQ(image.height, sizes[i][1]) << files[i];
  }
}

// Gives the first page a square annotation that carries its own appearance, a red fill, so the
// renderer has something definite to draw. Any annotations already on that page are replaced.
void add_square_annotation(const fs::path& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  // The stream belongs to this QPDF object, so it must be used with the same document. As a form
  // it needs its /BBox and /Subtype before a viewer can draw it.
  QPDFObjectHandle appearance = QPDFObjectHandle::newStream(&pdf, "1 0 0 rg 0 0 100 100 re f");
  appearance.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 100]"));
  appearance.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  QPDFObjectHandle annotation = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /Rect [300 300 400 400] /F 4 >>"));
  QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
  ap.replaceKey("/N", appearance);
  annotation.replaceKey("/AP", ap);
  QPDFObjectHandle first = pdf.getAllPages().at(0);
  first.replaceKey("/Annots", QPDFObjectHandle::newArray({annotation}));
  // qpdf reads from the input file while it writes, so the result goes to a second file and is
  // moved over the original once it is complete.
  const std::string temporary = path.string() + ".tmp";
  QPDFWriter writer(pdf, temporary.c_str());
  writer.write();
  fs::rename(temporary, path);
}

TEST(PdfToImages, DrawsAnnotations) {
  TempDir dir;
  write_numbered_pdf(dir / "annotated.pdf", 1);
  add_square_annotation(dir / "annotated.pdf");
  pdf_to_images(dir / "annotated.pdf", dir.path(), std::nullopt, "png");
  const ImageData image = read_image(dir / "annotated-page-1.png");
  // The annotation covers 300 to 400 points on both axes. Pixel 700 is point 350, its centre,
  // counted from the bottom for y.
  EXPECT_EQ(pixel_at(image, 700, 1584 - 700), (Rgb{255, 0, 0}));
}

// Formats are compared without regard to case, and "jpeg" is another name for JPG. A bad format is
// reported after a wrong extension or a missing input, which is why those cases ask for "gif" as
// well.
TEST(PdfToImages, FormatRulesAndTheirPlace) {
  TempDir dir;
  write_numbered_pdf(dir / "a.pdf", 1);
  struct Case {
    fs::path input;
    std::string format;
    std::string error;  // empty: succeeds
  };
  const std::vector<Case> cases = {
      {dir / "a.pdf", "JPG", ""},
      {dir / "a.pdf", "Png", ""},
      {dir / "a.pdf", "jpeg", ""},
      {dir / "a.pdf", "gif", "Image format must be PNG or JPG"},
      {dir / "a.pdf", "", "Image format must be PNG or JPG"},
      {dir / "missing.pdf", "gif", "Input file not found: " + (dir / "missing.pdf").string()},
      {dir / "a.txt", "gif", "Input file must be a PDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.input.string());
    // Each accepted format gets a folder of its own. The refused ones may share a name because
    // none of them may create it.
    const fs::path out = dir / ("out-" + c.format);
    if (c.error.empty()) {
      const ToolResult result = pdf_to_images(c.input, out, std::nullopt, c.format);
      const std::string suffix = c.format == "Png" ? ".png" : ".jpg";
      EXPECT_EQ(strings(result.details["files"]),
                std::vector<std::string>{(out / ("a-page-1" + suffix)).string()});
      EXPECT_TRUE(fs::exists(out / ("a-page-1" + suffix)));
    } else {
      try {
        pdf_to_images(c.input, out, std::nullopt, c.format);
        ADD_FAILURE() << "no failure";
      } catch (const ConversionError& error) {
        EXPECT_EQ(std::string(error.what()), c.error);
      }
      // All these checks come before the output folder is made, so a refused call leaves no trace.
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// The whole of an empty document is a valid request for zero images. The folder is still created,
// with its missing parent, so a caller can rely on the path it gets back.
TEST(PdfToImages, EmptyDocumentCreatesTheFolderOnly) {
  TempDir dir;
  write_pdf(dir / "empty.pdf", {});
  const fs::path out = dir / "deep" / "er";
  const ToolResult result = pdf_to_images(dir / "empty.pdf", out, std::nullopt, "png");
  EXPECT_EQ(result.message, "Exported 0 page image(s).");
  EXPECT_TRUE(result.details["files"].empty());
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(fs::is_empty(out));
}

TEST(PdfToImages, FailedSelectionCreatesNothing) {
  TempDir dir;
  write_numbered_pdf(dir / "a.pdf", 2);
  const fs::path out = dir / "out";
  // Page 9 does not exist in a document of two pages, and "a" is no number. Both must end as a
  // user-facing refusal before the folder is made.
  for (const std::string selection : {"9", "a"}) {
    EXPECT_THROW(pdf_to_images(dir / "a.pdf", out, selection, "png"), ConversionError) << selection;
    EXPECT_FALSE(fs::exists(out)) << selection;
  }
  // The whole range lies beyond the last page, so nothing is left to export.
  EXPECT_EQ(refusal_of([&] { pdf_to_images(dir / "a.pdf", out, std::string("3-5"), "png"); }),
            "No valid pages selected");
  EXPECT_FALSE(fs::exists(out));
}

// A second export into the same folder overwrites images of the same name and touches nothing else
// there.
TEST(PdfToImages, ReplacesExistingImagesAndKeepsOthers) {
  TempDir dir;
  write_numbered_pdf(dir / "a.pdf", 1);
  fs::create_directories(dir / "out");
  write_file(dir / "out" / "a-page-1.png", "old");
  write_file(dir / "out" / "keep.txt", "mine");
  pdf_to_images(dir / "a.pdf", dir / "out", std::nullopt, "png");
  EXPECT_EQ(read_image(dir / "out" / "a-page-1.png").width, 1224u);
  EXPECT_EQ(slurp(dir / "out" / "keep.txt"), "mine");
}

TEST(PdfToImages, EncryptionOnlyMattersWhenAPasswordIsNeeded) {
  TempDir dir;
  FixtureOptions open_options;
  // Encrypted, but without a user password, so it opens without asking for one. Exporting images
  // must work here, while run_ocr refuses a file made with the same options.
  open_options.encrypt = true;
  write_numbered_pdf(dir / "open.pdf", 2, open_options);
  const ToolResult result = pdf_to_images(dir / "open.pdf", dir / "open", std::string("2"), "png");
  EXPECT_EQ(result.message, "Exported 1 page image(s).");

  FixtureOptions locked_options;
  locked_options.encrypt = true;
  // Now a password is needed to open the file, and pdf_to_images has no parameter for one. The
  // failure comes through as PDFium's own error and code.
  locked_options.user_password = "secret";
  write_numbered_pdf(dir / "locked.pdf", 2, locked_options);
  try {
    pdf_to_images(dir / "locked.pdf", dir / "locked", std::nullopt, "png");
    ADD_FAILURE() << "rendered a locked document";
  } catch (const pdfium::PdfiumError& error) {
    EXPECT_EQ(error.code(), pdfium::ERR_PASSWORD);
    EXPECT_NE(std::string(error.what()).find("Incorrect password"), std::string::npos);
  }
  // The document is opened before the output folder is created, so a file that cannot be opened
  // leaves nothing behind.
  EXPECT_FALSE(fs::exists(dir / "locked"));
}

TEST(PdfToImages, UnreadablePdfFailsWithPdfiumsWords) {
  TempDir dir;
  write_file(dir / "junk.pdf", "not a pdf");
  try {
    pdf_to_images(dir / "junk.pdf", dir / "out", std::nullopt, "png");
    ADD_FAILURE() << "rendered junk";
  } catch (const ConversionError&) {
    // This handler stands first so that a user-facing refusal is reported as wrong and cannot be
    // mistaken for the expected PDFium error.
    ADD_FAILURE() << "a PDFium failure became a user message";
  } catch (const pdfium::PdfiumError& error) {
    EXPECT_NE(std::string(error.what()).find("PDFium"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// ------------------------------------------------------------ images_to_pdf

struct PdfPageImage {
  // Left, bottom, right, top in points. The first five fields have no default and page_images_of
  // fills them by position, so a field added among them has to be added there too.
  std::array<double, 4> media_box;
  int width;
  int height;
  // /DCTDecode marks a JPEG stored as it is, /FlateDecode marks compressed samples. The decoded
  // and rgb fields are filled for the latter alone.
  std::string filter;
  std::string raw;                         // stream data as stored
  std::string decoded = {};                // after Flate
  std::string icc_profile = {};            // empty for /DeviceRGB
  int icc_object = 0;                      // object number of the profile stream
  std::string colour_space = "/ICCBased";  // or /DeviceRGB, /DeviceGray
  int bits = 8;
  std::string rgb = {};  // decoded (Flate) samples brought to 8-bit RGB
};

std::string buffer_text(const std::shared_ptr<Buffer>& buffer) {
  // Built from pointer and size, because image and profile data may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Reads back how images_to_pdf stored each page, assuming a single image named /Im0 per page. Grey
// samples are expanded to RGB so that they can be compared with what read_image returns.
std::vector<PdfPageImage> page_images_of(const fs::path& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::vector<PdfPageImage> out;
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    const QPDFObjectHandle::Rectangle box = page.getKey("/MediaBox").getArrayAsRectangle();
    QPDFObjectHandle image = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
    QPDFObjectHandle dict = image.getDict();
    PdfPageImage entry{{box.llx, box.lly, box.urx, box.ury},
                       dict.getKey("/Width").getIntValueAsInt(),
                       dict.getKey("/Height").getIntValueAsInt(),
                       dict.getKey("/Filter").getName(),
                       buffer_text(image.getRawStreamData())};
    QPDFObjectHandle space = dict.getKey("/ColorSpace");
    // A colour space with a profile is an array of /ICCBased and the profile stream; a plain one
    // is just a name. The profile must state three components and fall back to /DeviceRGB.
    if (space.isArray()) {
      EXPECT_EQ(space.getArrayNItems(), 2);
      EXPECT_EQ(space.getArrayItem(0).getName(), "/ICCBased");
      QPDFObjectHandle profile = space.getArrayItem(1);
      EXPECT_EQ(profile.getDict().getKey("/N").getIntValueAsInt(), 3);
      EXPECT_EQ(profile.getDict().getKey("/Alternate").getName(), "/DeviceRGB");
      entry.icc_profile = buffer_text(profile.getStreamData(qpdf_dl_generalized));
      // The object number shows sharing: two pages with the same number refer to one stored copy
      // of the profile.
      entry.icc_object = profile.getObjectID();
    } else {
      entry.colour_space = space.getName();
    }
    entry.bits = dict.getKey("/BitsPerComponent").getIntValueAsInt();
    if (entry.filter == "/FlateDecode") {
      entry.decoded = buffer_text(image.getStreamData(qpdf_dl_generalized));
      if (entry.colour_space != "/DeviceGray") {
        entry.rgb = entry.decoded;
      } else {
        // Rows are padded to whole bytes: nine one-bit pixels take (9 + 7) / 8 = 2 bytes.
        const std::size_t row_bytes = (static_cast<std::size_t>(entry.width) * entry.bits + 7) / 8;
        for (int y = 0; y < entry.height; ++y) {
          for (int x = 0; x < entry.width; ++x) {
            const auto at = static_cast<std::size_t>(y) * row_bytes;
            // With 8 bits a pixel is one byte; with 1 bit, eight pixels share one. The call to
            // at() throws if the stream is shorter than the declared size needs.
            const auto byte = static_cast<std::uint8_t>(
                entry.decoded.at(at + (entry.bits == 8 ? static_cast<std::size_t>(x)
                                                       : static_cast<std::size_t>(x) / 8)));
            // The leftmost pixel is the highest bit, so pixel 8 is bit 7 of the second byte. A bit
            // times 255 gives black or white.
            const char value =
                static_cast<char>(entry.bits == 8 ? byte : ((byte >> (7 - x % 8)) & 1) * 255);
            entry.rgb.append(3, value);
          }
        }
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

TEST(ImagesToPdf, EveryKindBecomesOnePageInOrder) {
  TempDir dir;
  std::vector<fs::path> inputs;
  for (const DecodeCase& c : decode_cases()) {
    c.write(dir / c.name);
    inputs.push_back(dir / c.name);
  }
  // The folder does not exist yet, so a successful run has to create it.
  const fs::path output = dir / "new" / "all.pdf";
  const ToolResult result = images_to_pdf(inputs, output);
  EXPECT_EQ(result.output, output.string());
  EXPECT_EQ(result.message, "Created PDF from " + std::to_string(inputs.size()) + " image(s).");
  EXPECT_EQ(result.details, (Json{{"images", inputs.size()}}));

  const std::vector<PdfPageImage> pages = page_images_of(output);
  ASSERT_EQ(pages.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i].string());
    // Decoded again without the keep flag, so the pixels are there for the comparison even when
    // the input is a JPEG.
    const ImageData image = read_image(inputs[i]);
    EXPECT_EQ(pages[i].width, static_cast<int>(image.width));
    EXPECT_EQ(pages[i].height, static_cast<int>(image.height));
    const std::string name = inputs[i].filename().string();
    if (name == "rgb.jpg" || name == "grey.jpg") {
      EXPECT_EQ(pages[i].filter, "/DCTDecode");
      // RGB and grey JPEGs go into the PDF unchanged, without a second lossy coding. The CMYK one
      // takes the other branch, as decoded pixels.
      EXPECT_EQ(pages[i].raw, slurp(inputs[i]));
      EXPECT_EQ(pages[i].colour_space, name == "rgb.jpg" ? "/DeviceRGB" : "/DeviceGray");
    } else {
      EXPECT_EQ(pages[i].filter, "/FlateDecode");
      EXPECT_EQ(pages[i].rgb, std::string(image.rgb.begin(), image.rgb.end()));
      // Grey and black-and-white pictures are stored as grey.
      bool grey = true;
      bool bilevel = true;
      for (std::size_t p = 0; p < image.rgb.size(); p += 3) {
        grey = grey && image.rgb[p] == image.rgb[p + 1] && image.rgb[p] == image.rgb[p + 2];
        // Looks at red alone, which is enough because the result is used together with grey, where
        // all three channels are equal. The animated WebP case is red and green: its red values
        // are 255 and 0, so bilevel is true, but it is not grey and stays at 8 bits.
        bilevel = bilevel && (image.rgb[p] == 0 || image.rgb[p] == 255);
      }
      EXPECT_EQ(pages[i].colour_space, grey ? "/DeviceGray" : "/DeviceRGB");
      // The interlaced grey case holds pure black and white and is stored with 1 bit a pixel,
      // while the 16-bit grey one has a value of 128 and needs 8.
      EXPECT_EQ(pages[i].bits, grey && bilevel ? 1 : 8);
    }
  }
}

TEST(ImagesToPdf, PageSizeFollowsAPlausibleResolution) {
  TempDir dir;
  // An A4 scan at 300 dpi.
  write_jpeg_fixture(dir / "scan.JPG", 2480, 3508, JpegColour::rgb,
                     repeat(2480 * 3508, {250, 250, 250}), 300, 50);
  write_png_fixture(dir / "plain.png", png_of(200, 100, 2, 8, repeat(200 * 100, {0, 0, 0})));
  // 1 pixel per metre: not believed.
  write_bmp24_fixture(dir / "careless.bmp", 30, 20, repeat(600, {0, 0, 0}), 1);
  // 250 inches wide at 72 dpi: held to 200 inches, proportions kept.
  write_png_fixture(dir / "banner.png",
                    png_of(18000, 2, 0, 8, std::vector<std::uint8_t>(36000, 0)));
  images_to_pdf({dir / "scan.JPG", dir / "plain.png", dir / "careless.bmp", dir / "banner.png"},
                dir / "out.pdf");
  const std::vector<PdfPageImage> pages = page_images_of(dir / "out.pdf");
  ASSERT_EQ(pages.size(), 4u);
  // 2480 / 300 * 72 = 595.2 and 3508 / 300 * 72 = 841.92, the size of an A4 page in points.
  EXPECT_NEAR(pages[0].media_box[2], 595.2, 0.01);
  EXPECT_NEAR(pages[0].media_box[3], 841.92, 0.01);
  EXPECT_EQ(pages[0].raw, slurp(dir / "scan.JPG"));
  // A file without a resolution is taken at 72 dots per inch, which makes one pixel one point.
  EXPECT_EQ(pages[1].media_box, (std::array<double, 4>{0, 0, 200, 100}));
  // 1 pixel per metre is about 0.025 dots per inch and would give a page of more than a
  // kilometre's width in points; the value is dropped and one pixel is one point again.
  EXPECT_EQ(pages[2].media_box, (std::array<double, 4>{0, 0, 30, 20}));
  // 18000 points are scaled by 0.8 to the limit of 14400, and the height follows: 2 * 0.8 = 1.6.
  EXPECT_EQ(pages[3].media_box, (std::array<double, 4>{0, 0, 14400, 1.6}));
  // The page shrinks, but the stored image keeps all its pixels.
  EXPECT_EQ(pages[3].width, 18000);
}

TEST(ImagesToPdf, RgbImagesKeepTheirColourProfiles) {
  TempDir dir;
  // The second argument makes the profiles differ, so that the test can tell a shared profile from
  // a mixed-up one.
  const std::string camera = icc_profile_fixture("RGB ", 1);
  const std::string scanner = icc_profile_fixture("RGB ", 2);
  write_jpeg_fixture(dir / "photo.jpg", 8, 8, JpegColour::rgb, repeat(64, {200, 30, 30}), 0, 95,
                     false, camera);
  PngFixture png = png_of(2, 1, 2, 8, {1, 2, 3, 4, 5, 6});
  // The same fixture object is written twice with different profiles, so the two PNG files differ
  // in nothing else.
  png.icc_profile = camera;
  write_png_fixture(dir / "same-camera.png", png);
  png.icc_profile = scanner;
  write_png_fixture(dir / "scanner.png", png);
  write_png_fixture(dir / "plain.png", png_of(2, 1, 2, 8, {1, 2, 3, 4, 5, 6}));
  // A grey image's profile describes grey, not the RGB it becomes.
  write_jpeg_fixture(dir / "grey.jpg", 8, 8, JpegColour::grey, repeat(64, {90}), 0, 95, false,
                     icc_profile_fixture("GRAY", 3));
  write_tiff_fixture(dir / "scan.tif", {{2, 1, 3, {1, 2, 3, 4, 5, 6}, 0}}, scanner);
  write_webp_fixture(dir / "shared.webp", 1, 1, {1, 2, 3, 255}, camera);
  images_to_pdf({dir / "photo.jpg", dir / "same-camera.png", dir / "scanner.png", dir / "plain.png",
                 dir / "grey.jpg", dir / "scan.tif", dir / "shared.webp"},
                dir / "out.pdf");
  const std::vector<PdfPageImage> pages = page_images_of(dir / "out.pdf");
  ASSERT_EQ(pages.size(), 7u);
  EXPECT_EQ(pages[0].raw, slurp(dir / "photo.jpg"));
  EXPECT_EQ(pages[0].icc_profile, camera);
  EXPECT_EQ(pages[1].icc_profile, camera);
  EXPECT_EQ(pages[0].icc_object, pages[1].icc_object);  // one copy of a shared profile
  EXPECT_EQ(pages[2].icc_profile, scanner);
  EXPECT_NE(pages[2].icc_object, pages[0].icc_object);
  // An image without a profile gets plain /DeviceRGB, even though its neighbours have one.
  EXPECT_EQ(pages[3].icc_profile, "");
  EXPECT_EQ(pages[4].icc_profile, "");
  EXPECT_EQ(pages[5].icc_profile, scanner);
  // Sharing goes by the profile's content, not by the kind of file: the TIFF reuses the PNG's
  // profile, and the WebP below reuses the one from the JPEG.
  EXPECT_EQ(pages[5].icc_object, pages[2].icc_object);
  EXPECT_EQ(pages[6].icc_profile, camera);
  EXPECT_EQ(pages[6].icc_object, pages[0].icc_object);
}

// Equal inputs are not merged: the list maps to pages one to one. An existing output file is
// replaced.
TEST(ImagesToPdf, SameImageTwiceGivesTwoPages) {
  TempDir dir;
  write_png_fixture(dir / "a.png", png_of(2, 2, 2, 8, repeat(4, {1, 2, 3})));
  write_file(dir / "out.pdf", "old content");
  const ToolResult result = images_to_pdf({dir / "a.png", dir / "a.png"}, dir / "out.pdf");
  EXPECT_EQ(result.message, "Created PDF from 2 image(s).");
  EXPECT_EQ(page_images_of(dir / "out.pdf").size(), 2u);
}

TEST(ImagesToPdf, RefusalsComeInOrderAndWriteNothing) {
  TempDir dir;
  write_png_fixture(dir / "good.png", png_of(1, 1, 2, 8, {1, 2, 3}));
  write_file(dir / "anim.gif", "GIF89a");
  write_file(dir / "noext", "x");
  const auto p = [&](const std::string& name) { return dir / name; };
  const auto t = [&](const std::string& name) { return (dir / name).string(); };
  struct Case {
    std::vector<fs::path> inputs;
    std::string error;
  };
  // Inputs are checked in the order given, and for each the extension comes before existence:
  // missing.heic is called unsupported, not missing. photo.PNG passes the extension check whatever
  // its case, and its absence is reported before the gif behind it is looked at.
  const std::vector<Case> cases = {
      {{}, "Choose at least one image"},
      {{p("anim.gif")}, "Unsupported image file: " + t("anim.gif")},
      {{p("missing.heic")}, "Unsupported image file: " + t("missing.heic")},
      {{p("good.png"), p("noext")}, "Unsupported image file: " + t("noext")},
      {{p("photo.png")}, "Input file not found: " + t("photo.png")},
      {{p("good.png"), p("photo.PNG"), p("anim.gif")}, "Input file not found: " + t("photo.PNG")},
      {{p("anim.gif"), p("photo.png")}, "Unsupported image file: " + t("anim.gif")},
  };
  const fs::path output = dir / "sub" / "out.pdf";
  for (const Case& c : cases) {
    try {
      images_to_pdf(c.inputs, output);
      ADD_FAILURE() << c.error;
    } catch (const ConversionError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
    // No refusal may create the output's folder, not even when the first input was good.
    EXPECT_FALSE(fs::exists(dir / "sub")) << c.error;
  }
}

// Images are read one after another, so damaged content is reported before the name of a later
// input is checked. The failure is an ordinary runtime error from the codec, and the existing
// output must survive it.
TEST(ImagesToPdf, UnreadableImageEndsTheRunWithTheCodecsWords) {
  TempDir dir;
  write_png_fixture(dir / "good.png", png_of(1, 1, 2, 8, {1, 2, 3}));
  write_file(dir / "photo.png", "no image in here");
  write_file(dir / "out.pdf", "keep me");
  try {
    // The later gif would be refused with a user message if it were looked at.
    images_to_pdf({dir / "good.png", dir / "photo.png", dir / "later.gif"}, dir / "out.pdf");
    ADD_FAILURE() << "no failure";
  } catch (const ConversionError& error) {
    ADD_FAILURE() << error.what();
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what())
                  .rfind("Cannot read PNG image " + (dir / "photo.png").string() + ": ", 0),
              0u)
        << error.what();
  }
  EXPECT_EQ(slurp(dir / "out.pdf"), "keep me");
}

// A JPEG is stored as its own bytes, so broken scan data would slip into the PDF unless it is
// decoded once as a check. That has to happen before the output is touched and in the order of the
// inputs.
TEST(ImagesToPdf, JpegWhoseDataDoesNotDecodeWritesNothing) {
  TempDir dir;
  write_png_fixture(dir / "good.png", png_of(1, 1, 2, 8, {1, 2, 3}));
  write_jpeg_fixture(dir / "fine.jpg", 16, 16, JpegColour::rgb, repeat(256, {1, 2, 3}));
  write_jpeg_fixture(dir / "broken.jpg", 64, 64, JpegColour::grey, repeat(64 * 64, {90}));
  // The header stays whole, so reading the size succeeds and the fault shows up only when the data
  // is decoded. The length, 12, is given because the text contains zero bytes.
  replace_scan_data(dir / "broken.jpg",
                    std::string("\x12\x34\xff\xc0\x00\x0b\x08\x00\x40\x00\x40\x01", 12));
  write_file(dir / "out.pdf", "keep me");
  const std::string message = "Cannot read JPEG image " + (dir / "broken.jpg").string() +
                              ": Invalid JPEG file structure: two SOF markers";
  expect_refusal(
      [&] {
        images_to_pdf({dir / "good.png", dir / "fine.jpg", dir / "broken.jpg"}, dir / "out.pdf");
      },
      message);
  // It is still the first failure when a later input is refused for its name.
  expect_refusal(
      [&] {
        images_to_pdf({dir / "broken.jpg", dir / "fine.jpg", dir / "later.gif"}, dir / "out.pdf");
      },
      message);
  EXPECT_EQ(slurp(dir / "out.pdf"), "keep me");
  // Confirms that the folder is missing beforehand, so that the same check after the failed call
  // means something.
  EXPECT_FALSE(fs::exists(dir / "new"));
  expect_refusal([&] { images_to_pdf({dir / "broken.jpg"}, dir / "new" / "out.pdf"); }, message);
  EXPECT_FALSE(fs::exists(dir / "new"));
}

}  // namespace
}  // namespace vx::test
