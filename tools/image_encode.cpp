// PNG and JPEG encoding through libpng and libjpeg-turbo.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tools/image_codec.h"
#include "tools/image_libs.h"

namespace vx {

namespace {

using namespace image_codec;

// Owns both libpng structs for encode_png and destroys them on return or throw. The info pointer
// is passed on only once it has been created.
struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriteState() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

void png_write_memory(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}
void png_flush_memory(png_structp) {}

// libpng's own measure of a filtered row: the bytes read as signed values,
// summed by magnitude. Sampled over every 8th row of the image.
int choose_png_filter(const PixelView& pixels) {
  const std::size_t step = pixels.layout == PixelView::Layout::bgrx ? 4 : 3;
  std::uint64_t none = 0;
  std::uint64_t sub = 0;
  std::uint64_t up = 0;
  // A residue is a byte modulo 256, weighed by its distance from zero: 3 counts 3, and -3 wraps to
  // 253 and also counts 3.
  auto magnitude = [](int residue) {
    const int byte = residue & 0xff;
    return static_cast<std::uint64_t>(byte < 128 ? byte : 256 - byte);
  };
  // Starts at row 1 because `above` needs a row before it. An image one row high samples nothing,
  // so the sums stay 0 and the tie below gives None.
  for (std::uint32_t y = 1; y < pixels.height; y += 8) {
    const std::uint8_t* row = pixels.data + pixels.stride * y;
    const std::uint8_t* above = row - pixels.stride;
    for (std::uint32_t x = 0; x < pixels.width; ++x) {
      // Only three bytes per pixel are compared, so the ignored 4th byte of bgrx has no say.
      // Channel order does not matter, as each channel is compared with itself.
      for (std::size_t c = 0; c < 3; ++c) {
        const int value = row[x * step + c];
        const int left = x > 0 ? row[(x - 1) * step + c] : 0;
        none += magnitude(value);
        sub += magnitude(value - left);
        up += magnitude(value - above[x * step + c]);
      }
    }
  }
  // Ties go to None first, then to Sub.
  if (none <= sub && none <= up) return PNG_FILTER_NONE;
  return sub <= up ? PNG_FILTER_SUB : PNG_FILTER_UP;
}

bool png_write_all(png_structp png, png_infop info, const PixelView* pixels,
                   const PngSettings* settings) {
  // png_fail jumps back here from any libpng call below, with its message already stored in the
  // PngFailure.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, pixels->width, pixels->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, settings->zlib_level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE,
                 settings->filters == PngSettings::AUTO_FILTER ? choose_png_filter(*pixels)
                                                               : settings->filters);
  png_set_compression_buffer_size(png, 256 * 1024);
  png_write_info(png, info);
  // These describe the input rows, not the file, which IHDR has declared as plain RGB; libpng
  // expects them after png_write_info. The filler setting makes it drop each pixel's 4th byte.
  if (pixels->layout != PixelView::Layout::rgb) png_set_bgr(png);
  if (pixels->layout == PixelView::Layout::bgrx) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (std::uint32_t y = 0; y < pixels->height; ++y) {
    png_write_row(png, pixels->data + pixels->stride * y);
  }
  png_write_end(png, nullptr);
  return true;
}

// Holds the compressor and its output. `created` keeps the destructor from destroying a compressor
// that was never set up. libjpeg allocates `buffer` with malloc and leaves it to the caller, hence
// std::free.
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
  // The JCS_EXT_ colour spaces are libjpeg-turbo extensions that take blue-first rows as they are,
  // so no converted copy is needed.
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
  // Must follow the input colour space, from which it picks the file's own, and precede the
  // quality, which it would reset.
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    // libjpeg's row type is not const, but the compressor only reads the row. jpeg_write_scanlines
    // advances next_scanline, which ends the loop.
    auto* row = const_cast<JSAMPROW>(pixels->data + pixels->stride * cinfo->next_scanline);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  // Flushes the last data and sets the final `buffer` and `size`; encode_jpeg may read them only
  // after this.
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

std::string encode_png(const PixelView& pixels, const PngSettings& settings) {
  std::string out;
  // A first guess, not a limit: 1000 x 1000 pixels reserve 251024 bytes against 3000000 raw, and
  // appending grows the string if needed.
  out.reserve(std::size_t{pixels.width} * pixels.height / 4 + 1024);
  // Declared before `state`, so it is destroyed after it: libpng keeps a pointer to it.
  PngFailure failure{};
  PngWriteState state;
  state.png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, png_fail, png_ignore_warning);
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
  // jpeg_std_error fills in every handler, so the two overrides must come after it. jpeg_fail
  // casts this manager back to the whole JpegFailure, which works because it is the first member.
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
