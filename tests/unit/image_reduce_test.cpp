// Large images reduced before PDFium draws a page: the area filter, which
// images take the reduced path, and that a page drawn that way matches
// PDFium's own drawing of it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <tiffio.h>
#include <zlib.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/files.h"
#include "base/page_render.h"
#include "base/pdfium.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/test_support.h"
#include "tools/image_reduce.h"

namespace vx::test {
namespace {

// ------------------------------------------------------------ area filter

TEST(ReduceByArea, AveragesTheAreaEachTargetPixelCovers) {
  // Source and expected bytes are tightly packed here; the loop adds the row padding.
  struct Case {
    std::string name;
    int source_width, source_height, channels;
    Bytes source;
    int target_width, target_height;
    Bytes expected;
  };
  // In "halves" the first target pixel covers 0, 255, 100 and 0, whose mean 88.75 rounds to 89. In
  // "thirds of two" each target pixel covers 1.5 source pixels: the first is (0 + 90 / 2) / 1.5 =
  // 30, the second (90 / 2 + 255) / 1.5 = 200. The colour case gives 127.5, rounded up to 128.
  const std::vector<Case> cases = {
      {"halves", 4, 2, 1, {0, 255, 10, 20, 100, 0, 30, 40}, 2, 1, {89, 25}},
      {"thirds of two", 3, 1, 1, {0, 90, 255}, 2, 1, {30, 200}},
      {"colour keeps channels apart", 2, 1, 3, {255, 0, 0, 0, 0, 255}, 1, 1, {128, 0, 128}},
      {"unchanged size copies", 2, 2, 1, {1, 2, 3, 4}, 2, 2, {1, 2, 3, 4}},
      {"one side only", 2, 2, 1, {0, 200, 100, 50}, 1, 2, {100, 75}},
  };
  for (const Case& c : cases) {
    // Padded rows on both sides: strides are honoured.
    const std::size_t source_stride = static_cast<std::size_t>(c.source_width * c.channels) + 3;
    // The padding holds 7, so a filter that took the rows as packed would mix it in and miss the
    // expected values.
    Bytes source(source_stride * static_cast<std::size_t>(c.source_height), 7);
    for (int y = 0; y < c.source_height; ++y) {
      std::copy_n(c.source.begin() + y * c.source_width * c.channels, c.source_width * c.channels,
                  source.begin() +
                      static_cast<std::ptrdiff_t>(source_stride * static_cast<std::size_t>(y)));
    }
    const std::size_t row = static_cast<std::size_t>(c.target_width * c.channels);
    const std::size_t target_stride = row + 5;
    Bytes target(target_stride * static_cast<std::size_t>(c.target_height), 9);
    reduce_by_area(source.data(), c.source_width, c.source_height, source_stride, c.channels,
                   target.data(), c.target_width, c.target_height, target_stride);
    Bytes got;
    for (int y = 0; y < c.target_height; ++y) {
      const auto* begin = target.data() + target_stride * static_cast<std::size_t>(y);
      got.insert(got.end(), begin, begin + row);
      // The target starts out filled with 9, so any other value right behind the row means a write
      // beyond it. Only the first padding byte is looked at here; the helper `reduced` below
      // checks all five.
      EXPECT_EQ(begin[row], 9) << c.name << ": wrote past the row";
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Each target index's weights over the source indices, by the rule
// reduce_by_area documents: a source index weighs its share of the target's
// area in 256ths, rounded; the largest share takes up what rounding left
// off 256 or, where it holds less than the surplus, the shares are the steps
// of the rounded running total.
std::vector<std::vector<int>> reference_weights(int source, int target) {
  std::vector<std::vector<int>> weights(static_cast<std::size_t>(target));
  // How many source indices one target index covers, seldom a whole number: 37 to 20 gives 1.85.
  const double ratio = static_cast<double>(source) / target;
  for (int t = 0; t < target; ++t) {
    std::vector<int>& w = weights[static_cast<std::size_t>(t)];
    w.assign(static_cast<std::size_t>(source), 0);
    const double lo = t * ratio;
    // The end is clamped, because (t + 1) * ratio can come out slightly above the source size for
    // the last index.
    const double hi = std::min<double>(source, (t + 1) * ratio);
    int sum = 0, largest = -1, start = -1;
    for (int s = 0; s < source; ++s) {
      // Length of the overlap between source index s, taken as the interval from s to s + 1, and
      // the target's interval. Zero or less means they do not meet.
      const double cover = std::min<double>(s + 1, hi) - std::max<double>(s, lo);
      if (cover <= 0) continue;
      if (start < 0) start = s;
      const auto share = static_cast<int>(std::round(cover / ratio * 256));
      w[static_cast<std::size_t>(s)] = share;
      sum += share;
      // Only a strictly larger share replaces the current one, so among equal shares the first
      // takes the correction. The code under test has to choose the same one for the results to
      // match exactly.
      if (largest < 0 || share > w[static_cast<std::size_t>(largest)]) largest = s;
    }
    // The usual case. From 3 to 1 each share is 85.33, rounded to 85; the sum is 255, so the
    // correction is negative and the first share becomes 86. For a factor of 34 each share is
    // 7.53, rounded to 8; the sum is 272, and taking 16 from a share of 8 would make it negative,
    // so the branch is not taken.
    if (sum - 256 <= w[static_cast<std::size_t>(largest)]) {
      w[static_cast<std::size_t>(largest)] -= sum - 256;
      continue;
    }
    // Rounds the running total instead of each share. For a factor of 34 the totals are 8, 15, 23
    // and so on, which gives the shares 8, 7, 8. The last total is 256, and since each total is
    // added once and subtracted once, the shares add up to exactly 256 and none is negative.
    auto total = [&](double at) { return std::lround((at - lo) / ratio * 256); };
    for (int s = start; s < source; ++s) {
      const double cover_end = std::min<double>(s + 1, hi);
      // The covered indices are contiguous, so the first one without overlap ends the work; the
      // rest keep the 0 from assign.
      if (cover_end <= std::max<double>(s, lo)) break;
      w[static_cast<std::size_t>(s)] =
          static_cast<int>(total(cover_end) - total(std::max<double>(s, lo)));
    }
  }
  return weights;
}

// reduce_by_area as a plain double sum over the whole source.
Bytes reference_reduction(const Bytes& source, int source_width, int source_height, int channels,
                          int target_width, int target_height) {
  // Rows and columns are weighted independently: the weight of a source pixel is the product of
  // its two shares, so the weights of one target pixel add up to 256 * 256 = 65536.
  const auto columns = reference_weights(source_width, target_width);
  const auto rows = reference_weights(source_height, target_height);
  Bytes target;
  for (int ty = 0; ty < target_height; ++ty) {
    for (int tx = 0; tx < target_width; ++tx) {
      for (int k = 0; k < channels; ++k) {
        std::int64_t sum = 0;
        for (int y = 0; y < source_height; ++y) {
          for (int x = 0; x < source_width; ++x) {
            sum += std::int64_t{rows[static_cast<std::size_t>(ty)][static_cast<std::size_t>(y)]} *
                   columns[static_cast<std::size_t>(tx)][static_cast<std::size_t>(x)] *
                   source[static_cast<std::size_t>((y * source_width + x) * channels + k)];
          }
        }
        // Divides by 65536, and the 32768 is half of that, for rounding. White stays white: 255 *
        // 65536 + 32768 shifted by 16 gives 255.
        target.push_back(static_cast<std::uint8_t>((sum + 32768) >> 16));
      }
    }
  }
  return target;
}

// reduce_by_area of `source` (rows packed) with padded rows on both sides,
// checking that the padding of the target is left alone.
Bytes reduced(const Bytes& source, int source_width, int source_height, int channels,
              int target_width, int target_height, const std::string& name) {
  // The 3 and 5 bytes of padding make the strides differ from the row lengths and from each other,
  // so mixing up the two strides, or a stride and a row, changes the result or the padding.
  const std::size_t source_row = static_cast<std::size_t>(source_width * channels);
  const std::size_t source_stride = source_row + 3;
  Bytes padded(source_stride * static_cast<std::size_t>(source_height), 7);
  for (std::size_t y = 0; y < static_cast<std::size_t>(source_height); ++y) {
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(y * source_row), source_row,
                padded.begin() + static_cast<std::ptrdiff_t>(y * source_stride));
  }
  const std::size_t row = static_cast<std::size_t>(target_width * channels);
  const std::size_t target_stride = row + 5;
  Bytes target(target_stride * static_cast<std::size_t>(target_height), 9);
  reduce_by_area(padded.data(), source_width, source_height, source_stride, channels, target.data(),
                 target_width, target_height, target_stride);
  Bytes got;
  for (std::size_t y = 0; y < static_cast<std::size_t>(target_height); ++y) {
    const auto* begin = target.data() + target_stride * y;
    got.insert(got.end(), begin, begin + row);
    // All five padding bytes are compared after every row, which catches code that handles several
    // pixels at once and stores a few bytes too many.
    EXPECT_EQ(Bytes(begin + row, begin + target_stride), Bytes(5, 9))
        << name << ": wrote past row " << y;
  }
  return got;
}

// The fast paths (fixed tap counts, two pixels at a time, one channel or
// three or four) give exactly the plain sum, on noise and on white (the
// largest sums).
TEST(ReduceByArea, EqualsAPlainWeightedSum) {
  struct Case {
    std::string name;
    int source_width, source_height, channels, target_width, target_height;
  };
  // Each row aims at a path that depends on factor, channel count or width. The factors follow
  // from the sizes: 37 to 20 is 1.85, 52 to 25 is 2.08, 40 to 13 is 3.08. Odd widths leave a
  // single pixel over when pixels are taken in pairs, and an unchanged side leaves only the other
  // direction to reduce.
  const std::vector<Case> cases = {
      {"photo factor 1.85, colour", 37, 24, 3, 20, 13},
      {"photo factor 1.85, grey", 37, 24, 1, 20, 13},
      {"scan factor 2.08, grey (four taps)", 52, 27, 1, 25, 13},
      {"BGRx, odd width", 31, 6, 4, 17, 3},
      {"colour, odd width", 29, 9, 3, 11, 4},
      {"grey, odd width", 29, 9, 1, 11, 4},
      {"width unchanged, grey", 40, 10, 1, 40, 5},
      {"width unchanged, colour", 40, 10, 3, 40, 5},
      {"height unchanged, factor 3.08", 40, 10, 3, 13, 10},
      {"factor 3.08, grey (five taps)", 40, 10, 1, 13, 10},
      {"integer factor 2", 16, 8, 3, 8, 4},
      {"large factor across (34)", 340, 4, 3, 10, 1},
      {"large factor down (34), many rows a target", 9, 340, 1, 2, 10},
      {"large factors, BGRx", 257, 130, 4, 3, 2},
      {"one pixel", 5, 3, 3, 1, 1},
      {"one column", 1, 9, 1, 1, 4},
  };
  // Constant seed: mt19937 gives the same sequence everywhere, so a failure can be repeated. The
  // generator runs on from case to case, so inserting a case changes the noise of those after it.
  std::mt19937 random(5);
  for (const Case& c : cases) {
    const std::size_t size =
        static_cast<std::size_t>(c.source_width * c.source_height * c.channels);
    Bytes noise(size);
    for (auto& value : noise) {
      // About one value in five is forced to 255, so that full brightness meets all kinds of
      // weights within otherwise random data.
      value = random() % 5 == 0 ? 255 : static_cast<std::uint8_t>(random());
    }
    const std::vector<std::pair<std::string, Bytes>> sources = {{"noise", noise},
                                                                {"white", Bytes(size, 255)}};
    for (const auto& [content, source] : sources) {
      const std::string name = c.name + ", " + content;
      // Exact equality, without tolerance: the comparison covers the rounding rule as well, so a
      // change of the weights has to be made in reference_weights too.
      EXPECT_EQ(reduced(source, c.source_width, c.source_height, c.channels, c.target_width,
                        c.target_height, name),
                reference_reduction(source, c.source_width, c.source_height, c.channels,
                                    c.target_width, c.target_height))
          << name;
    }
  }
}

// Reduced by large factors, each pixel stays within 1.5 of the mean of its
// area (8-bit weights, the result rounded): many small shares rounded up
// once made the largest weight wrap below zero, and the result garbage.
TEST(ReduceByArea, LargeFactorsKeepTheMean) {
  struct Case {
    int source_width, source_height, target_width, target_height;
  };
  // The first two cases reduce one direction by 34, the factor at which shares rounded one by one
  // exceed 256 by more than the largest share. The third goes to 500 in one direction, where each
  // share is about half a 256th, and the last reduces both directions by about 80.
  for (const Case& c : {Case{3400, 3, 100, 1}, Case{3, 3400, 1, 100}, Case{2000, 4, 4, 1},
                        Case{1200, 900, 15, 11}}) {
    // A ramp across and down, so that every column and row differs.
    Bytes source(static_cast<std::size_t>(c.source_width * c.source_height));
    for (int y = 0; y < c.source_height; ++y) {
      for (int x = 0; x < c.source_width; ++x) {
        // The two ramps reach at most 199 and 49, together 248, so the remainder never wraps and
        // neighbouring areas differ only gently.
        source[static_cast<std::size_t>(y * c.source_width + x)] =
            static_cast<std::uint8_t>((x * 200 / c.source_width + y * 50 / c.source_height) % 256);
      }
    }
    const Bytes got =
        reduced(source, c.source_width, c.source_height, 1, c.target_width, c.target_height, "");
    const double rx = static_cast<double>(c.source_width) / c.target_width;
    const double ry = static_cast<double>(c.source_height) / c.target_height;
    double worst = 0;
    for (int ty = 0; ty < c.target_height; ++ty) {
      for (int tx = 0; tx < c.target_width; ++tx) {
        double sum = 0;
        // Starts at the source row that contains the upper edge of the area, rounded down, and
        // runs while rows still begin above its lower edge.
        for (int y = static_cast<int>(ty * ry);
             y < std::min<double>(c.source_height, (ty + 1) * ry); ++y) {
          // The part of this row inside the area, 1 for an inner row and less at the edges. It is
          // computed in floating point, independently of the 256ths used by the filter.
          const double cover_y = std::min((ty + 1) * ry, y + 1.0) - std::max<double>(ty * ry, y);
          for (int x = static_cast<int>(tx * rx);
               x < std::min<double>(c.source_width, (tx + 1) * rx); ++x) {
            const double cover_x = std::min((tx + 1) * rx, x + 1.0) - std::max<double>(tx * rx, x);
            sum += cover_x * cover_y * source[static_cast<std::size_t>(y * c.source_width + x)];
          }
        }
        // rx * ry is the area of one target pixel in source pixels, and the covers add up to it.
        const double mean = sum / (rx * ry);
        const int value = got[static_cast<std::size_t>(ty * c.target_width + tx)];
        // Only the worst pixel of a case is kept, so one wrong pixel fails the case instead of
        // vanishing in an average.
        worst = std::max(worst, std::abs(value - mean));
      }
    }
    EXPECT_LE(worst, 1.5) << c.source_width << "x" << c.source_height << " to " << c.target_width
                          << "x" << c.target_height;
  }
}

// ------------------------------------------------------------ fixtures

// Smooth shapes with fine texture and noise, like a photo.
Bytes photo_pixels(std::uint32_t width, std::uint32_t height, int channels) {
  // Constant seed, so each run draws the same picture. normal_distribution may differ between
  // standard libraries, so tests should not rely on exact pixel values.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 6);
  Bytes pixels(std::size_t{width} * height * static_cast<std::size_t>(channels));
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double base = 120 + 70 * std::sin(x / 90.0) * std::cos(y / 70.0);
      const double texture = 12 * std::sin(x / 3.1 + std::sin(y / 7.0) * 4);
      for (int c = 0; c < channels; ++c) {
        // The wavelength across depends on the channel (50, 70, 90), so colours differ from place
        // to place and swapped channels would show up in the comparison.
        const double value =
            base + 40 * std::sin(x / (50.0 + 20 * c) + y / 60.0) + texture + noise(random);
        // The waves alone reach from -2 to 242 and noise comes on top, so the value has to be
        // clamped: converting a double outside the range of a byte is undefined.
        pixels[at++] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
      }
    }
  }
  return pixels;
}

// Black strokes on white, like a page of text scanned in black and white:
// one byte a pixel, 0 or 255.
Bytes scan_pixels(std::uint32_t width, std::uint32_t height) {
  std::mt19937 generator(11);
  // The generator's result type may be 64 bits wide; the cast keeps the coordinates below in 32
  // bits without narrowing. Each draw is a statement of its own, so the picture does not depend on
  // evaluation order.
  auto random = [&generator] { return static_cast<std::uint32_t>(generator()); };
  Bytes pixels(std::size_t{width} * height, 255);
  // Lines are 36 pixels apart. A stroke starts at most 9 below the line and is 18 long, so it ends
  // by line + 26 and does not run into the next line.
  for (std::uint32_t line = 40; line + 30 < height; line += 36) {
    for (std::uint32_t x = 60; x + 60 < width;) {
      // Between 8 and 21 pixels wide, each with three strokes 18 long and 3 thick. Strokes may
      // overlap or stick out sideways, which only makes the shapes more varied.
      const std::uint32_t glyph = 8 + random() % 14;
      for (std::uint32_t stroke = 0; stroke < 3; ++stroke) {
        const std::uint32_t sx = x + random() % glyph;
        const std::uint32_t sy = line + random() % 10;
        const bool vertical = random() % 2 == 0;
        for (std::uint32_t k = 0; k < 18; ++k) {
          for (std::uint32_t t = 0; t < 3; ++t) {
            const std::uint32_t px = vertical ? sx + t : sx + k;
            const std::uint32_t py = vertical ? sy + k : sy + t;
            if (px < width && py < height) pixels[std::size_t{py} * width + px] = 0;
          }
        }
      }
      // A gap of 4 pixels, and after about one glyph in eight 14 more, like the space between
      // words.
      x += glyph + 4 + (random() % 8 == 0 ? 14 : 0);
    }
  }
  return pixels;
}

// Packs to one bit a pixel, 1 for anything that is not black, the highest bit first. Each row
// starts on a new byte, as PDF image data requires: 1275 pixels take 160 bytes, with the last 5
// bits left 0. Pixel 10 is in byte 1 under the mask 0x80 >> 2 = 0x20.
Bytes packed_bits(const Bytes& grey, std::uint32_t width, std::uint32_t height) {
  const std::size_t row = (width + 7) / 8;
  Bytes bits(row * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (grey[std::size_t{y} * width + x] != 0) {
        bits[y * row + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return bits;
}

std::string deflated(const Bytes& raw) {
  // compressBound is the worst case, so the buffer is large enough for any input. compress2
  // replaces `size` with the length it really used, and the string is cut to that.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, raw.data(), static_cast<uLong>(raw.size()),
            6);
  out.resize(size);
  return out;
}

// Goes through a file, as the fixture writer takes a path. The name is the same for each call, so
// the bytes are read back before the next call overwrites them.
std::string jpeg_bytes(const TempDir& dir, std::uint32_t width, std::uint32_t height,
                       JpegColour colour, const Bytes& pixels) {
  const fs::path path = dir / "image.jpg";
  write_jpeg_fixture(path, width, height, colour, pixels, 0, 90);
  return slurp(path);
}

// Group 4 data of a bilevel image (0 black), as a TIFF strip holds it.
std::string g4_bytes(const TempDir& dir, std::uint32_t width, std::uint32_t height,
                     const Bytes& grey) {
  const fs::path path = dir / "scan.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  // MINISWHITE makes 0 white and 1 black. That is why the loop below sets the bits of the black
  // pixels, the opposite of packed_bits.
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // Puts all rows in one strip, so that strip 0 is the complete Group 4 stream; with several
  // strips each would be coded on its own and could not be used as one PDF stream.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  const std::size_t row = (width + 7) / 8;
  Bytes line(row);
  for (std::uint32_t y = 0; y < height; ++y) {
    // The line buffer is reused and the loop only sets bits, so the black of the previous row has
    // to be cleared first.
    std::fill(line.begin(), line.end(), 0);
    for (std::uint32_t x = 0; x < width; ++x) {
      if (grey[std::size_t{y} * width + x] == 0)
        line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    TIFFWriteScanline(tiff, line.data(), y, 0);
  }
  TIFFClose(tiff);
  // Opened again to fetch the strip raw: TIFFReadRawStrip returns the bytes still compressed,
  // which is what a CCITTFaxDecode stream holds.
  tiff = TIFFOpen(path.c_str(), "r");
  const auto size = static_cast<std::size_t>(TIFFRawStripSize(tiff, 0));
  std::string data(size, '\0');
  TIFFReadRawStrip(tiff, 0, data.data(), static_cast<tmsize_t>(size));
  TIFFClose(tiff);
  return data;
}

// One image XObject: its dictionary (without /Type, /Subtype, /Length) and
// stream data.
struct FixtureImage {
  std::string dictionary;
  // Already encoded the way /Filter in the dictionary says; it goes into the PDF without any
  // further coding.
  std::string data;
};

// A one-page PDF whose content draws /Im0, /Im1, ... and may use /F1
// (Helvetica) and the form /Fm0 (which draws /Im0).
void write_image_pdf(const fs::path& path, const std::vector<FixtureImage>& images,
                     const std::string& content, std::array<double, 2> size = {612, 792},
                     int rotate = 0) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  for (std::size_t i = 0; i < images.size(); ++i) {
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
    QPDFObjectHandle dict = QPDFObjectHandle::parse(images[i].dictionary);
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    // Filter and parameters are taken out of the dictionary because replaceStreamData sets them
    // together with the data. The remaining keys are copied one by one into the stream's own
    // dictionary.
    QPDFObjectHandle filter = dict.getKey("/Filter");
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    dict.removeKey("/Filter");
    dict.removeKey("/DecodeParms");
    for (const std::string& key : dict.getKeys()) {
      stream.getDict().replaceKey(key, dict.getKey(key));
    }
    stream.replaceStreamData(images[i].data, filter, parms);
    xobjects.replaceKey("/Im" + std::to_string(i), stream);
  }
  // A dictionary value /ImN names the stream of image N (a soft mask).
  for (std::size_t i = 0; i < images.size(); ++i) {
    QPDFObjectHandle dict = xobjects.getKey("/Im" + std::to_string(i)).getDict();
    for (const std::string& key : dict.getKeys()) {
      QPDFObjectHandle value = dict.getKey(key);
      // /Subtype has the value /Image, which also begins with "/Im", so that key has to be left
      // out or it would be replaced by an entry that does not exist.
      if (value.isName() && value.getName().rfind("/Im", 0) == 0 && key != "/Subtype") {
        dict.replaceKey(key, xobjects.getKey(value.getName()));
      }
    }
  }
  if (!images.empty()) {
    // The form draws at 300 x 225; the case that uses it scales by 1.8, which gives the 540 x 405
    // of PHOTO_PLACED. So only the nesting differs from a case that is reduced.
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, "q 300 0 0 225 0 0 cm /Im0 Do Q");
    form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 300 225]"));
    // A form looks up names in its own resources, so /Im0 has to be listed here again; both
    // entries refer to the same stream.
    QPDFObjectHandle form_xobjects = QPDFObjectHandle::newDictionary();
    form_xobjects.replaceKey("/Im0", xobjects.getKey("/Im0"));
    QPDFObjectHandle form_resources = QPDFObjectHandle::newDictionary();
    form_resources.replaceKey("/XObject", form_xobjects);
    form.getDict().replaceKey("/Resources", form_resources);
    xobjects.replaceKey("/Fm0", form);
  }
  QPDFObjectHandle resources = QPDFObjectHandle::parse(
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
  resources.replaceKey("/XObject", xobjects);
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + std::to_string(size[0]) + " " +
                                                       std::to_string(size[1]) + "]"));
  if (rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  QPDFObjectHandle pages = pdf.getRoot().getKey("/Pages");
  page.replaceKey("/Parent", pages);
  // The page tree is written by hand, so /Kids, /Count and the page's /Parent have to agree.
  pages.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{page}));
  pages.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
  QPDFWriter writer(pdf, path.c_str());
  writer.setStaticID(true);
  writer.write();
}

