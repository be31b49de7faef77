#include "tools/image_io.h"

// clang-format off
#include <csetjmp>
#include <cstdio>
// clang-format on
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <zlib.h>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"

// The C codecs report fatal errors through a callback that must not return;
// each decoder below leaves it with longjmp. Every function that calls
// setjmp keeps only plain data in its own frame: the C++ objects live in the
// caller, which releases them however the codec ends.

namespace vx {

namespace {

constexpr double INCH_PER_METRE = 0.0254;

std::runtime_error codec_error(const fs::path& path, std::string_view kind,
                               std::string_view reason) {
  return std::runtime_error("Cannot read " + std::string(kind) + " image " + path_text(path) +
                            ": " + std::string(reason));
}

void check_size(const fs::path& path, std::string_view kind, std::uint64_t width,
                std::uint64_t height) {
  if (width == 0 || height == 0) throw codec_error(path, kind, "the image has no pixels");
  if (width * height > MAX_IMAGE_PIXELS) {
    throw codec_error(path, kind,
                      "the image is too large (" + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels)");
  }
}

std::uint8_t over_white(std::uint32_t value, std::uint32_t alpha) {
  return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// RGBA with straight alpha, 4 bytes per pixel, to RGB on white.
std::vector<std::uint8_t> rgba_over_white(const std::uint8_t* rgba, std::size_t pixel_count) {
  std::vector<std::uint8_t> rgb(pixel_count * 3);
  for (std::size_t i = 0; i < pixel_count; ++i) {
    const std::uint8_t* in = rgba + i * 4;
    std::uint8_t* out = rgb.data() + i * 3;
    const std::uint32_t alpha = in[3];
    if (alpha == 255) {
      std::memcpy(out, in, 3);
    } else {
      for (int c = 0; c < 3; ++c) out[c] = over_white(in[c], alpha);
    }
  }
  return rgb;
}

// ---------------------------------------------------------------- PNG

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

struct PngFailure {
  char message[256];
};

void png_fail(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->pos) png_error(png, "unexpected end of file");
  std::memcpy(out, source->data + source->pos, length);
  source->pos += length;
}

struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadState() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;  // 3 or 4 after the transforms
  png_uint_32 ppm_x = 0;
  png_uint_32 ppm_y = 0;
  int ppm_unit = PNG_RESOLUTION_UNKNOWN;
  bool colour = false;  // RGB or palette data, as opposed to grey
};

// `profile` when it is an RGB profile, else nothing: a profile of grey or
// CMYK data does not describe the RGB pixels made from it.
std::string rgb_profile_only(std::string profile) {
  return is_rgb_icc_profile(profile) ? profile : std::string();
}

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// The profile of a PNG's iCCP chunk, read from the file's chunks (libpng
// drops profiles whose tags it does not like); empty when there is none or
// it does not inflate.
std::string png_icc_profile(const std::string& bytes) {
  constexpr std::size_t MAX_PROFILE = 16u << 20;
  std::size_t at = 8;  // after the signature
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = be32(bytes, at);
    if (length > bytes.size() - at - 12) return {};
    const std::string_view type(bytes.data() + at + 4, 4);
    if (type == "IDAT" || type == "IEND") return {};
    if (type == "iCCP") {
      const std::string_view data(bytes.data() + at + 8, length);
      const std::size_t name_end = data.find('\0');
      if (name_end == std::string_view::npos || name_end + 2 > data.size() || data[name_end + 1] != 0) {
        return {};
      }
      z_stream stream{};
      if (inflateInit(&stream) != Z_OK) return {};
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + name_end + 2));
      stream.avail_in = static_cast<uInt>(data.size() - name_end - 2);
      std::string profile;
      char buffer[16384];
      int status = Z_OK;
      while (status == Z_OK && profile.size() <= MAX_PROFILE) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        profile.append(buffer, sizeof buffer - stream.avail_out);
      }
      inflateEnd(&stream);
      return status == Z_STREAM_END && profile.size() <= MAX_PROFILE ? profile : std::string();
    }
    at += std::size_t{length} + 12;
  }
  return {};
}

