// The one PDFium page-render call of the engine and the OCR helper.
//
// Both draw pages at a render scale: pixels per PDF unit (2 is 144 pixels
// per inch). Call everything here with pdfium::lock() held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/pdfium.h"

namespace vx::pdfium {

// The pixels of a page side of `points` PDF units drawn at `scale` pixels
// per unit: rounded to nearest and at least 1; nothing when the side is not
// finite or would be more than `max_pixels`.
std::optional<int> page_side_pixels(double points, double scale, int max_pixels);

// A new `width` x `height` bitmap in `format` (FPDFBitmap_Gray, _BGR, _BGRx
// or _BGRA) holding `page` drawn onto white, annotations included, with the
// page's own rotation. With `buffer`, the bitmap's pixels are kept there
// (resized as needed; the bitmap must not outlive it), so that rendering
// page after page reuses one block of memory. Throws std::runtime_error
// naming `page_number` (one-based) when the bitmap cannot be allocated.
// `background`, when given, is called with the white bitmap's pixels and
// row stride before PDFium draws the page over them.
ScopedBitmap render_page(
    FPDF_PAGE page, int width, int height, int format, int page_number,
    std::vector<std::uint8_t>* buffer = nullptr,
    const std::function<void(std::uint8_t* pixels, std::size_t stride)>& background = {});

}  // namespace vx::pdfium