// Pixels per point: a Letter page of 612 x 792 points becomes 1224 x 1584 pixels.
constexpr double SCALE = 2.0;

struct Rendering {
  // Number of images replaced on the page. It is filled in only for Path::replaced and stays 0 for
  // the other two, even if the painted path used a reduced copy.
  int replaced = 0;
  int width = 0;
  int height = 0;
  Bytes pixels;  // BGR, tightly packed
};

enum class Path {
  pdfium,    // PDFium alone
  replaced,  // images replaced on the page by their reduced copies
  painted,   // as pdf_to_images draws: the first image painted, then PDFium
};

// Page 1 drawn at SCALE by one of the paths.
Rendering render(const fs::path& path, Path reduce) {
  // PDFium is not safe to use from several threads, so the lock is taken before the first call.
  // Being declared first, it is also released last, after bitmap, page and document have been
  // closed.
  const auto guard = pdfium::lock();
  const pdfium::Api& pdf = pdfium::api();
  const pdfium::ScopedDocument document = pdfium::open_document(path);
  // Declared after the document whose handle it holds, so it is destroyed before the document
  // closes.
  ImageReducer reducer(document.get(), path);
  const pdfium::ScopedPage page = pdfium::load_page(document.get(), 0);
  Rendering out;
  out.width = *pdfium::page_side_pixels(pdf.FPDF_GetPageWidthF(page.get()), SCALE, 65000);
  out.height = *pdfium::page_side_pixels(pdf.FPDF_GetPageHeightF(page.get()), SCALE, 65000);
  // Has to come before the drawing below: it swaps images on the loaded page, and render_page then
  // draws whatever the page holds. The output size is passed because it decides how far an image
  // can be reduced.
  if (reduce == Path::replaced) out.replaced = reducer.reduce(page.get(), 0, out.width, out.height);
  const pdfium::ScopedBitmap bitmap =
      reduce == Path::painted
          ? reducer.render(page.get(), 0, out.width, out.height, 1)
          : pdfium::render_page(page.get(), out.width, out.height, pdfium::FPDFBitmap_BGR, 1);
  const auto* buffer = static_cast<const std::uint8_t*>(pdf.FPDFBitmap_GetBuffer(bitmap.get()));
  const auto stride = static_cast<std::size_t>(pdf.FPDFBitmap_GetStride(bitmap.get()));
  const std::size_t row = static_cast<std::size_t>(out.width) * 3;
  // A bitmap's stride may be longer than its row. Copying only the 3 bytes of each pixel drops the
  // padding, so that two renderings can be compared byte by byte.
  for (int y = 0; y < out.height; ++y) {
    out.pixels.insert(out.pixels.end(), buffer + stride * static_cast<std::size_t>(y),
                      buffer + stride * static_cast<std::size_t>(y) + row);
  }
  return out;
}