// Reads the header and sets up the transforms to 8-bit RGB or RGBA.
bool png_read_head(png_structp png, png_infop info, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  const int color_type = png_get_color_type(png, info);
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_scale_16(png);
  if ((color_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header->channels = png_get_channels(png, info);
  png_get_pHYs(png, info, &header->ppm_x, &header->ppm_y, &header->ppm_unit);
  header->colour = (color_type & PNG_COLOR_MASK_COLOR) != 0;
  return true;
}

bool png_read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// Once every row is in, a damaged or missing tail (chunks after the image
// data, the end marker) costs nothing of the image; it is not an error.
void png_read_tail(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return;
  png_read_end(png, nullptr);
}

void decode_png(const fs::path& path, const std::string& bytes, ImageData& image) {
  PngFailure failure{};
  PngSource source{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0};
  PngReadState state;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, png_fail, png_ignore_warning);
  if (state.png == nullptr) throw std::bad_alloc();
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) throw std::bad_alloc();
  png_set_read_fn(state.png, &source, png_read_memory);

  PngHeader header;
  if (!png_read_head(state.png, state.info, &header)) throw codec_error(path, "PNG", failure.message);
  check_size(path, "PNG", header.width, header.height);
  if (header.channels != 3 && header.channels != 4) {
    throw codec_error(path, "PNG", "unexpected channel count " + std::to_string(header.channels));
  }
  const std::size_t row_bytes = std::size_t{header.width} * static_cast<std::size_t>(header.channels);
  std::vector<std::uint8_t> pixels(row_bytes * header.height);
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = pixels.data() + row_bytes * y;
  if (!png_read_rows(state.png, rows.data())) throw codec_error(path, "PNG", failure.message);
  png_read_tail(state.png);

  image.width = header.width;
  image.height = header.height;
  if (header.channels == 4) {
    image.rgb = rgba_over_white(pixels.data(), std::size_t{header.width} * header.height);
  } else {
    image.rgb = std::move(pixels);
  }
  if (header.ppm_unit == PNG_RESOLUTION_METER) {
    image.x_dpi = header.ppm_x * INCH_PER_METRE;
    image.y_dpi = header.ppm_y * INCH_PER_METRE;
  }
  if (header.colour) image.icc_profile = rgb_profile_only(png_icc_profile(bytes));
}

// ---------------------------------------------------------------- JPEG

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, failure->message);
  std::longjmp(failure->jump, 1);
}

// Corrupt-data warnings are not fatal: the decoder fills in what is missing.
void jpeg_quiet(j_common_ptr, int) {}

struct JpegReadState {
  jpeg_decompress_struct cinfo{};
  bool created = false;
  ~JpegReadState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool jpeg_head(jpeg_decompress_struct* cinfo, JpegFailure* failure, const std::string* bytes) {
  if (setjmp(failure->jump)) return false;
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(bytes->data()),
               static_cast<unsigned long>(bytes->size()));
  jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);  // where an ICC profile is kept
  jpeg_read_header(cinfo, TRUE);
  return true;
}

// The ICC profile of the JPEG whose header `cinfo` has read; empty if none.
std::string jpeg_icc_profile(jpeg_decompress_struct* cinfo) {
  JOCTET* data = nullptr;
  unsigned int size = 0;
  if (!jpeg_read_icc_profile(cinfo, &data, &size)) return {};
  std::string profile(reinterpret_cast<const char*>(data), size);
  std::free(data);
  return profile;
}

