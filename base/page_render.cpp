/*
 * Draws one PDF page into a bitmap, over white and an optional caller-supplied background. The
 * bitmap's pixels live either in memory PDFium allocates or in a buffer the caller reuses between
 * pages. The layers go on in a fixed order, white first, then the background, then the page.
 */
#include "base/page_render.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/numeric.h"

namespace vx::pdfium {

// A side of 595.276 points at scale 2 gives 1191 pixels. One that rounds to 0 is raised to 1,
// while one that rounds below 0 gives nothing.
std::optional<int> page_side_pixels(double points, double scale, int max_pixels) {
  const std::optional<int> pixels = checked_round<int>(points * scale, 0, max_pixels);
  if (!pixels) return std::nullopt;
  return std::max(1, *pixels);
}

ScopedBitmap render_page(
    FPDF_PAGE page, int width, int height, int format, int page_number,
    std::vector<std::uint8_t>* buffer,
    const std::function<void(std::uint8_t* pixels, std::size_t stride)>& background) {
  const Api& pdf = api();
  auto failure = [&] {
    return std::runtime_error("Cannot allocate a " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixel bitmap for page " +
                              std::to_string(page_number));
  };
  ScopedBitmap bitmap;
  // A width or height that is not positive skips the buffer, where the cast to size_t would turn a
  // negative into a huge size, and is left to PDFium.
  if (buffer != nullptr && width > 0 && height > 0) {
    const std::size_t bytes_per_pixel = format == FPDFBitmap_Gray  ? 1
                                        : format == FPDFBitmap_BGR ? 3
                                                                   : 4;
    // Rows padded to 4 bytes, as PDFium lays out its own bitmaps.
    const std::size_t stride =
        (static_cast<std::size_t>(width) * bytes_per_pixel + 3) & ~std::size_t{3};
    // PDFium takes the stride as an int, so a larger one must not reach the cast below.
    if (stride > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw failure();
    try {
      // Resizing may move the storage, so a bitmap from an earlier call on the same buffer must no
      // longer be in use.
      buffer->resize(stride * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
      throw failure();
    }
    bitmap.reset(
        pdf.FPDFBitmap_CreateEx(width, height, format, buffer->data(), static_cast<int>(stride)));
  } else {
    bitmap.reset(pdf.FPDFBitmap_CreateEx(width, height, format, nullptr, 0));
  }
  if (!bitmap) throw failure();
  // White is every byte at its highest in each of these formats (opaque for
  // BGRA); filling bytes is much faster than PDFium's per-pixel fill.
  auto* pixels = static_cast<std::uint8_t*>(pdf.FPDFBitmap_GetBuffer(bitmap.get()));
  // Read back from the bitmap, because PDFium chooses the stride itself when no buffer is given.
  const int stride = pdf.FPDFBitmap_GetStride(bitmap.get());
  if (pixels != nullptr && stride > 0) {
    std::memset(pixels, 0xFF, static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
  } else {
    pdf.FPDFBitmap_FillRect(bitmap.get(), 0, 0, width, height, 0xFFFFFFFF);
  }
  if (background && pixels != nullptr && stride > 0) {
    background(pixels, static_cast<std::size_t>(stride));
  }
  pdf.FPDF_RenderPageBitmap(bitmap.get(), page, 0, 0, width, height, 0, FPDF_ANNOT);
  return bitmap;
}

}  // namespace vx::pdfium
