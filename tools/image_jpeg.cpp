// JPEG decoding through libjpeg-turbo.
#include <cstdlib>
#include <string_view>

#include "tools/image_codec.h"
#include "tools/image_libs.h"

// After jpeglib.h, which it needs.
#include <jerror.h>

namespace vx::image_codec {

void jpeg_fail(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, failure->message);
  std::longjmp(failure->jump, 1);
}

void jpeg_quiet(j_common_ptr cinfo, int level) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  if (level == -1 && failure->end_of_data_is_fatal && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    jpeg_fail(cinfo);
  }
}

namespace {

// Called by libjpeg between rows. When the scan data has ended (the decoder
// met a marker, or the end of the file) with rows of the scan still to come,
// the rest would be decoded from nothing; where that is fatal, stop here with
// libjpeg's words for it.
void jpeg_watch_progress(j_common_ptr common) {
  auto* failure = reinterpret_cast<JpegFailure*>(common->err);
  if (!failure->end_of_data_is_fatal || common->is_decompressor == FALSE) return;
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  const bool data_ended = cinfo->unread_marker != 0 || cinfo->src->bytes_in_buffer == 0;
  if (data_ended && cinfo->input_iMCU_row + 1 < cinfo->total_iMCU_rows) {
    common->err->msg_code = JWRN_HIT_MARKER;
    jpeg_fail(common);
  }
}

// A file whose data ends early while it declares at least this many pixels
// per byte it holds is refused: it cannot hold the image it declares, and
// decoding the missing rest from nothing would cost time and memory in
// proportion to the declared size. Real photos hold about one pixel per
// byte, and even flat scans far fewer than this.
constexpr std::uint64_t MAX_PIXELS_PER_BYTE_WHEN_CUT = 1024;

struct JpegReadState {
  jpeg_decompress_struct cinfo{};
  JpegFailure failure{};
  jpeg_progress_mgr progress{};
  bool created = false;
  JpegReadState() {
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_fail;
    failure.manager.emit_message = jpeg_quiet;
    jpeg_create_decompress(&cinfo);
    created = true;
    progress.progress_monitor = jpeg_watch_progress;
    cinfo.progress = &progress;
  }
  JpegReadState(const JpegReadState&) = delete;
  JpegReadState& operator=(const JpegReadState&) = delete;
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

// Reads the header and refuses an image larger than MAX_IMAGE_PIXELS, or one
// whose data is far too short for its size: Huffman coding spends at least
// one bit on every 8x8 block of every component (its DC difference), so a
// file with fewer bytes than blocks / 8 is cut or corrupt. Both are refused
// before any pixel memory is taken, with libjpeg's words for data that ends
// early. Also arms the same refusal for data that runs out while decoding.
void read_jpeg_head(const fs::path& path, const std::string& bytes, JpegReadState& state) {
  jpeg_decompress_struct& cinfo = state.cinfo;
  if (!jpeg_head(&cinfo, &state.failure, &bytes)) {
    throw codec_error(path, "JPEG", state.failure.message);
  }
  check_size(path, "JPEG", cinfo.image_width, cinfo.image_height);
  const std::uint64_t pixels = std::uint64_t{cinfo.image_width} * cinfo.image_height;
  state.failure.end_of_data_is_fatal = pixels / MAX_PIXELS_PER_BYTE_WHEN_CUT >= bytes.size();
  if (!cinfo.arith_code) {
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
      blocks +=
          std::uint64_t{cinfo.comp_info[c].width_in_blocks} * cinfo.comp_info[c].height_in_blocks;
    }
    if (blocks / 8 > bytes.size()) {
      cinfo.err->msg_code = JWRN_JPEG_EOF;
      (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), state.failure.message);
      throw codec_error(path, "JPEG", state.failure.message);
    }
  }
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

// Receives decoded rows one at a time. Plain data only: it is used across
// setjmp.
struct RowSink {
  JSAMPROW row = nullptr;                                // where the next row goes
  void (*take)(RowSink* sink, std::size_t y) = nullptr;  // after each row; may move `row`
  void* context = nullptr;
};

bool jpeg_body(jpeg_decompress_struct* cinfo, JpegFailure* failure, RowSink* sink) {
  if (setjmp(failure->jump)) return false;
  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < cinfo->output_height) {
    const std::size_t y = cinfo->output_scanline;
    JSAMPROW row = sink->row;
    jpeg_read_scanlines(cinfo, &row, 1);
    sink->take(sink, y);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

// Decoding into RGB, one row at a time, so that only the output is held at
// full size (besides libjpeg's own coefficients for progressive files).
struct RgbRows {
  std::vector<std::uint8_t>* rgb;
  std::vector<std::uint8_t>* cmyk_row;  // set for CMYK: the row before conversion
  std::size_t width;
  bool inverted;  // CMYK stored inverted (Adobe's marker, as Photoshop writes it)
};

// Ink values to RGB: each colour times the black, as a plain reader does.
void cmyk_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::size_t width, bool inverted) {
  for (std::size_t i = 0; i < width; ++i, in += 4, out += 3) {
    const std::uint32_t k = inverted ? in[3] : 255u - in[3];
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t ink = inverted ? in[c] : 255u - in[c];
      out[c] = static_cast<std::uint8_t>((ink * k + 127) / 255);
    }
  }
}