bool jpeg_body(jpeg_decompress_struct* cinfo, JpegFailure* failure, std::uint8_t* out,
               std::size_t row_bytes) {
  if (setjmp(failure->jump)) return false;
  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = out + row_bytes * cinfo->output_scanline;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

void decode_jpeg(const fs::path& path, const std::string& bytes, bool keep_rgb_jpeg,
                 ImageData& image) {
  JpegFailure failure{};
  JpegReadState state;
  state.cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpeg_fail;
  failure.manager.emit_message = jpeg_quiet;
  jpeg_create_decompress(&state.cinfo);
  state.created = true;
  jpeg_decompress_struct& cinfo = state.cinfo;

  if (!jpeg_head(&cinfo, &failure, &bytes)) throw codec_error(path, "JPEG", failure.message);
  check_size(path, "JPEG", cinfo.image_width, cinfo.image_height);
  image.width = cinfo.image_width;
  image.height = cinfo.image_height;
  if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0) {
    const double per_inch = cinfo.density_unit == 1 ? 1.0 : cinfo.density_unit == 2 ? 2.54 : 0.0;
    image.x_dpi = cinfo.X_density * per_inch;
    image.y_dpi = cinfo.Y_density * per_inch;
  }

  const bool three_component =
      cinfo.num_components == 3 &&
      (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB);
  if (three_component) image.icc_profile = rgb_profile_only(jpeg_icc_profile(&cinfo));
  // Arithmetic coding is valid JPEG but not something PDF readers must decode.
  if (keep_rgb_jpeg && three_component && cinfo.data_precision == 8 && !cinfo.arith_code) {
    image.jpeg = bytes;
    image.jpeg_without_color_transform = cinfo.jpeg_color_space == JCS_RGB;
    return;
  }

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  const std::size_t channels = cmyk ? 4 : 3;
  const std::size_t row_bytes = std::size_t{cinfo.image_width} * channels;
  std::vector<std::uint8_t> pixels(row_bytes * cinfo.image_height);
  if (!jpeg_body(&cinfo, &failure, pixels.data(), row_bytes)) {
    throw codec_error(path, "JPEG", failure.message);
  }
  if (!cmyk) {
    image.rgb = std::move(pixels);
    return;
  }
  // Files with Adobe's marker (as Photoshop writes them) store CMYK inverted.
  const bool inverted = cinfo.saw_Adobe_marker;
  const std::size_t count = std::size_t{image.width} * image.height;
  image.rgb.resize(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* in = pixels.data() + i * 4;
    const std::uint32_t k = inverted ? in[3] : 255u - in[3];
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t ink = inverted ? in[c] : 255u - in[c];
      image.rgb[i * 3 + static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

// ---------------------------------------------------------------- TIFF

thread_local std::string tiff_message;

void tiff_error(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (tiff_message.empty()) {
    tiff_message = (module != nullptr && *module != '\0') ? std::string(module) + ": " + text : text;
  }
}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

void decode_tiff(const fs::path& path, ImageData& image) {
  // libtiff reports through process-wide handlers; warnings are dropped and
  // the first error of this read is kept for the message.
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(tiff_error);
  tiff_message.clear();
  auto fail = [&](std::string_view fallback) {
    return codec_error(path, "TIFF", tiff_message.empty() ? fallback : std::string_view(tiff_message));
  };

  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "r"));
  if (!tiff) throw fail("cannot open the file");
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  check_size(path, "TIFF", width, height);
  char reason[1024] = "";
  if (TIFFRGBAImageOK(tiff.get(), reason) == 0) throw codec_error(path, "TIFF", reason);

  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  if (TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1) ==
      0) {
    throw fail("cannot decode the image");
  }
  image.width = width;
  image.height = height;
  image.rgb.resize(raster.size() * 3);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    // libtiff hands back alpha premultiplied into the colours.
    const std::uint32_t p = raster[i];
    const std::uint32_t alpha = TIFFGetA(p);
    const std::uint32_t white = 255 - alpha;
    image.rgb[i * 3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, TIFFGetR(p) + white));
    image.rgb[i * 3 + 1] =
        static_cast<std::uint8_t>(std::min<std::uint32_t>(255, TIFFGetG(p) + white));
    image.rgb[i * 3 + 2] =
        static_cast<std::uint8_t>(std::min<std::uint32_t>(255, TIFFGetB(p) + white));
  }

  float x_resolution = 0;
  float y_resolution = 0;
  std::uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x_resolution) == 1 &&
      TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &y_resolution) == 1) {
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    const double per_inch = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
    image.x_dpi = x_resolution * per_inch;
    image.y_dpi = y_resolution * per_inch;
  }
  std::uint32_t profile_size = 0;
  void* profile = nullptr;
  if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &profile_size, &profile) == 1 &&
      profile != nullptr) {
    image.icc_profile =
        rgb_profile_only(std::string(static_cast<const char*>(profile), profile_size));
  }
}

