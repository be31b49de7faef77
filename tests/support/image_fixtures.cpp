/*
 * Builds small PNG, JPEG, TIFF, WebP and BMP files from raw pixel arrays, so that tests have known
 * images on disk. PNG, JPEG and TIFF are written straight to the path by their libraries, with
 * settings and metadata put in place before the pixel rows. WebP and BMP files are assembled in
 * memory and handed to write_file at the end, the BMP bytes being laid out by hand behind one
 * shared header builder. Callers must pass arrays that fill the stated size, because offsets come
 * from width, height and samples per pixel and not from the array's length.
 */
#include "tests/support/image_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "base/files.h"

namespace vx::test {

namespace {

// unique_ptr skips its deleter for a null pointer, so fclose is not called after a failed fopen.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The PNG and JPEG writers hold this handle in a local declared before the codec state, so the
// stream stays open until the codec has finished writing through it.
std::unique_ptr<std::FILE, FileCloser> open_for_writing(const fs::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error("cannot create " + path.string());
  return file;
}

// BMP numbers are stored low byte first; shifting gives that order on any host. 0x1234 is appended
// as 34 12, and bits above the low 16 are dropped.
void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}
// The low half goes first, which keeps the whole number little-endian: 0x00ff0000 becomes 00 00 ff
// 00.
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

// File header and BITMAPINFOHEADER (or a V4 header when `v4`).
std::string bmp_header(std::uint32_t width, std::uint32_t height, int bits,
                       std::uint32_t compression, std::uint32_t palette_bytes,
                       std::uint32_t data_bytes, std::int32_t ppm, bool v4) {
  const std::uint32_t info_size = v4 ? 108 : 40;
  // Pixel data starts after the 14-byte file header, the info header and the palette. With a
  // 40-byte info header and 256 palette entries of 4 bytes that is 14 + 40 + 1024 = 1078.
  const std::uint32_t offset = 14 + info_size + palette_bytes;
  std::string out = "BM";
  // This is the size of the whole file, so `data_bytes` must equal what the caller appends after
  // the header and palette, row padding included.
  put32(out, offset + data_bytes);
  put32(out, 0);
  put32(out, offset);
  put32(out, info_size);
  put32(out, width);
  // A positive height declares the rows bottom-up, which is why the uncompressed writers below
  // emit the last row first.
  put32(out, height);
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(bits));
  put32(out, compression);
  put32(out, data_bytes);
  put32(out, static_cast<std::uint32_t>(ppm));
  put32(out, static_cast<std::uint32_t>(ppm));
  // Zero colours used means as many as the bit depth allows. The palette writers overwrite the low
  // byte of this field, at offset 46.
  put32(out, 0);
  put32(out, 0);
  if (v4) {
    // Masks for red, green, blue and alpha within a little-endian 32-bit pixel. In the file a
    // pixel therefore reads blue, green, red, alpha, and write_bmp32_alpha_fixture must append its
    // samples in that order.
    put32(out, 0x00ff0000);
    put32(out, 0x0000ff00);
    put32(out, 0x000000ff);
    put32(out, 0xff000000);
    // The 40 common bytes and the four masks make 56, so 52 zero bytes complete the 108 announced
    // in `info_size`.
    out.append(108 - 56, '\0');
  }
  return out;
}

}  // namespace