struct Difference {
  double mean = 0;
  int most = 0;
};

// Compares channel by channel: `mean` is the average over all bytes and `most` the largest single
// deviation, on the scale of 0 to 255.
Difference difference(const Rendering& a, const Rendering& b) {
  Difference d;
  // Renderings of different size cannot be compared; the largest possible values make every bound
  // fail.
  if (a.pixels.size() != b.pixels.size()) return {255, 255};
  double total = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    // Both bytes are promoted to int before the subtraction, so a negative difference does not
    // wrap.
    const int delta = std::abs(a.pixels[i] - b.pixels[i]);
    total += delta;
    d.most = std::max(d.most, delta);
  }
  d.mean = total / static_cast<double>(a.pixels.size());
  return d;
}

// The images the fidelity and refusal cases draw.
struct Images {
  static constexpr std::uint32_t PHOTO_W = 1200, PHOTO_H = 900;
  static constexpr std::uint32_t SCAN_W = 1275, SCAN_H = 1650;  // a 4.25 x 5.5 inch page at 300 dpi
  FixtureImage rgb_jpeg, grey_jpeg_photo, rgb_flate, grey_jpeg_scan, g4_scan, bilevel_flate;

  // The photo pixels in `rgb` are stored both as JPEG and with Flate, and one scan is stored in
  // three codings, so cases with the same picture differ only in the decoding. The Flate copies
  // hold the pixels exactly, while the JPEG ones are lossy.
  explicit Images(const TempDir& dir) {
    const std::string photo_size =
        " /Width " + std::to_string(PHOTO_W) + " /Height " + std::to_string(PHOTO_H);
    const std::string scan_size =
        " /Width " + std::to_string(SCAN_W) + " /Height " + std::to_string(SCAN_H);
    const Bytes rgb = photo_pixels(PHOTO_W, PHOTO_H, 3);
    rgb_jpeg = {
        "<< /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode" + photo_size + " >>",
        jpeg_bytes(dir, PHOTO_W, PHOTO_H, JpegColour::rgb, rgb)};
    grey_jpeg_photo = {
        "<< /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode" + photo_size + " >>",
        jpeg_bytes(dir, PHOTO_W, PHOTO_H, JpegColour::grey, photo_pixels(PHOTO_W, PHOTO_H, 1))};
    rgb_flate = {
        "<< /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode" + photo_size + " >>",
        deflated(rgb)};
    const Bytes scan = scan_pixels(SCAN_W, SCAN_H);
    grey_jpeg_scan = {
        "<< /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode" + scan_size + " >>",
        jpeg_bytes(dir, SCAN_W, SCAN_H, JpegColour::grey, scan)};
    // /K -1 selects Group 4. /BlackIs1 is left at its default of false, so black decodes to 0,
    // which is black in DeviceGray too; the picture therefore matches the 1-bit Flate copy.
    g4_scan = {
        "<< /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
        " /DecodeParms << /K -1 /Columns " +
            std::to_string(SCAN_W) + " /Rows " + std::to_string(SCAN_H) + " >>" + scan_size + " >>",
        g4_bytes(dir, SCAN_W, SCAN_H, scan)};
    bilevel_flate = {
        "<< /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode" + scan_size + " >>",
        deflated(packed_bits(scan, SCAN_W, SCAN_H))};
  }
};