// ---------------------------------------------------------------- WebP

std::string webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "decoding suspended";
    case VP8_STATUS_USER_ABORT: return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "decoding failed";
  }
}

struct AnimDecoderCloser {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

struct DemuxCloser {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// The ICC profile chunk of a WebP file (extended format); empty if none.
std::string webp_icc_profile(const std::string& bytes) {
  const WebPData whole{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  const std::unique_ptr<WebPDemuxer, DemuxCloser> demuxer(WebPDemux(&whole));
  if (!demuxer || (WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) == 0) return {};
  WebPChunkIterator chunk;
  if (WebPDemuxGetChunk(demuxer.get(), "ICCP", 1, &chunk) == 0) return {};
  std::string profile(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
  WebPDemuxReleaseChunkIterator(&chunk);
  return profile;
}

void decode_webp(const fs::path& path, const std::string& bytes, ImageData& image) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data, bytes.size(), &features);
  if (status != VP8_STATUS_OK) throw codec_error(path, "WebP", webp_status_text(status));
  image.icc_profile = rgb_profile_only(webp_icc_profile(bytes));
  check_size(path, "WebP", static_cast<std::uint64_t>(features.width),
             static_cast<std::uint64_t>(features.height));
  image.width = static_cast<std::uint32_t>(features.width);
  image.height = static_cast<std::uint32_t>(features.height);
  const std::size_t count = std::size_t{image.width} * image.height;

  if (features.has_animation) {
    // The first frame as shown: drawn onto the animation's canvas.
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData whole{data, bytes.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderCloser> decoder(
        WebPAnimDecoderNew(&whole, &options));
    if (!decoder) throw codec_error(path, "WebP", "cannot read the animation");
    WebPAnimInfo info;
    if (WebPAnimDecoderGetInfo(decoder.get(), &info) == 0) {
      throw codec_error(path, "WebP", "cannot read the animation");
    }
    check_size(path, "WebP", info.canvas_width, info.canvas_height);
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) == 0) {
      throw codec_error(path, "WebP", "cannot decode the first frame");
    }
    image.width = info.canvas_width;
    image.height = info.canvas_height;
    image.rgb = rgba_over_white(frame, std::size_t{image.width} * image.height);
    return;
  }

  if (features.has_alpha) {
    std::vector<std::uint8_t> rgba(count * 4);
    if (WebPDecodeRGBAInto(data, bytes.size(), rgba.data(), rgba.size(),
                           static_cast<int>(image.width * 4)) == nullptr) {
      throw codec_error(path, "WebP", "bitstream error");
    }
    image.rgb = rgba_over_white(rgba.data(), count);
  } else {
    image.rgb.resize(count * 3);
    if (WebPDecodeRGBInto(data, bytes.size(), image.rgb.data(), image.rgb.size(),
                          static_cast<int>(image.width * 3)) == nullptr) {
      throw codec_error(path, "WebP", "bitstream error");
    }
  }
}

// ---------------------------------------------------------------- BMP

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}
std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

// One channel taken out of a pixel by a bit mask, scaled to 8 bits.
struct MaskChannel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  explicit MaskChannel(std::uint32_t m) : mask(m) {
    if (mask == 0) return;
    while (((mask >> shift) & 1u) == 0) ++shift;
    max = mask >> shift;
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (mask == 0) return 255;
    const std::uint64_t value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
  }
};

