// Writes the inputs of the page image benchmarks into one folder:
//   text.pdf        20 Letter pages of dense text with rules
//   text-200.pdf    the same page 200 times (peak memory against page count)
//   photos.pdf      20 Letter pages, each showing one 2000x1500 photo-like JPEG
//   jpeg/NN.jpg     40 photo-like JPEGs of 2000x1500 at quality 90
//   alpha/NN.png    10 photo-like PNGs of 2000x1500 with an alpha channel
//   grey/NN.jpg     10 greyscale photo-like JPEGs of 2000x1500 at quality 90
//   big/alpha.png   one photo-like 6000x4000 PNG with alpha (peak memory)
// Usage: bench_image_inputs FOLDER
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <png.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/files.h"
#include "tools/image_io.h"

namespace fs = std::filesystem;

namespace {

// Builds synthetic pixels from seeded generators, then passes them through PNG, JPEG or qpdf
// writers into the folder named on the command line. The 2000x1500 JPEGs are encoded once and held
// in memory, so the first twenty serve both as separate files and as page images. Seeds and page
// numbers alone decide the content. The subfolders have to exist before the writers run, since
// opening a file does not create its folder.
constexpr std::uint32_t PHOTO_W = 2000;
constexpr std::uint32_t PHOTO_H = 1500;
constexpr std::uint32_t BIG_W = 6000;
constexpr std::uint32_t BIG_H = 4000;

// Smooth shapes with fine texture and sensor-like noise: compresses about
// as a camera photo does.
std::vector<std::uint8_t> photo(int seed, bool alpha, std::uint32_t width = PHOTO_W,
                                std::uint32_t height = PHOTO_H) {
  // Noise is drawn in row, column, channel order from this one generator, so changing the loop
  // order changes the image a seed gives.
  std::mt19937 random(static_cast<unsigned>(seed));
  std::normal_distribution<double> noise(0, 6);
  const std::size_t channels = alpha ? 4 : 3;
  // Widening the first factor makes the whole product std::size_t; a default RGB photo takes 2000
  // * 1500 * 3 = 9,000,000 bytes.
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * channels);
  const double phase = seed * 0.7;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double u = x / 300.0 + phase;
      const double v = y / 250.0 - phase;
      // The base stays within 20 to 220. The colour term (40) and texture (12) widen that to -32
      // to 272 before noise, which is why the sum is clamped before the cast to a byte.
      const double base = 120 + 70 * std::sin(u) * std::cos(v) + 30 * std::sin(x * y / 40000.0);
      const double texture = 12 * std::sin(x / 3.1 + std::sin(y / 7.0) * 4);
      std::uint8_t* p = pixels.data() + (std::size_t{y} * width + x) * channels;
      for (int c = 0; c < 3; ++c) {
        // The factor c + 1 gives the three channels different wave frequencies, so the picture has
        // colour and is not three copies of one plane.
        const double value = base + 40 * std::sin(u * (c + 1) + v) + texture + noise(random);
        p[c] = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
      }
      if (alpha) {
        // Dividing by 2.0 makes the subtraction floating point; unsigned arithmetic would wrap
        // left of and above the centre.
        const double dx = x - width / 2.0, dy = y - height / 2.0;
        // Distance from the centre in half heights. Alpha is 255 up to r = 0.2 and falls to 0 at r
        // = 1.2: for 1500 rows, opaque within 150 pixels, clear beyond 900.
        const double r = std::sqrt(dx * dx + dy * dy) / (height / 2.0);
        p[3] = static_cast<std::uint8_t>(std::clamp((1.2 - r) * 255, 0.0, 255.0));
      }
    }
  }
  return pixels;
}

// Expects tightly packed rows of width * 4 bytes, top row first, and a folder that already exists.
// The header goes out before the rows, and the file is closed last because libpng writes through
// it.
void write_rgba_png(const fs::path& path, const std::vector<std::uint8_t>& rgba,
                    std::uint32_t width = PHOTO_W, std::uint32_t height = PHOTO_H) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, rgba.data() + std::size_t{y} * width * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// Backslash-escapes the characters that delimit or escape a PDF literal string, so a(b becomes
// a\(b and cannot unbalance the string around it.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string text_page_content(int page) {
  static const char* words[] = {"invoice", "total",  "amount", "quarterly", "report", "the",
                                "of",      "and",    "page",   "revenue",   "2024",   "net",
                                "balance", "assets", "notes",  "summary",   "tax",    "due"};
  // The page number is the seed, so the same number gives the same words.
  std::mt19937 random(static_cast<unsigned>(page));
  // The title sits at y = 740 above a rule at 730. The body then sets 11 point leading from y =
  // 712.
  std::string content = "BT /F1 16 Tf 56 740 Td (" + escape("Section " + std::to_string(page)) +
                        ") Tj ET\n0.5 w 56 730 m 556 730 l S\nBT /F2 9 Tf 11 TL 56 712 Td\n";
  for (int line = 0; line < 60; ++line) {
    // Words are added until the line has at least 100 characters; the longest, with its space, is
    // 10, so a line ends between 100 and 109.
    std::string text;
    while (text.size() < 100) text += std::string(words[random() % 18]) + " ";
    // The ' operator moves down one leading before it shows the text, so the first line lands at
    // 701 and the sixtieth at 712 - 660 = 52.
    content += "(" + escape(text) + ") '\n";
  }
  // The text object has to end here, because PDF does not allow path operators between BT and ET.
  // The six rules follow at y = 60, 64, up to 80.
  content += "ET\n";
  for (int i = 0; i < 6; ++i) {
    const int y = 60 + i * 4;
    content += "56 " + std::to_string(y) + " m 556 " + std::to_string(y) + " l S\n";
  }
  return content;
}