// The length of `pixel` sets the samples per pixel: repeat(2, {255, 0, 0}) gives the six bytes 255
// 0 0 255 0 0.
Bytes repeat(std::uint32_t count, std::initializer_list<std::uint8_t> pixel) {
  Bytes out;
  for (std::uint32_t i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

// Everything optional is set on `info` first and reaches the file in png_write_info. A chunk set
// after that call would miss its place ahead of the image data.
void write_png_fixture(const fs::path& path, const PngFixture& png) {
  auto file = open_for_writing(path);
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(writer);
  png_init_io(writer, file.get());
  png_set_IHDR(writer, info, png.width, png.height, png.bit_depth, png.color_type,
               png.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (const auto& entry : png.palette) palette.push_back({entry[0], entry[1], entry[2]});
  if (!palette.empty())
    png_set_PLTE(writer, info, palette.data(), static_cast<int>(palette.size()));
  // Alpha values pair with palette entries from index 0. The list may be shorter than the palette,
  // in which case PNG treats the remaining entries as opaque.
  if (!png.palette_alpha.empty()) {
    png_set_tRNS(writer, info, png.palette_alpha.data(), static_cast<int>(png.palette_alpha.size()),
                 nullptr);
  }
  if (png.pixels_per_metre != 0) {
    png_set_pHYs(writer, info, png.pixels_per_metre, png.pixels_per_metre, PNG_RESOLUTION_METER);
  }
  if (!png.icc_profile.empty()) {
    png_set_iCCP(writer, info, "icc", PNG_COMPRESSION_TYPE_BASE,
                 reinterpret_cast<png_const_bytep>(png.icc_profile.data()),
                 static_cast<png_uint_32>(png.icc_profile.size()));
  }
  png_write_info(writer, info);
  // libpng works out the row length from width, colour type and bit depth, so packed and 16-bit
  // samples need no special case: 10 pixels of 1-bit grey take 2 bytes, 3 pixels of 16-bit RGB
  // take 18.
  const std::size_t row_bytes = png_get_rowbytes(writer, info);
  std::vector<png_bytep> rows(png.height);
  for (std::uint32_t y = 0; y < png.height; ++y) {
    // The rows point into the caller's pixels without a copy; the cast is there because libpng's
    // row type is not const.
    rows[y] = const_cast<png_bytep>(png.pixels.data() + row_bytes * y);
  }
  // Takes the full image at once and makes the Adam7 passes itself when interlacing is on, so
  // `rows` is the same in both cases.
  png_write_image(writer, rows.data());
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
}

// Starts from 132 zero bytes, the 128-byte header plus a 4-byte tag count, and overwrites fields
// in place. Each text has exactly four characters, so the replacements never change the length and
// the fixed offsets stay right.
std::string icc_profile_fixture(const char (&colour_space)[5], std::uint8_t mark) {
  std::string profile(132, '\0');
  const auto put = [&](std::size_t at, std::string_view text) {
    profile.replace(at, text.size(), text);
  };
  // ICC numbers are big-endian, so this local function hides the little-endian put32 used for BMP.
  // The size 132 is stored as 00 00 00 84.
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
      profile[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
  };
  put32(0, 132);          // size
  put32(8, 0x02100000);   // version 2.1
  put(12, "mntr");        // display device
  put(16, colour_space);  // data colour space
  put(20, "XYZ ");        // connection space
  put(36, "acsp");        // signature
  put32(68, 0x0000F6D6);  // D50 illuminant
  put32(72, 0x00010000);
  put32(76, 0x0000D32D);
  put(80, "vrlx");  // creator
  // Replaces the last letter of the creator field written just above, so this line has to follow
  // it.
  profile[83] = static_cast<char>(mark);
  put32(128, 0);  // no tags
  return profile;
}

void write_jpeg_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                        JpegColour colour, const Bytes& pixels, int dpi, int quality,
                        bool arithmetic_coding, const std::string& icc_profile) {
  auto file = open_for_writing(path);
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  // The error handler is attached before jpeg_create_compress, since that call can already report
  // errors through it.
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file.get());
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = colour == JpegColour::grey ? 1 : colour == JpegColour::rgb ? 3 : 4;
  cinfo.in_color_space = colour == JpegColour::grey  ? JCS_GRAYSCALE
                         : colour == JpegColour::rgb ? JCS_RGB
                                                     : JCS_CMYK;
  // The defaults depend on the input colour space, so that is set first. This call also resets
  // quality, coding and density, so those choices have to come after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.arith_code = arithmetic_coding ? TRUE : FALSE;
  if (dpi > 0) {
    // Unit 1 means dots per inch.
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(dpi);
    cinfo.Y_density = static_cast<UINT16>(dpi);
  }
  jpeg_start_compress(&cinfo, TRUE);
  // The profile markers must come after jpeg_start_compress and before the first scanline, the
  // only stretch where libjpeg accepts them.
  if (!icc_profile.empty()) {
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc_profile.data()),
                           static_cast<unsigned int>(icc_profile.size()));
  }
  const std::size_t row_bytes =
      std::size_t{width} * static_cast<std::size_t>(cinfo.input_components);
  Bytes row(row_bytes);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Each row is copied so that CMYK samples can be inverted without touching the caller's array.
    // jpeg_write_scanlines advances next_scanline, which both selects the next row and ends the
    // loop.
    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(row_bytes * cinfo.next_scanline),
                row_bytes, row.begin());
    if (colour == JpegColour::cmyk) {
      // Full ink becomes 0 and no ink 255; a sample of 200 is stored as 55.
      for (auto& sample : row) sample = static_cast<std::uint8_t>(255 - sample);
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&cinfo, &pointer, 1);
  }
  // Flushes the remaining coded data to the stream, so it must run before `file` closes.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
}