void decode_bmp(const fs::path& path, const std::string& bytes, ImageData& image) {
  auto fail = [&](const std::string& reason) { return codec_error(path, "BMP", reason); };
  if (bytes.size() < 26 || bytes.compare(0, 2, "BM") != 0) throw fail("not a BMP file");
  const std::uint32_t pixel_offset = le32(bytes, 10);
  const std::uint32_t header_size = le32(bytes, 14);
  if (header_size < 12 || 14 + std::uint64_t{header_size} > bytes.size()) {
    throw fail("truncated header");
  }
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  std::size_t palette_at = 14 + header_size;
  std::size_t palette_entry = 4;
  if (header_size == 12) {
    width = le16(bytes, 18);
    height = static_cast<std::int16_t>(le16(bytes, 20));
    bits = le16(bytes, 24);
    palette_entry = 3;
  } else {
    if (header_size < 40) throw fail("unsupported header size " + std::to_string(header_size));
    width = static_cast<std::int32_t>(le32(bytes, 18));
    height = static_cast<std::int32_t>(le32(bytes, 22));
    bits = le16(bytes, 28);
    compression = le32(bytes, 30);
    const auto x_ppm = static_cast<std::int32_t>(le32(bytes, 38));
    const auto y_ppm = static_cast<std::int32_t>(le32(bytes, 42));
    if (x_ppm > 0 && y_ppm > 0) {
      image.x_dpi = x_ppm * INCH_PER_METRE;
      image.y_dpi = y_ppm * INCH_PER_METRE;
    }
    colours_used = le32(bytes, 46);
    if (compression == 3 || compression == 6) {
      // Masks follow a 40-byte header, or sit inside a longer one.
      const std::size_t mask_count = compression == 6 || header_size >= 56 ? 4 : 3;
      const std::size_t at = 54;
      if (at + mask_count * 4 > bytes.size()) throw fail("truncated header");
      for (std::size_t i = 0; i < mask_count; ++i) masks[i] = le32(bytes, at + i * 4);
      if (header_size == 40) palette_at += mask_count * 4;
    } else if (compression != 0) {
      throw fail("unsupported compression " + std::to_string(compression));
    }
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (width <= 0) throw fail("invalid width " + std::to_string(width));
  check_size(path, "BMP", static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    throw fail("unsupported bit depth " + std::to_string(bits));
  }
  if ((compression == 3 || compression == 6) && bits != 16 && bits != 32) {
    throw fail("bit fields need 16 or 32 bits per pixel");
  }

  std::vector<std::uint8_t> palette;  // RGB triplets
  if (bits <= 8) {
    const std::uint32_t max_colours = 1u << bits;
    const std::uint32_t count =
        colours_used == 0 ? max_colours : std::min(colours_used, max_colours);
    if (palette_at + std::uint64_t{count} * palette_entry > bytes.size()) {
      throw fail("truncated palette");
    }
    palette.assign(std::size_t{max_colours} * 3, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t at = palette_at + std::size_t{i} * palette_entry;
      palette[i * 3] = static_cast<std::uint8_t>(bytes[at + 2]);
      palette[i * 3 + 1] = static_cast<std::uint8_t>(bytes[at + 1]);
      palette[i * 3 + 2] = static_cast<std::uint8_t>(bytes[at]);
    }
  }

  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const std::size_t row_bytes = ((w * bits + 31) / 32) * 4;
  if (pixel_offset > bytes.size() || row_bytes * h > bytes.size() - pixel_offset) {
    throw fail("truncated pixel data");
  }
  if (bits == 16 && compression == 0) {
    masks[0] = 0x7c00;
    masks[1] = 0x03e0;
    masks[2] = 0x001f;
  }
  if (bits == 32 && compression == 0) {
    masks[0] = 0x00ff0000;
    masks[1] = 0x0000ff00;
    masks[2] = 0x000000ff;
  }
  const MaskChannel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.rgb.resize(w * h * 3);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + pixel_offset;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = data + row_bytes * (top_down ? y : h - 1 - y);
    std::uint8_t* out = image.rgb.data() + w * 3 * y;
    for (std::size_t x = 0; x < w; ++x, out += 3) {
      if (bits <= 8) {
        const std::size_t bit = x * bits;
        const unsigned index =
            (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1u);
        std::memcpy(out, palette.data() + index * 3, 3);
      } else if (bits == 24) {
        out[0] = row[x * 3 + 2];
        out[1] = row[x * 3 + 1];
        out[2] = row[x * 3];
      } else {
        std::uint32_t pixel = 0;
        if (bits == 16) {
          pixel = static_cast<std::uint32_t>(row[x * 2] | (row[x * 2 + 1] << 8));
        } else {
          pixel = static_cast<std::uint32_t>(row[x * 4]) | (std::uint32_t{row[x * 4 + 1]} << 8) |
                  (std::uint32_t{row[x * 4 + 2]} << 16) | (std::uint32_t{row[x * 4 + 3]} << 24);
        }
        const std::uint32_t a = alpha(pixel);
        out[0] = over_white(red(pixel), a);
        out[1] = over_white(green(pixel), a);
        out[2] = over_white(blue(pixel), a);
      }
    }
  }
}

