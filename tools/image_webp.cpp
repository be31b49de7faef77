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

}  // namespace vx::image_codec