void write_tiff_fixture(const fs::path& path, const std::vector<TiffPage>& pages,
                        const std::string& icc_profile) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) throw std::runtime_error("cannot create " + path.string());
  // Tags belong to one directory, so every page sets its full list again before its rows are
  // written.
  for (const TiffPage& page : pages) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 page.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Puts the whole page into a single strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.height);
    // The RGB photometric accounts for three samples only; this tag declares the fourth as alpha
    // not multiplied into the colours.
    if (page.samples == 4) {
      const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (page.dpi > 0) {
      TIFFSetField(tiff, TIFFTAG_XRESOLUTION, page.dpi);
      TIFFSetField(tiff, TIFFTAG_YRESOLUTION, page.dpi);
      TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (!icc_profile.empty()) {
      TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc_profile.size()),
                   icc_profile.data());
    }
    // Marks each directory as a page of a larger document only when there is more than one.
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, pages.size() > 1 ? FILETYPE_PAGE : 0);
    const std::size_t row_bytes = std::size_t{page.width} * static_cast<std::size_t>(page.samples);
    for (std::uint32_t y = 0; y < page.height; ++y) {
      TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(page.pixels.data() + row_bytes * y), y, 0);
    }
    // Ends the current page and starts an empty directory for the next one.
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
}

// The simple lossless encoder may change the colour of fully transparent pixels, so tests should
// not compare RGB where alpha is 0.
void write_webp_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                        const Bytes& rgba, const std::string& icc_profile) {
  std::uint8_t* output = nullptr;
  const std::size_t size =
      WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                             static_cast<int>(width * 4), &output);
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  std::string bytes(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  if (!icc_profile.empty()) {
    const WebPData image{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    const WebPData profile{reinterpret_cast<const std::uint8_t*>(icc_profile.data()),
                           icc_profile.size()};
    // The argument 1 makes the mux copy its input. It therefore does not depend on `bytes`, which
    // is reassigned below while the mux is still alive.
    const std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&image, 1),
                                                                 WebPMuxDelete);
    WebPData assembled;
    WebPDataInit(&assembled);
    if (!mux || WebPMuxSetChunk(mux.get(), "ICCP", &profile, 1) != WEBP_MUX_OK ||
        WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
      throw std::runtime_error("WebP profile chunk failed");
    }
    bytes.assign(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    WebPDataClear(&assembled);
  }
  write_file(path, bytes);
}

void write_animated_webp_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                                 const std::vector<Bytes>& frames) {
  WebPAnimEncoderOptions options;
  WebPConfig config;
  if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) {
    throw std::runtime_error("WebP library version mismatch");
  }
  // Lossless coding works on ARGB samples, hence use_argb on each picture below; a YUV import
  // would already lose colour detail.
  config.lossless = 1;
  const std::unique_ptr<WebPAnimEncoder, decltype(&WebPAnimEncoderDelete)> encoder(
      WebPAnimEncoderNew(static_cast<int>(width), static_cast<int>(height), &options),
      WebPAnimEncoderDelete);
  if (!encoder) throw std::runtime_error("WebP animation encoder failed");
  int timestamp = 0;
  for (const Bytes& rgba : frames) {
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw std::runtime_error("WebP library version mismatch");
    picture.use_argb = 1;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    const bool ok = WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(width * 4)) &&
                    WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
    // The picture is freed before `ok` is tested, so a failed frame releases its memory too.
    WebPPictureFree(&picture);
    if (!ok) throw std::runtime_error("WebP animation frame failed");
    timestamp += 100;
  }
  WebPData data;
  WebPDataInit(&data);
  // A null frame marks the end and gives the last frame its duration. Three frames start at 0, 100
  // and 200 ms, and this call passes 300.
  if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr) ||
      !WebPAnimEncoderAssemble(encoder.get(), &data)) {
    throw std::runtime_error("WebP animation assembly failed");
  }
  const std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  // The encoder can write a plain still image when only one frame is left, for example from a
  // single-entry `frames`. That would not exercise animation, so it counts as an error.
  if (bytes.find("ANIM") == std::string::npos) {
    throw std::runtime_error("WebP encoder wrote a still image");
  }
  write_file(path, bytes);
}