ImageKind kind_from_extension(const fs::path& path) {
  const std::string ext = to_lower(path_extension(path));
  if (ext == ".bmp") return ImageKind::bmp;
  if (ext == ".jpg" || ext == ".jpeg") return ImageKind::jpeg;
  if (ext == ".tif" || ext == ".tiff") return ImageKind::tiff;
  if (ext == ".webp") return ImageKind::webp;
  return ImageKind::png;
}

// ---------------------------------------------------------------- encoders

struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriteState() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

void png_write_memory(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void png_flush_memory(png_structp) {}

// libpng's own measure of a filtered row: the bytes read as signed values,
// summed by magnitude. Sampled over every 8th row of the image.
int choose_png_filter(const PixelView& pixels) {
  const std::size_t step = pixels.layout == PixelView::Layout::bgrx ? 4 : 3;
  std::uint64_t none = 0;
  std::uint64_t sub = 0;
  std::uint64_t up = 0;
  auto magnitude = [](int residue) {
    const int byte = residue & 0xff;
    return static_cast<std::uint64_t>(byte < 128 ? byte : 256 - byte);
  };
  for (std::uint32_t y = 1; y < pixels.height; y += 8) {
    const std::uint8_t* row = pixels.data + pixels.stride * y;
    const std::uint8_t* above = row - pixels.stride;
    for (std::uint32_t x = 0; x < pixels.width; ++x) {
      for (std::size_t c = 0; c < 3; ++c) {
        const int value = row[x * step + c];
        const int left = x > 0 ? row[(x - 1) * step + c] : 0;
        none += magnitude(value);
        sub += magnitude(value - left);
        up += magnitude(value - above[x * step + c]);
      }
    }
  }
  if (none <= sub && none <= up) return PNG_FILTER_NONE;
  return sub <= up ? PNG_FILTER_SUB : PNG_FILTER_UP;
}

bool png_write_all(png_structp png, png_infop info, const PixelView* pixels,
                   const PngSettings* settings) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, pixels->width, pixels->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, settings->zlib_level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE,
                 settings->filters == PngSettings::AUTO_FILTER ? choose_png_filter(*pixels)
                                                               : settings->filters);
  png_set_compression_buffer_size(png, 256 * 1024);
  png_write_info(png, info);
  if (pixels->layout != PixelView::Layout::rgb) png_set_bgr(png);
  if (pixels->layout == PixelView::Layout::bgrx) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (std::uint32_t y = 0; y < pixels->height; ++y) {
    png_write_row(png, pixels->data + pixels->stride * y);
  }
  png_write_end(png, nullptr);
  return true;
}