// Building the images is slow, so it happens once, at the first call, and the tests share the
// result. The folder is declared first because the constructor writes its temporary files there.
const Images& images() {
  static const TempDir dir;
  static const Images instance(dir);
  return instance;
}

// A photo of 1200 x 900 pixels drawn at 1080 x 810 (scale 2): the reduction
// by a small factor that costs PDFium the most.
const std::string PHOTO_PLACED = "q 540 0 0 405 36 300 cm /Im0 Do Q\n";
// 306 x 396 points become 612 x 792 pixels, so the scan of 1275 x 1650 is reduced by 2.08 in both
// directions and fills SCAN_PAGE completely.
const std::string SCAN_PLACED = "q 306 0 0 396 0 0 cm /Im0 Do Q\n";
constexpr std::array<double, 2> SCAN_PAGE = {306, 396};

struct FidelityCase {
  std::string name;
  // A function, so that the table can be written without copying image data; each case fetches its
  // image when its turn comes.
  std::function<FixtureImage()> image;
  std::string content;
  std::array<double, 2> page = {612, 792};
  int rotate = 0;
  // How many images on the page have to be replaced. It counts drawings rather than streams: the
  // photo drawn twice expects 2.
  int replaced = 1;
};

// The reduced path and PDFium's own drawing of the same page differ by less
// than 2/255 on average and by at most 32 at any pixel.
TEST(ImageReducer, ReducedPagesMatchPdfiumsOwnDrawing) {
  // The placements vary one thing at a time. The case drawn at a third makes 400 pixels out of
  // 1200. The clipping rectangle spans 20 to 600 by 280 to 730 and so contains the whole image at
  // 36 to 576 by 300 to 705; a clip that cuts into the image belongs to the refusals in the next
  // test. The text case has to keep the letters above the image, in the page's drawing order.
  const std::vector<FidelityCase> cases = {
      {"RGB JPEG photo", [] { return images().rgb_jpeg; }, PHOTO_PLACED},
      {"RGB JPEG drawn at a third (DCT scaling)", [] { return images().rgb_jpeg; },
       "q 200 0 0 150 100 100 cm /Im0 Do Q\n"},
      {"grey JPEG photo", [] { return images().grey_jpeg_photo; }, PHOTO_PLACED},
      {"Flate RGB photo", [] { return images().rgb_flate; }, PHOTO_PLACED},
      {"photo flipped upside down", [] { return images().rgb_jpeg; },
       "q 540 0 0 -405 36 705 cm /Im0 Do Q\n"},
      {"photo turned a quarter", [] { return images().rgb_jpeg; },
       "q 0 405 -540 0 576 100 cm /Im0 Do Q\n"},
      {"photo on a rotated page", [] { return images().rgb_jpeg; }, PHOTO_PLACED, {612, 792}, 90},
      {"photo clipped by a larger rectangle", [] { return images().rgb_jpeg; },
       "q 20 280 580 450 re W n 540 0 0 405 36 300 cm /Im0 Do Q\n"},
      {"text over a photo", [] { return images().rgb_jpeg; },
       PHOTO_PLACED + "BT /F1 28 Tf 0 0 0 rg 60 500 Td (Text over an image) Tj ET\n"
                      "BT /F1 12 Tf 1 1 1 rg 60 420 Td (small white words on the photo) Tj ET\n"},
      {"photo drawn twice",
       [] { return images().rgb_jpeg; },
       "q 270 0 0 202 20 400 cm /Im0 Do Q q 270 0 0 202 320 100 cm /Im0 Do Q\n",
       {612, 792},
       0,
       2},
      {"grey JPEG scan", [] { return images().grey_jpeg_scan; }, SCAN_PLACED, SCAN_PAGE},
      {"CCITT G4 scan", [] { return images().g4_scan; }, SCAN_PLACED, SCAN_PAGE},
      {"1-bit Flate scan", [] { return images().bilevel_flate; }, SCAN_PLACED, SCAN_PAGE},
  };
  TempDir dir;
  for (const FidelityCase& c : cases) {
    const fs::path pdf = dir / "page.pdf";
    write_image_pdf(pdf, {c.image()}, c.content, c.page, c.rotate);
    const Rendering own = render(pdf, Path::pdfium);
    const Rendering reduced = render(pdf, Path::replaced);
    // Without this count a reducer that did nothing would pass, as both renderings would then be
    // PDFium's own.
    EXPECT_EQ(reduced.replaced, c.replaced) << c.name;
    Difference d = difference(own, reduced);
    EXPECT_LT(d.mean, 2.0) << c.name;
    EXPECT_LE(d.most, 32) << c.name;
    // Compared with the same yardstick. Its `replaced` is always 0, so for this path only the
    // picture is checked.
    d = difference(own, render(pdf, Path::painted));
    EXPECT_LT(d.mean, 2.0) << c.name << ", painted";
    EXPECT_LE(d.most, 32) << c.name << ", painted";
  }
}