void write_bmp24_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                         const Bytes& rgb, std::int32_t pixels_per_metre) {
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and are stored as 16,
  // while 4 pixels take 12 and need no padding.
  const std::uint32_t row_bytes = (width * 3 + 3) / 4 * 4;
  std::string out =
      bmp_header(width, height, 24, 0, 0, row_bytes * height, pixels_per_metre, false);
  // Testing before decrementing lets an unsigned counter reach row 0 and stop; a height of 0 runs
  // no pass.
  for (std::uint32_t y = height; y-- > 0;) {
    std::string row(row_bytes, '\0');
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t{y} * width + x) * 3;
      row[x * 3] = static_cast<char>(rgb[at + 2]);
      row[x * 3 + 1] = static_cast<char>(rgb[at + 1]);
      row[x * 3 + 2] = static_cast<char>(rgb[at]);
    }
    out += row;
  }
  write_file(path, out);
}

void write_bmp8_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                        const Bytes& indices,
                        const std::vector<std::array<std::uint8_t, 3>>& palette) {
  const std::uint32_t row_bytes = (width + 3) / 4 * 4;
  const auto palette_bytes = static_cast<std::uint32_t>(palette.size() * 4);
  std::string out = bmp_header(width, height, 8, 0, palette_bytes, row_bytes * height, 0, false);
  // Colours used: the palette's length.
  out[46] = static_cast<char>(palette.size());
  for (const auto& entry : palette) {
    // Palette entries are stored blue, green, red and a zero byte.
    out.push_back(static_cast<char>(entry[2]));
    out.push_back(static_cast<char>(entry[1]));
    out.push_back(static_cast<char>(entry[0]));
    out.push_back('\0');
  }
  for (std::uint32_t y = height; y-- > 0;) {
    std::string row(row_bytes, '\0');
    for (std::uint32_t x = 0; x < width; ++x) row[x] = static_cast<char>(indices[y * width + x]);
    out += row;
  }
  write_file(path, out);
}

void write_bmp_rle_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                           int bits, const std::vector<std::array<std::uint8_t, 3>>& palette,
                           const Bytes& runs) {
  const auto palette_bytes = static_cast<std::uint32_t>(palette.size() * 4);
  // Compression 1 is BI_RLE8 and 2 is BI_RLE4. The runs are appended unchanged, so end-of-line and
  // end-of-bitmap codes must already be in them.
  std::string out = bmp_header(width, height, bits, bits == 8 ? 1 : 2, palette_bytes,
                               static_cast<std::uint32_t>(runs.size()), 0, false);
  // Only the low byte is set, so 256 entries are stored as 0, which BMP reads as the full palette
  // at 8 bits.
  out[46] = static_cast<char>(palette.size());
  for (const auto& entry : palette) {
    out.push_back(static_cast<char>(entry[2]));
    out.push_back(static_cast<char>(entry[1]));
    out.push_back(static_cast<char>(entry[0]));
    out.push_back('\0');
  }
  out.append(runs.begin(), runs.end());
  write_file(path, out);
}

void write_bmp32_alpha_fixture(const fs::path& path, std::uint32_t width, std::uint32_t height,
                               const Bytes& rgba) {
  // Four bytes per pixel keep each row aligned, so there is no padding. Compression 3 is
  // BI_BITFIELDS, which makes readers use the masks of the V4 header.
  std::string out = bmp_header(width, height, 32, 3, 0, width * height * 4, 0, true);
  for (std::uint32_t y = height; y-- > 0;) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t{y} * width + x) * 4;
      out.push_back(static_cast<char>(rgba[at + 2]));
      out.push_back(static_cast<char>(rgba[at + 1]));
      out.push_back(static_cast<char>(rgba[at]));
      out.push_back(static_cast<char>(rgba[at + 3]));
    }
  }
  write_file(path, out);
}

}  // namespace vx::test