struct JpegWriteState {
  jpeg_compress_struct cinfo{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool created = false;
  ~JpegWriteState() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
};

bool jpeg_write_all(JpegWriteState* state, JpegFailure* failure, const PixelView* pixels,
                    int quality) {
  if (setjmp(failure->jump)) return false;
  jpeg_compress_struct* cinfo = &state->cinfo;
  jpeg_mem_dest(cinfo, &state->buffer, &state->size);
  cinfo->image_width = pixels->width;
  cinfo->image_height = pixels->height;
  switch (pixels->layout) {
    case PixelView::Layout::rgb:
      cinfo->input_components = 3;
      cinfo->in_color_space = JCS_RGB;
      break;
    case PixelView::Layout::bgr:
      cinfo->input_components = 3;
      cinfo->in_color_space = JCS_EXT_BGR;
      break;
    case PixelView::Layout::bgrx:
      cinfo->input_components = 4;
      cinfo->in_color_space = JCS_EXT_BGRX;
      break;
  }
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    auto* row = const_cast<JSAMPROW>(pixels->data + pixels->stride * cinfo->next_scanline);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

bool is_rgb_icc_profile(const std::string& profile) {
  // Header: size (big-endian) at 0, data colour space at 16, "acsp" at 36.
  if (profile.size() < 132) return false;
  const std::uint32_t declared = be32(profile, 0);
  return declared >= 132 && declared <= profile.size() && profile.compare(16, 4, "RGB ") == 0 &&
         profile.compare(36, 4, "acsp") == 0;
}

bool sniff_image_kind(const std::string& bytes, ImageKind& kind) {
  auto starts = [&](std::string_view prefix) {
    return bytes.size() >= prefix.size() && bytes.compare(0, prefix.size(), prefix) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) {
    kind = ImageKind::png;
  } else if (starts("\xff\xd8\xff")) {
    kind = ImageKind::jpeg;
  } else if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
             starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4))) {
    kind = ImageKind::tiff;
  } else if (bytes.size() >= 12 && starts("RIFF") && bytes.compare(8, 4, "WEBP") == 0) {
    kind = ImageKind::webp;
  } else if (starts("BM")) {
    kind = ImageKind::bmp;
  } else {
    return false;
  }
  return true;
}

ImageData read_image(const fs::path& path, bool keep_rgb_jpeg) {
  const std::string bytes = read_file(path);
  ImageData image;
  if (!sniff_image_kind(bytes, image.kind)) image.kind = kind_from_extension(path);
  switch (image.kind) {
    case ImageKind::png: decode_png(path, bytes, image); break;
    case ImageKind::jpeg: decode_jpeg(path, bytes, keep_rgb_jpeg, image); break;
    case ImageKind::tiff: decode_tiff(path, image); break;
    case ImageKind::webp: decode_webp(path, bytes, image); break;
    case ImageKind::bmp: decode_bmp(path, bytes, image); break;
  }
  return image;
}

std::string encode_png(const PixelView& pixels, const PngSettings& settings) {
  std::string out;
  out.reserve(std::size_t{pixels.width} * pixels.height / 4 + 1024);
  PngFailure failure{};
  PngWriteState state;
  state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, png_fail, png_ignore_warning);
  if (state.png == nullptr) throw std::bad_alloc();
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) throw std::bad_alloc();
  png_set_write_fn(state.png, &out, png_write_memory, png_flush_memory);
  if (!png_write_all(state.png, state.info, &pixels, &settings)) {
    throw std::runtime_error(std::string("Cannot encode PNG image: ") + failure.message);
  }
  return out;
}

std::string encode_jpeg(const PixelView& pixels, int quality) {
  JpegFailure failure{};
  JpegWriteState state;
  state.cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpeg_fail;
  failure.manager.emit_message = jpeg_quiet;
  jpeg_create_compress(&state.cinfo);
  state.created = true;
  if (!jpeg_write_all(&state, &failure, &pixels, quality)) {
    throw std::runtime_error(std::string("Cannot encode JPEG image: ") + failure.message);
  }
  return std::string(reinterpret_cast<const char*>(state.buffer), state.size);
}

}  // namespace vx