// Images whose reduced copy would not be the same picture, or that need no
// reduction, are left to PDFium.
TEST(ImageReducer, LeavesOtherImagesToPdfium) {
  const std::string photo = images().rgb_jpeg.data;
  const std::string size = " /Width 1200 /Height 900";
  const std::string rgb8 = "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode";
  struct Case {
    std::string name;
    std::vector<FixtureImage> images;
    std::string content;
  };
  // 1200 pixels at 1 bit are 150 bytes a row, over 900 rows, all bits set.
  const std::string mask_bits(std::size_t{150} * 900, '\xff');
  // Most cases keep the placement of PHOTO_PLACED, which is reduced for a plain photo, so the
  // refusal has to come from the one property named. "Drawn larger than its pixels" makes 1224 x
  // 918 pixels out of 1200 x 900. "Clipped smaller than itself" shows only 100 to 400 by 350 to
  // 550 of the image. "Turned 30 degrees" keeps the drawn size of about 540 x 405 points, but its
  // edges no longer follow the pixel grid.
  const std::vector<Case> cases = {
      {"soft mask",
       {{"<< " + rgb8 + size + " /SMask /Im1 >>", photo},
        {"<< /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode" + size + " >>",
         deflated(Bytes(std::size_t{1200} * 900, 128))}},
       PHOTO_PLACED},
      {"decode array", {{"<< " + rgb8 + size + " /Decode [1 0 1 0 1 0] >>", photo}}, PHOTO_PLACED},
      {"colour key mask",
       {{"<< " + rgb8 + size + " /Mask [0 10 0 10 0 10] >>", photo}},
       PHOTO_PLACED},
      {"optional content",
       {{"<< " + rgb8 + size + " /OC << /Type /OCG /Name (x) >> >>", photo}},
       PHOTO_PLACED},
      {"CMYK",
       {{"<< /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /FlateDecode" + size + " >>",
         deflated(Bytes(std::size_t{1200} * 900 * 4, 40))}},
       PHOTO_PLACED},
      {"stencil mask",
       {{"<< /ImageMask true /BitsPerComponent 1 /Filter /FlateDecode" + size + " >>",
         deflated(Bytes(mask_bits.begin(), mask_bits.end()))}},
       PHOTO_PLACED},
      {"turned 30 degrees", {images().rgb_jpeg}, "q 468 270 -202 351 200 200 cm /Im0 Do Q\n"},
      {"drawn larger than its pixels", {images().rgb_jpeg}, "q 612 0 0 459 0 200 cm /Im0 Do Q\n"},
      {"clipped smaller than itself",
       {images().rgb_jpeg},
       "q 100 350 300 200 re W n 540 0 0 405 36 300 cm /Im0 Do Q\n"},
      {"clipped by a circle-like path",
       {images().rgb_jpeg},
       "q 300 500 m 400 600 500 500 300 400 c W n 540 0 0 405 36 300 cm /Im0 Do Q\n"},
      {"transparent", {images().rgb_jpeg}, "q /GS0 gs 540 0 0 405 36 300 cm /Im0 Do Q\n"},
      {"inside a form", {images().rgb_jpeg}, "q 1.8 0 0 1.8 36 300 cm /Fm0 Do Q\n"},
      {"truncated JPEG data",
       {{"<< " + rgb8 + size + " >>", photo.substr(0, photo.size() / 3)}},
       PHOTO_PLACED},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const fs::path pdf = dir / "page.pdf";
    write_image_pdf(pdf, c.images, c.content);
    // The content names /GS0, but write_image_pdf writes no /ExtGState, so the entry is added to
    // the finished file here.
    if (c.name == "transparent") {
      // An ExtGState with a constant alpha below 1.
      QPDF edit;
      edit.processFile(pdf.c_str());
      QPDFObjectHandle page = edit.getAllPages().at(0);
      QPDFObjectHandle resources = page.getKey("/Resources");
      resources.replaceKey("/ExtGState", QPDFObjectHandle::parse("<< /GS0 << /ca 0.5 >> >>"));
      // Written under another name, because qpdf reads objects from its input only when they are
      // needed, and writing onto that same file would destroy them. The rename then puts the
      // result where the loop expects it.
      const fs::path edited = dir / "edited.pdf";
      QPDFWriter writer(edit, edited.c_str());
      writer.write();
      fs::rename(edited, pdf);
    }
    const Rendering own = render(pdf, Path::pdfium);
    const Rendering reduced = render(pdf, Path::replaced);
    EXPECT_EQ(reduced.replaced, 0) << c.name;
    // Equal to the last byte, not just close: an image that is refused has to leave the page
    // exactly as PDFium loaded it. The painted path has to meet the same condition.
    EXPECT_EQ(own.pixels, reduced.pixels) << c.name;
    EXPECT_EQ(own.pixels, render(pdf, Path::painted).pixels) << c.name;
  }
}

