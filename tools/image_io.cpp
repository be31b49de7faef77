/*
 * Turns an image file into an ImageData by loading its bytes, recognising the format and handing
 * over to one decoder. The signature at the start of the bytes decides, and the extension counts
 * only when no signature matches. The decoders fill the ImageData they are given and report
 * failure by throwing, so read_image returns only after its decoder has succeeded. The image_codec
 * helpers here give the decoders common error wording, a size limit and compositing onto white.
 */
#include "tools/image_io.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "tools/image_codec.h"

namespace vx {

namespace image_codec {

std::runtime_error codec_error(const fs::path& path, std::string_view kind,
                               std::string_view reason) {
  return std::runtime_error("Cannot read " + std::string(kind) + " image " + path_text(path) +
                            ": " + std::string(reason));
}

// Decoders call this once the header is known and before they allocate pixels. The 64-bit
// parameters keep the product of two 32-bit sizes from wrapping. The limit itself passes: 16384 x
// 16384 is exactly 2^28.
void check_size(const fs::path& path, std::string_view kind, std::uint64_t width,
                std::uint64_t height) {
  if (width == 0 || height == 0) throw codec_error(path, kind, "the image has no pixels");
  if (width * height > MAX_IMAGE_PIXELS) {
    throw codec_error(path, kind,
                      "the image is too large (" + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels)");
  }
}

// Going forwards is what makes working in place possible, as writing never overtakes reading:
// pixel 2 is read from bytes 8 to 11 and written to bytes 6 to 8.
void rgba_over_white(const std::uint8_t* rgba, std::size_t pixel_count, std::uint8_t* rgb) {
  for (std::size_t i = 0; i < pixel_count; ++i) {
    // Read the whole pixel before writing: `rgb` may be `rgba` itself.
    const std::uint8_t* in = rgba + i * 4;
    const std::uint32_t r = in[0], g = in[1], b = in[2], alpha = in[3];
    std::uint8_t* out = rgb + i * 3;
    out[0] = over_white(r, alpha);
    out[1] = over_white(g, alpha);
    out[2] = over_white(b, alpha);
  }
}

// Expects whole RGBA pixels and leaves packed RGB: 40 bytes become 30. Shrinking does not
// reallocate.
void rgba_over_white(std::vector<std::uint8_t>& pixels) {
  const std::size_t count = pixels.size() / 4;
  rgba_over_white(pixels.data(), count, pixels.data());
  pixels.resize(count * 3);
}

}  // namespace image_codec

namespace {

// The decoder for a file whose content matches no known kind: the one its
// extension names, so that the decoder's own words describe the fault.
ImageKind kind_from_extension(const fs::path& path) {
  return image_kind_of_extension(path).value_or(ImageKind::png);
}

}  // namespace

std::optional<ImageKind> image_kind_of_extension(const fs::path& path) {
  const std::string extension = to_lower(path_extension(path));
  for (const auto& [known, kind] : IMAGE_EXTENSIONS) {
    if (extension == known) return kind;
  }
  return std::nullopt;
}

// Leaves `kind` untouched when it returns false.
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
    // The explicit length of 4 keeps the zero byte inside each signature; a plain literal would
    // end there. II and MM are the two byte orders, and + marks BigTIFF.
    kind = ImageKind::tiff;
  } else if (bytes.size() >= 12 && starts("RIFF") && bytes.compare(8, 4, "WEBP") == 0) {
    // Bytes 4 to 7 hold the RIFF size, so they are skipped. The length test comes first because
    // compare throws when its start lies past the end.
    kind = ImageKind::webp;
  } else if (starts("BM")) {
    kind = ImageKind::bmp;
  } else {
    return false;
  }
  return true;
}

ImageData read_image(const fs::path& path, bool keep_jpeg) {
  using namespace image_codec;
  const std::string bytes = read_file(path);
  ImageData image;
  // Content wins over the name: a JPEG called photo.png goes to the JPEG decoder.
  if (!sniff_image_kind(bytes, image.kind)) image.kind = kind_from_extension(path);
  switch (image.kind) {
    case ImageKind::png:
      decode_png(path, bytes, image);
      break;
    case ImageKind::jpeg:
      decode_jpeg(path, bytes, keep_jpeg, image);
      break;
    case ImageKind::tiff:
      decode_tiff(path, image);
      break;
    case ImageKind::webp:
      decode_webp(path, bytes, image);
      break;
    case ImageKind::bmp:
      decode_bmp(path, bytes, image);
      break;
  }
  return image;
}

}  // namespace vx
