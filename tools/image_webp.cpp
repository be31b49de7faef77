// WebP decoding through libwebp; of an animation, the first frame as shown.
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

#include "tools/image_codec.h"

namespace vx::image_codec {

namespace {

std::string webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "decoding suspended";
    case VP8_STATUS_USER_ABORT:
      return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
    default:
      return "decoding failed";
  }
}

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

// An animation whose canvas has more than this many pixels per byte of the
// file, and whose first frame leaves part of the canvas uncovered, is
// refused: nearly all of its declared image would be nothing.
constexpr std::uint64_t MAX_CANVAS_PIXELS_PER_BYTE = 1024;

// The first frame of an animation as shown: drawn onto the canvas, which
// starts transparent (so white). Decoded by itself rather than through the
// animation decoder, which keeps two RGBA canvases besides the output.
void decode_first_frame(const fs::path& path, const std::string& bytes, ImageData& image) {
  const WebPData whole{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  const std::unique_ptr<WebPDemuxer, DemuxCloser> demuxer(WebPDemux(&whole));
  if (!demuxer) throw codec_error(path, "WebP", "cannot read the animation");
  const std::uint32_t width = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT);
  check_size(path, "WebP", width, height);
  WebPIterator frame;
  if (WebPDemuxGetFrame(demuxer.get(), 1, &frame) == 0) {
    throw codec_error(path, "WebP", "cannot decode the first frame");
  }
  const std::unique_ptr<WebPIterator, void (*)(WebPIterator*)> release(&frame,
                                                                       WebPDemuxReleaseIterator);
  const std::uint64_t canvas = std::uint64_t{width} * height;
  const bool covered = frame.x_offset == 0 && frame.y_offset == 0 &&
                       static_cast<std::uint32_t>(frame.width) == width &&
                       static_cast<std::uint32_t>(frame.height) == height;
  if (!covered && canvas / MAX_CANVAS_PIXELS_PER_BYTE >= bytes.size()) {
    throw codec_error(path, "WebP", webp_status_text(VP8_STATUS_NOT_ENOUGH_DATA));
  }
  // The demuxer has checked that the frame lies inside the canvas.
  const auto frame_width = static_cast<std::size_t>(frame.width);
  const auto frame_height = static_cast<std::size_t>(frame.height);
  const std::size_t row_bytes = std::size_t{width} * 3;
  image.width = width;
  image.height = height;
  image.rgb.assign(row_bytes * height, 255);
  std::uint8_t* origin = image.rgb.data() + row_bytes * static_cast<std::size_t>(frame.y_offset) +
                         static_cast<std::size_t>(frame.x_offset) * 3;
  const std::size_t span = row_bytes * (frame_height - 1) + frame_width * 3;
  if (!frame.has_alpha) {
    if (WebPDecodeRGBInto(frame.fragment.bytes, frame.fragment.size, origin, span,
                          static_cast<int>(row_bytes)) == nullptr) {
      throw codec_error(path, "WebP", "cannot decode the first frame");
    }
    return;
  }
  std::vector<std::uint8_t> rgba(frame_width * frame_height * 4);
  if (WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, rgba.data(), rgba.size(),
                         static_cast<int>(frame_width * 4)) == nullptr) {
    throw codec_error(path, "WebP", "cannot decode the first frame");
  }
  for (std::size_t y = 0; y < frame_height; ++y) {
    rgba_over_white(rgba.data() + frame_width * 4 * y, frame_width, origin + row_bytes * y);
  }
}

}  // namespace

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
  if (features.has_animation) {
    decode_first_frame(path, bytes, image);
    return;
  }
  const std::size_t count = std::size_t{image.width} * image.height;
  if (features.has_alpha) {
    // Decoded and composited in one buffer: no second full-size copy.
    image.rgb.resize(count * 4);
    if (WebPDecodeRGBAInto(data, bytes.size(), image.rgb.data(), image.rgb.size(),
                           static_cast<int>(image.width * 4)) == nullptr) {
      throw codec_error(path, "WebP", "bitstream error");
    }
    rgba_over_white(image.rgb);
  } else {
    image.rgb.resize(count * 3);
    if (WebPDecodeRGBInto(data, bytes.size(), image.rgb.data(), image.rgb.size(),
                          static_cast<int>(image.width * 3)) == nullptr) {
      throw codec_error(path, "WebP", "bitstream error");
    }
  }
}

}  // namespace vx::image_codec
