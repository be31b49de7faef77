// PNG decoding through libpng.
#include <cstring>
#include <new>

#include "tools/image_codec.h"
#include "tools/image_libs.h"

namespace vx::image_codec {

void png_fail(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

namespace {

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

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
  bool interlaced = false;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;  // 3 or 4 after the transforms
  png_uint_32 ppm_x = 0;
  png_uint_32 ppm_y = 0;
  int ppm_unit = PNG_RESOLUTION_UNKNOWN;
  bool colour = false;  // RGB or palette data, as opposed to grey
};

// `profile` when it is an RGB profile, else nothing: a profile of grey or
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
  header->interlaced = png_set_interlace_handling(png) > 1;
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

// Reads the rows of a non-interlaced RGBA image one at a time into `row`
// (4 * width bytes) and composites each onto white into `rgb`.
bool png_read_rgba_rows(png_structp png, std::uint8_t* row, std::uint8_t* rgb, png_uint_32 width,
                        png_uint_32 height) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(png, row, nullptr);
    rgba_over_white(row, width, rgb + std::size_t{width} * 3 * y);
  }
  return true;
}

// Once every row is in, a damaged or missing tail (chunks after the image
// data, the end marker) costs nothing of the image; it is not an error.
void png_read_tail(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return;
  png_read_end(png, nullptr);
}

}  // namespace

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
  if (!png_read_head(state.png, state.info, &header))
    throw codec_error(path, "PNG", failure.message);
  check_size(path, "PNG", header.width, header.height);
  if (header.channels != 3 && header.channels != 4) {
    throw codec_error(path, "PNG", "unexpected channel count " + std::to_string(header.channels));
  }
  const std::size_t row_bytes =
      std::size_t{header.width} * static_cast<std::size_t>(header.channels);
  if (header.channels == 4 && !header.interlaced) {
    // Composited row by row: only the RGB result is held at full size.
    std::vector<std::uint8_t> row(row_bytes);
    std::vector<std::uint8_t> rgb(std::size_t{header.width} * 3 * header.height);
    if (!png_read_rgba_rows(state.png, row.data(), rgb.data(), header.width, header.height)) {
      throw codec_error(path, "PNG", failure.message);
    }
    image.rgb = std::move(rgb);
  } else {
    // Interlaced rows arrive in passes over the whole image; RGBA is then
    // composited in the buffer it was decoded into.
    std::vector<std::uint8_t> pixels(row_bytes * header.height);
    std::vector<png_bytep> rows(header.height);
    for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = pixels.data() + row_bytes * y;
    if (!png_read_rows(state.png, rows.data())) throw codec_error(path, "PNG", failure.message);
    if (header.channels == 4) rgba_over_white(pixels);
    image.rgb = std::move(pixels);
  }
  png_read_tail(state.png);
  image.width = header.width;
  image.height = header.height;
  if (header.ppm_unit == PNG_RESOLUTION_METER) {
    image.x_dpi = header.ppm_x * INCH_PER_METRE;
    image.y_dpi = header.ppm_y * INCH_PER_METRE;
  }
  if (header.colour) image.icc_profile = rgb_profile_only(png_icc_profile(bytes));
}

}  // namespace vx::image_codec
