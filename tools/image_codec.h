// Pieces shared by the decoders behind tools/image_io.h; not part of its face.
// One decoder per file: image_png.cpp, image_jpeg.cpp, image_tiff.cpp,
// image_webp.cpp, image_bmp.cpp; ICC profile checks in image_profiles.cpp and
// the encoders in image_encode.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/image_io.h"

namespace vx::image_codec {

inline constexpr double INCH_PER_METRE = 0.0254;

// "Cannot read {kind} image {path}: {reason}".
std::runtime_error codec_error(const fs::path& path, std::string_view kind,
                               std::string_view reason);

// Throws codec_error when the image has no pixels or more than
// MAX_IMAGE_PIXELS.
void check_size(const fs::path& path, std::string_view kind, std::uint64_t width,
                std::uint64_t height);

// One 8-bit value with straight `alpha` composited onto white.
inline std::uint8_t over_white(std::uint32_t value, std::uint32_t alpha) {
  return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

// RGBA with straight alpha, 4 bytes per pixel, to RGB on white; `rgb` may
// be `rgba` itself.
void rgba_over_white(const std::uint8_t* rgba, std::size_t pixel_count, std::uint8_t* rgb);
// The same in place: `pixels` ends 3 bytes a pixel, its allocation kept, so
// that no second full-size copy is made.
void rgba_over_white(std::vector<std::uint8_t>& pixels);

// `profile` when it is an RGB profile, else nothing: a profile of grey or
// CMYK data does not describe the RGB pixels made from it.
std::string rgb_profile_only(std::string profile);

// The profile of a PNG file's iCCP chunk, read from the file's chunks (libpng
// drops profiles whose tags it does not like); empty when there is none or it
// does not inflate.
std::string png_icc_profile(const std::string& bytes);

std::uint32_t be32(const std::string& bytes, std::size_t at);

// The decoders. Each fills `image` (whose `kind` is set) or throws
// codec_error with the codec's own words.
void decode_png(const fs::path& path, const std::string& bytes, ImageData& image);
void decode_jpeg(const fs::path& path, const std::string& bytes, bool keep_jpeg, ImageData& image);
void decode_tiff(const fs::path& path, ImageData& image);
void decode_webp(const fs::path& path, const std::string& bytes, ImageData& image);
void decode_bmp(const fs::path& path, const std::string& bytes, ImageData& image);

}  // namespace vx::image_codec