void take_rgb_row(RowSink* sink, std::size_t y) {
  auto* rows = static_cast<RgbRows*>(sink->context);
  const std::size_t row_bytes = rows->width * 3;
  if (rows->cmyk_row != nullptr) {
    cmyk_to_rgb(rows->cmyk_row->data(), rows->rgb->data() + row_bytes * y, rows->width,
                rows->inverted);
  }
  // The output grows by one row at a time within its reserved size: pages of
  // rows never reached (a file cut short) are never touched.
  if (rows->rgb->size() < row_bytes * (y + 2) && rows->rgb->capacity() >= row_bytes * (y + 2)) {
    rows->rgb->resize(row_bytes * (y + 2));
  }
  if (rows->cmyk_row == nullptr) sink->row = rows->rgb->data() + row_bytes * (y + 1);
}

bool is_three_component(const jpeg_decompress_struct& cinfo) {
  return cinfo.num_components == 3 &&
         (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB);
}

bool is_grey(const jpeg_decompress_struct& cinfo) {
  return cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE;
}

}  // namespace

void decode_jpeg(const fs::path& path, const std::string& bytes, bool keep_jpeg, ImageData& image) {
  JpegReadState state;
  jpeg_decompress_struct& cinfo = state.cinfo;
  read_jpeg_head(path, bytes, state);
  image.width = cinfo.image_width;
  image.height = cinfo.image_height;
  if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0) {
    const double per_inch = cinfo.density_unit == 1 ? 1.0 : cinfo.density_unit == 2 ? 2.54 : 0.0;
    image.x_dpi = cinfo.X_density * per_inch;
    image.y_dpi = cinfo.Y_density * per_inch;
  }

  const bool three_component = is_three_component(cinfo);
  if (three_component) image.icc_profile = rgb_profile_only(jpeg_icc_profile(&cinfo));
  // Arithmetic coding is valid JPEG but not something PDF readers must decode.
  if (keep_jpeg && (three_component || is_grey(cinfo)) && cinfo.data_precision == 8 &&
      !cinfo.arith_code) {
    image.jpeg = bytes;
    image.jpeg_components = cinfo.num_components;
    image.jpeg_without_color_transform = cinfo.jpeg_color_space == JCS_RGB;
    return;
  }

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  const std::size_t width = cinfo.image_width;
  std::vector<std::uint8_t> cmyk_row(cmyk ? width * 4 : 0);
  image.rgb.reserve(width * 3 * cinfo.image_height);
  image.rgb.resize(width * 3);
  RgbRows rows{&image.rgb, cmyk ? &cmyk_row : nullptr, width, cinfo.saw_Adobe_marker != 0};
  RowSink sink{cmyk ? cmyk_row.data() : image.rgb.data(), take_rgb_row, &rows};
  if (!jpeg_body(&cinfo, &state.failure, &sink)) {
    throw codec_error(path, "JPEG", state.failure.message);
  }
}

}  // namespace vx::image_codec

namespace vx {

void check_jpeg_data(const fs::path& path, const std::string& bytes) {
  using namespace image_codec;
  JpegReadState state;
  jpeg_decompress_struct& cinfo = state.cinfo;
  read_jpeg_head(path, bytes, state);
  // The smallest DCT scale still reads every coefficient of every scan, which
  // is what the check is for, and leaves little else to do; grey output from
  // YCbCr skips the colour components' inverse transforms.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  if (is_three_component(cinfo) && cinfo.jpeg_color_space == JCS_YCbCr) {
    cinfo.out_color_space = JCS_GRAYSCALE;
  }
  // At 1/8 scale a row is at most 8192 pixels of at most 4 samples.
  std::vector<std::uint8_t> row((std::size_t{cinfo.image_width} / 8 + 1) * 4);
  RowSink sink{row.data(), [](RowSink*, std::size_t) {}, nullptr};
  if (!jpeg_body(&cinfo, &state.failure, &sink)) {
    throw codec_error(path, "JPEG", state.failure.message);
  }
}

}  // namespace vx
