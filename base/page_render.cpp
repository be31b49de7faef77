#include "base/page_render.h"

#include <algorithm>
#include <string>

#include "base/numeric.h"

namespace vx::pdfium {

std::optional<int> page_side_pixels(double points, double scale, int max_pixels) {
  const std::optional<int> pixels = checked_round<int>(points * scale, 0, max_pixels);
  if (!pixels) return std::nullopt;
  return std::max(1, *pixels);
}

ScopedBitmap render_page(FPDF_PAGE page, int width, int height, int format, int page_number) {
  const Api& pdf = api();
  ScopedBitmap bitmap(pdf.FPDFBitmap_CreateEx(width, height, format, nullptr, 0));
  if (!bitmap) {
    throw std::runtime_error("Cannot allocate a " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixel bitmap for page " +
                             std::to_string(page_number));
  }
  pdf.FPDFBitmap_FillRect(bitmap.get(), 0, 0, width, height, 0xFFFFFFFF);
  pdf.FPDF_RenderPageBitmap(bitmap.get(), page, 0, 0, width, height, 0, FPDF_ANNOT);
  return bitmap;
}

}  // namespace vx::pdfium
