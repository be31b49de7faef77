// JPEG decoding through libjpeg-turbo.
#include <cstdlib>
#include <string_view>

#include "tools/image_codec.h"
#include "tools/image_libs.h"

namespace vx::image_codec {

void jpeg_fail(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, failure->message);
  std::longjmp(failure->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

namespace {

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
}  // namespace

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

  const bool three_component = cinfo.num_components == 3 && (cinfo.jpeg_color_space == JCS_YCbCr ||
                                                             cinfo.jpeg_color_space == JCS_RGB);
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

}  // namespace vx::image_codec
