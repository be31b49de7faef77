// TIFF decoding through libtiff: the first directory, as RGBA.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "tools/image_codec.h"

namespace vx::image_codec {

namespace {

thread_local std::string tiff_message;

void tiff_error(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (tiff_message.empty()) {
    tiff_message =
        (module != nullptr && *module != '\0') ? std::string(module) + ": " + text : text;
  }
}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

}  // namespace

void decode_tiff(const fs::path& path, ImageData& image) {
  // libtiff reports through process-wide handlers; warnings are dropped and
  // the first error of this read is kept for the message.
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(tiff_error);
  tiff_message.clear();
  auto fail = [&](std::string_view fallback) {
    return codec_error(path, "TIFF",
                       tiff_message.empty() ? fallback : std::string_view(tiff_message));
  };

  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "r"));
  if (!tiff) throw fail("cannot open the file");
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  check_size(path, "TIFF", width, height);
  // The file is read again with libtiff's allocations bounded by the
  // image's size: its tags can ask for strip buffers far larger than the
  // pixels they hold (gigabytes for a small file), and libtiff would try.
  // No buffer of an image it can read as RGBA (16-bit RGBA at most) is
  // larger than 8 bytes a pixel.
  tiff.reset();
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                       TIFFOpenOptionsFree);
  if (!options) throw fail("out of memory");
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options.get(), static_cast<tmsize_t>(std::max<std::uint64_t>(
                         std::uint64_t{width} * height * 8, std::uint64_t{1} << 24)));
  tiff.reset(TIFFOpenExt(path.c_str(), "r", options.get()));
  if (!tiff) throw fail("cannot open the file");
  char reason[1024] = "";
  if (TIFFRGBAImageOK(tiff.get(), reason) == 0) throw codec_error(path, "TIFF", reason);

  // libtiff fills 32-bit ABGR words; they are turned into RGB in the same
  // buffer, which becomes the image, so no second full-size copy is made.
  const std::size_t count = std::size_t{width} * height;
  std::vector<std::uint8_t> pixels(count * 4);
  if (TIFFReadRGBAImageOriented(tiff.get(), width, height,
                                reinterpret_cast<std::uint32_t*>(pixels.data()),
                                ORIENTATION_TOPLEFT, 1) == 0) {
    throw fail("cannot decode the image");
  }
  for (std::size_t i = 0; i < count; ++i) {
    // libtiff hands back alpha premultiplied into the colours.
    std::uint32_t p = 0;
    std::memcpy(&p, pixels.data() + i * 4, 4);
    const std::uint32_t white = 255 - TIFFGetA(p);
    std::uint8_t* out = pixels.data() + i * 3;
    out[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, TIFFGetR(p) + white));
    out[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, TIFFGetG(p) + white));
    out[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, TIFFGetB(p) + white));
  }
  pixels.resize(count * 3);
  image.width = width;
  image.height = height;
  image.rgb = std::move(pixels);

  float x_resolution = 0;
  float y_resolution = 0;
  std::uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x_resolution) == 1 &&
      TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &y_resolution) == 1) {
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    const double per_inch = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
    image.x_dpi = x_resolution * per_inch;
    image.y_dpi = y_resolution * per_inch;
  }
  std::uint32_t profile_size = 0;
  void* profile = nullptr;
  if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &profile_size, &profile) == 1 &&
      profile != nullptr) {
    image.icc_profile =
        rgb_profile_only(std::string(static_cast<const char*>(profile), profile_size));
  }
}

}  // namespace vx::image_codec
