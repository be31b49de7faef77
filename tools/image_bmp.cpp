// BMP decoding: a small reader of our own.
#include <algorithm>
#include <cstring>

#include "tools/image_codec.h"

namespace vx::image_codec {

namespace {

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

// Values of the header's compression field.
constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

// What the file and info headers say about the pixels.
struct BmpHeader {
  std::uint32_t pixel_offset = 0;
  std::size_t width = 0;
  std::size_t height = 0;
  bool top_down = false;
  std::uint32_t bits = 0;
  std::uint32_t compression = BI_RGB;
  std::uint32_t colours_used = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  std::size_t palette_at = 0;
  std::size_t palette_entry = 4;  // bytes per palette colour
  double x_dpi = 0;
  double y_dpi = 0;
};

std::runtime_error bmp_error(const fs::path& path, const std::string& reason) {
  return codec_error(path, "BMP", reason);
}

// Reads the bit-field masks that follow a 40-byte header or sit inside a
// longer one.
void read_bmp_masks(const fs::path& path, const std::string& bytes, std::uint32_t header_size,
                    BmpHeader& header) {
  const std::size_t mask_count =
      header.compression == BI_ALPHABITFIELDS || header_size >= 56 ? 4 : 3;
  const std::size_t at = 54;
  if (at + mask_count * 4 > bytes.size()) throw bmp_error(path, "truncated header");
  for (std::size_t i = 0; i < mask_count; ++i) header.masks[i] = le32(bytes, at + i * 4);
  if (header_size == 40) header.palette_at += mask_count * 4;
}

// Reads the file header and the core (12-byte) or info (40 bytes or more)
// header, and checks the size, bit depth and compression they declare.
BmpHeader read_bmp_header(const fs::path& path, const std::string& bytes) {
  if (bytes.size() < 26 || bytes.compare(0, 2, "BM") != 0) throw bmp_error(path, "not a BMP file");
  BmpHeader header;
  header.pixel_offset = le32(bytes, 10);
  const std::uint32_t header_size = le32(bytes, 14);
  if (header_size < 12 || 14 + std::uint64_t{header_size} > bytes.size()) {
    throw bmp_error(path, "truncated header");
  }
  header.palette_at = 14 + header_size;
  std::int64_t width = 0;
  std::int64_t height = 0;
  if (header_size == 12) {
    width = le16(bytes, 18);
    height = static_cast<std::int16_t>(le16(bytes, 20));
    header.bits = le16(bytes, 24);
    header.palette_entry = 3;
  } else {
    if (header_size < 40) {
      throw bmp_error(path, "unsupported header size " + std::to_string(header_size));
    }
    width = static_cast<std::int32_t>(le32(bytes, 18));
    height = static_cast<std::int32_t>(le32(bytes, 22));
    header.bits = le16(bytes, 28);
    header.compression = le32(bytes, 30);
    const auto x_ppm = static_cast<std::int32_t>(le32(bytes, 38));
    const auto y_ppm = static_cast<std::int32_t>(le32(bytes, 42));
    if (x_ppm > 0 && y_ppm > 0) {
      header.x_dpi = x_ppm * INCH_PER_METRE;
      header.y_dpi = y_ppm * INCH_PER_METRE;
    }
    header.colours_used = le32(bytes, 46);
    if (header.compression == BI_BITFIELDS || header.compression == BI_ALPHABITFIELDS) {
      read_bmp_masks(path, bytes, header_size, header);
    } else if (header.compression != BI_RGB && header.compression != BI_RLE8 &&
               header.compression != BI_RLE4) {
      throw bmp_error(path, "unsupported compression " + std::to_string(header.compression));
    }
  }
  header.top_down = height < 0;
  if (header.top_down) height = -height;
  if (width <= 0) throw bmp_error(path, "invalid width " + std::to_string(width));
  check_size(path, "BMP", static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
  header.width = static_cast<std::size_t>(width);
  header.height = static_cast<std::size_t>(height);

  const std::uint32_t bits = header.bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    throw bmp_error(path, "unsupported bit depth " + std::to_string(bits));
  }
  const bool bit_fields =
      header.compression == BI_BITFIELDS || header.compression == BI_ALPHABITFIELDS;
  if (bit_fields && bits != 16 && bits != 32) {
    throw bmp_error(path, "bit fields need 16 or 32 bits per pixel");
  }
  if ((header.compression == BI_RLE8 && bits != 8) ||
      (header.compression == BI_RLE4 && bits != 4)) {
    throw bmp_error(path, "run-length compression " + std::to_string(header.compression) +
                              " with " + std::to_string(bits) + " bits per pixel");
  }
  if (bits == 16 && header.compression == BI_RGB) {
    header.masks[0] = 0x7c00;
    header.masks[1] = 0x03e0;
    header.masks[2] = 0x001f;
  }
  if (bits == 32 && header.compression == BI_RGB) {
    header.masks[0] = 0x00ff0000;
    header.masks[1] = 0x0000ff00;
    header.masks[2] = 0x000000ff;
  }
  return header;
}

// The colour table of an image of 8 bits or fewer, as RGB triplets: always
// 2^bits entries, those the file does not give black.
std::vector<std::uint8_t> read_bmp_palette(const fs::path& path, const std::string& bytes,
                                           const BmpHeader& header) {
  if (header.bits > 8) return {};
  const std::uint32_t max_colours = 1u << header.bits;
  const std::uint32_t count =
      header.colours_used == 0 ? max_colours : std::min(header.colours_used, max_colours);
  if (header.palette_at + std::uint64_t{count} * header.palette_entry > bytes.size()) {
    throw bmp_error(path, "truncated palette");
  }
  std::vector<std::uint8_t> palette(std::size_t{max_colours} * 3, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = header.palette_at + std::size_t{i} * header.palette_entry;
    palette[i * 3] = static_cast<std::uint8_t>(bytes[at + 2]);
    palette[i * 3 + 1] = static_cast<std::uint8_t>(bytes[at + 1]);
    palette[i * 3 + 2] = static_cast<std::uint8_t>(bytes[at]);
  }
  return palette;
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

// Uncompressed rows (each padded to 4 bytes) to RGB on white, top row first.
void decode_bmp_rows(const fs::path& path, const std::string& bytes, const BmpHeader& header,
                     const std::vector<std::uint8_t>& palette, ImageData& image) {
  const std::size_t w = header.width;
  const std::size_t h = header.height;
  const std::uint32_t bits = header.bits;
  const std::size_t row_bytes = ((w * bits + 31) / 32) * 4;
  if (header.pixel_offset > bytes.size() || row_bytes * h > bytes.size() - header.pixel_offset) {
    throw bmp_error(path, "truncated pixel data");
  }
  const MaskChannel red(header.masks[0]), green(header.masks[1]), blue(header.masks[2]),
      alpha(header.masks[3]);

  image.rgb.resize(w * h * 3);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + header.pixel_offset;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = data + row_bytes * (header.top_down ? y : h - 1 - y);
    std::uint8_t* out = image.rgb.data() + w * 3 * y;
    for (std::size_t x = 0; x < w; ++x, out += 3) {
      if (bits <= 8) {
        const std::size_t bit = x * bits;
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1u);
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

// Run-length coded indices (BI_RLE8, BI_RLE4) to RGB, top row first. Pixels
// the data never sets (skipped by a delta, left by an early end of line or
// of the data) are transparent, so white. Every run is clipped to its row
// and every row to the image; each step reads at least two bytes, so a
// hostile stream can neither write outside the image nor loop forever.
void decode_bmp_runs(const fs::path& path, const std::string& bytes, const BmpHeader& header,
                     const std::vector<std::uint8_t>& palette, ImageData& image) {
  if (header.pixel_offset > bytes.size()) throw bmp_error(path, "truncated pixel data");
  const std::size_t w = header.width;
  const std::size_t h = header.height;
  const bool four_bits = header.compression == BI_RLE4;
  image.rgb.assign(w * h * 3, 255);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t at = header.pixel_offset;
  const std::size_t end = bytes.size();
  std::size_t x = 0;
  std::size_t y = 0;  // rows in stored order
  auto put = [&](unsigned index) {
    if (x < w) {
      const std::size_t row = header.top_down ? y : h - 1 - y;
      std::memcpy(image.rgb.data() + (row * w + x) * 3, palette.data() + index * 3, 3);
    }
    ++x;
  };
  while (y < h && end - at >= 2) {
    const unsigned count = data[at];
    const unsigned value = data[at + 1];
    at += 2;
    if (count > 0) {
      // A run: one index repeated, or two alternating in RLE4.
      const unsigned shown =
          static_cast<unsigned>(std::min<std::size_t>(count, w - std::min(x, w)));
      for (unsigned i = 0; i < shown; ++i) {
        put(four_bits ? (i % 2 == 0 ? value >> 4 : value & 0x0f) : value);
      }
      x += count - shown;
    } else if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta: right and down (in stored order)
      if (end - at < 2) break;
      x += data[at];
      y += data[at + 1];
      at += 2;
    } else {
      // Absolute mode: `value` indices as they are, padded to 16 bits.
      const std::size_t length = four_bits ? (value + 1) / 2 : value;
      const std::size_t available = std::min(length, end - at);
      for (unsigned i = 0; i < value && (four_bits ? i / 2 : i) < available; ++i) {
        const unsigned byte = data[at + (four_bits ? i / 2 : i)];
        put(four_bits ? (i % 2 == 0 ? byte >> 4 : byte & 0x0f) : byte);
      }
      at += std::min(end - at, length + length % 2);
    }
  }
}

}  // namespace

void decode_bmp(const fs::path& path, const std::string& bytes, ImageData& image) {
  const BmpHeader header = read_bmp_header(path, bytes);
  const std::vector<std::uint8_t> palette = read_bmp_palette(path, bytes, header);
  image.x_dpi = header.x_dpi;
  image.y_dpi = header.y_dpi;
  image.width = static_cast<std::uint32_t>(header.width);
  image.height = static_cast<std::uint32_t>(header.height);
  if (header.compression == BI_RLE8 || header.compression == BI_RLE4) {
    decode_bmp_runs(path, bytes, header, palette, image);
  } else {
    decode_bmp_rows(path, bytes, header, palette, image);
  }
}

}  // namespace vx::image_codec
