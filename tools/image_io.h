// Reading and writing raster images through the codec libraries: libpng,
// libjpeg-turbo, libtiff and libwebp, and a small reader of our own for BMP.
//
// Pixels are 8 bits per channel, rows top to bottom, left to right. Decoded
// images come back as RGB (3 bytes per pixel, no row padding), transparency
// composited onto white. No orientation correction is applied, and pixels
// are not converted between colour spaces: an RGB image's embedded ICC
// profile is handed back with it instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx {

namespace fs = std::filesystem;

// The most pixels an image may have to be decoded (about 268 million; a
// larger one would need gigabytes). Larger images are refused.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = std::uint64_t{1} << 28;

enum class ImageKind { bmp, jpeg, png, tiff, webp };

// The file extensions of images that are read, lower case, with the kind each
// names: the one list of accepted image files.
inline constexpr std::pair<std::string_view, ImageKind> IMAGE_EXTENSIONS[] = {
    {".bmp", ImageKind::bmp},  {".jpeg", ImageKind::jpeg}, {".jpg", ImageKind::jpeg},
    {".png", ImageKind::png},  {".tif", ImageKind::tiff},  {".tiff", ImageKind::tiff},
    {".webp", ImageKind::webp}};

// The kind that the path's extension, in any case, names in IMAGE_EXTENSIONS;
// nothing when the extension is not listed there.
std::optional<ImageKind> image_kind_of_extension(const fs::path& path);

// The kind that the file's first bytes announce; false when they match none.
bool sniff_image_kind(const std::string& bytes, ImageKind& kind);

// One image read from a file: its first frame.
struct ImageData {
  ImageKind kind = ImageKind::png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Resolution the file declares, pixels per inch; 0 when it declares none
  // (or only an aspect ratio).
  double x_dpi = 0;
  double y_dpi = 0;
  // Set instead of `rgb` when the caller asked to keep JPEGs and the file is
  // a Huffman-coded JPEG of 8-bit RGB or grey: the file's bytes, unchanged.
  // Only the header has been read; check_jpeg_data decodes the rest.
  std::string jpeg;
  // For `jpeg`: 3 (RGB) or 1 (grey).
  int jpeg_components = 0;
  // For `jpeg`: true when its three components are RGB rather than YCbCr.
  bool jpeg_without_color_transform = false;
  // width * height * 3 bytes, unless `jpeg` is set.
  std::vector<std::uint8_t> rgb;
  // The ICC profile the file embeds for its colours, when they are RGB (the
  // profile describes RGB data); empty otherwise. Images whose colours are
  // brought to RGB here (grey, CMYK) carry none.
  std::string icc_profile;
};

// Whether `profile` is plausibly an ICC profile for RGB data: a whole header
// with the profile signature and the RGB data colour space.
bool is_rgb_icc_profile(const std::string& profile);

// Reads the image at `path`, choosing the decoder by the file's content (by
// its extension when the content matches no known kind, so that the
// decoder's own words describe the fault). Of a file with several frames
// only the first is read. With `keep_jpeg`, a JPEG of 8-bit RGB or grey is
// kept as bytes after its header is read (see ImageData::jpeg).
// Throws std::runtime_error naming the file, with the codec's own words, when
// the file cannot be decoded, declares more than MAX_IMAGE_PIXELS, or holds
// far too little data for the size it declares; file-system failures pass
// through. Decoding holds at most one full-size copy of the image besides
// the result.
ImageData read_image(const fs::path& path, bool keep_jpeg = false);

// Decodes the JPEG `bytes` (read from `path`) at its smallest scale, which
// still reads all of its data, and throws as read_image does when that meets
// a fatal error. For the `jpeg` that read_image keeps. Thread-safe.
void check_jpeg_data(const fs::path& path, const std::string& bytes);

// A bitmap to encode, not owned: `stride` bytes from one row to the next.
struct PixelView {
  // bgr: 3 bytes, blue first; bgrx: 4 bytes, blue first, the 4th ignored.
  enum class Layout { rgb, bgr, bgrx };
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  Layout layout = Layout::rgb;
};

// PNG encoder settings. The defaults were chosen by measurement on rendered
// pages (bench/png_settings): see bench/README.md.
struct PngSettings {
  static constexpr int AUTO_FILTER = -1;
  int zlib_level = 1;
  // libpng filter mask (PNG_FILTER_NONE = 0x08, PNG_FILTER_SUB = 0x10,
  // PNG_FILTER_UP = 0x20, PNG_ALL_FILTERS = 0xf8), or AUTO_FILTER: one
  // filter for the whole image, None, Sub or Up, whichever leaves the
  // smallest residues on a sample of rows. Flat pages (text) get None, which
  // is fastest; photos get Sub or Up, which compress them far better.
  int filters = AUTO_FILTER;
};

// An 8-bit RGB PNG of the pixels, without a resolution chunk.
std::string encode_png(const PixelView& pixels, const PngSettings& settings = {});

// A baseline JPEG of the pixels at `quality` (1 to 100), 4:2:0, without a
// declared resolution.
std::string encode_jpeg(const PixelView& pixels, int quality);

}  // namespace vx