// The reduction happens on the loaded page only: the file is unchanged and
// the document draws as before when the page is loaded again.
TEST(ImageReducer, ChangesNeitherTheFileNorTheDocument) {
  TempDir dir;
  const fs::path pdf = dir / "page.pdf";
  write_image_pdf(pdf, {images().rgb_jpeg}, PHOTO_PLACED);
  const std::string before = slurp(pdf);
  const auto guard = pdfium::lock();
  const pdfium::Api& api = pdfium::api();
  const pdfium::ScopedDocument document = pdfium::open_document(pdf);
  ImageReducer reducer(document.get(), pdf);
  {
    // The block closes the page before it is loaded again, so the second load builds its objects
    // afresh from the document. The size passed is the Letter page at scale 2, as render would
    // compute it.
    const pdfium::ScopedPage page = pdfium::load_page(document.get(), 0);
    EXPECT_EQ(reducer.reduce(page.get(), 0, 1224, 1584), 1);
  }
  const pdfium::ScopedPage again = pdfium::load_page(document.get(), 0);
  // ASSERT rather than EXPECT, because the next call takes object 0 and makes sense only if there
  // is exactly one.
  ASSERT_EQ(api.FPDFPage_CountObjects(again.get()), 1);
  unsigned width = 0, height = 0;
  ASSERT_TRUE(
      api.FPDFImageObj_GetImagePixelSize(api.FPDFPage_GetObject(again.get(), 0), &width, &height));
  // The full size of the stored photo. A reduced copy left behind in the document would be
  // smaller, as the image is drawn at 1080 x 810.
  EXPECT_EQ(width, 1200u);
  EXPECT_EQ(height, 900u);
  EXPECT_EQ(slurp(pdf), before);
}

}  // namespace
}  // namespace vx::test
