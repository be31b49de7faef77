// ICC profiles: recognising an RGB profile, and reading a PNG's iCCP chunk.
#include <string_view>

#include <zlib.h>

#include "tools/image_codec.h"

namespace vx {

namespace image_codec {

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
      if (name_end == std::string_view::npos || name_end + 2 > data.size() ||
          data[name_end + 1] != 0) {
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

}  // namespace image_codec

bool is_rgb_icc_profile(const std::string& profile) {
  // Header: size (big-endian) at 0, data colour space at 16, "acsp" at 36.
  if (profile.size() < 132) return false;
  const std::uint32_t declared = image_codec::be32(profile, 0);
  return declared >= 132 && declared <= profile.size() && profile.compare(16, 4, "RGB ") == 0 &&
         profile.compare(36, 4, "acsp") == 0;
}

}  // namespace vx