// Names a standard PDF font without embedding it. Being indirect, the object is stored once and
// pages refer to it. `base` is pasted into PDF syntax, so it must be a plain name.
QPDFObjectHandle font(QPDF& pdf, const char* base) {
  return pdf.makeIndirectObject(
      QPDFObjectHandle::parse(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + base +
                              " /Encoding /WinAnsiEncoding >>"));
}

void write_text_pdf(const fs::path& path, int pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper helper(pdf);
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/F1", font(pdf, "Helvetica-Bold"));
  fonts.replaceKey("/F2", font(pdf, "Times-Roman"));
  for (int i = 0; i < pages; ++i) {
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    page.replaceKey("/Resources", resources);
    // Content repeats after 20 pages: i = 20 gives page 1 again. A new stream is still made for
    // each page, so the document grows with the page count.
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, text_page_content(i % 20 + 1)));
    helper.addPage(page, false);
  }
  QPDFWriter writer(pdf, path.c_str());
  writer.write();
}

void write_photo_pdf(const fs::path& path, const std::vector<std::string>& jpegs) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper helper(pdf);
  for (const std::string& jpeg : jpegs) {
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
    // Set before the data, because replaceStreamData adds the filter to this dictionary. The fixed
    // size and colour space mean that the JPEGs passed in must be 2000x1500 RGB.
    image.replaceDict(QPDFObjectHandle::parse(
        "<< /Type /XObject /Subtype /Image /Width 2000 /Height 1500 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8 >>"));
    image.replaceStreamData(jpeg, QPDFObjectHandle::newName("/DCTDecode"),
                            QPDFObjectHandle::newNull());
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    // Scales the unit image square to 540 x 405 points, the 4:3 shape of the photo, leaving 36
    // points on either side of a 612 point page.
    page.replaceKey("/Contents",
                    QPDFObjectHandle::newStream(&pdf, "q 540 0 0 405 36 300 cm /Im0 Do Q\n"));
    helper.addPage(page, false);
  }
  QPDFWriter writer(pdf, path.c_str());
  writer.write();
}

}  // namespace

// The first channel of `rgb`, as grey samples.
std::vector<std::uint8_t> grey_of(const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint8_t> grey(rgb.size() / 3);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = rgb[i * 3];
  return grey;
}

// A baseline greyscale JPEG through libjpeg (the engine's encoder writes RGB only).
void write_grey_jpeg(const fs::path& path, const std::vector<std::uint8_t>& grey,
                     std::uint32_t width, std::uint32_t height) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  // libjpeg needs its error manager in place before the create call, which may already report
  // through it.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on the input colour space, so that is set first; quality comes after
  // because the defaults would overwrite it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, which both picks the row and ends the loop.
  while (cinfo.next_scanline < height) {
    auto* row = const_cast<JSAMPROW>(grey.data() + std::size_t{cinfo.next_scanline} * width);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_image_inputs FOLDER\n";
    return 2;
  }
  const fs::path dir = argv[1];
  fs::create_directories(dir / "jpeg");
  fs::create_directories(dir / "alpha");
  fs::create_directories(dir / "grey");
  fs::create_directories(dir / "big");
  write_text_pdf(dir / "text.pdf", 20);
  write_text_pdf(dir / "text-200.pdf", 200);
  std::vector<std::string> jpegs;
  for (int i = 0; i < 40; ++i) {
    const std::vector<std::uint8_t> rgb = photo(i, false);
    // The view points into `rgb`, with a stride of 6000 bytes, so the pixels must outlive the
    // encoding.
    const vx::PixelView view{rgb.data(), PHOTO_W, PHOTO_H, std::size_t{PHOTO_W} * 3,
                             vx::PixelView::Layout::rgb};
    jpegs.push_back(vx::encode_jpeg(view, 90));
    char name[32];
    std::snprintf(name, sizeof name, "%02d.jpg", i + 1);
    vx::write_file(dir / "jpeg" / name, jpegs.back());
  }
  write_photo_pdf(dir / "photos.pdf", std::vector<std::string>(jpegs.begin(), jpegs.begin() + 20));
  for (int i = 0; i < 10; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%02d.png", i + 1);
    // Seeds start at 100 here, 200 for grey and 300 for the big image, apart from the 0 to 39 used
    // for the JPEGs.
    write_rgba_png(dir / "alpha" / name, photo(100 + i, true));
  }
  for (int i = 0; i < 10; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%02d.jpg", i + 1);
    write_grey_jpeg(dir / "grey" / name, grey_of(photo(200 + i, false)), PHOTO_W, PHOTO_H);
  }
  write_rgba_png(dir / "big" / "alpha.png", photo(300, true, BIG_W, BIG_H), BIG_W, BIG_H);
  return 0;
}
