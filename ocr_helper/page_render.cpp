/*
 * Turns one page of a PDF into a BGR image that no longer depends on PDFium. The document is
 * opened and the page number checked before the page is loaded and measured. The page size then
 * fixes the scale and the bitmap's size, and the drawn pixels are copied out before the handles
 * close.
 */
#include "ocr_helper/page_render.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "base/numeric.h"
#include "base/page_render.h"
#include "base/paths.h"
#include "base/pdfium.h"

namespace vx::ocr {

RenderedPage render_page(const std::filesystem::path& path, int page_number, double scale,
                         int max_side) {
  namespace pdfium = vx::pdfium;
  // Declared first so that it is released last, after the bitmap, page and document have closed:
  // PDFium is not thread-safe.
  const auto guard = pdfium::lock();
  const pdfium::Api& pdf = pdfium::api();
  pdfium::ScopedDocument document;
  try {
    document = pdfium::open_document(path);
  } catch (const pdfium::PdfiumError& failure) {
    if (failure.code() == pdfium::ERR_PASSWORD) {
      throw std::runtime_error("The PDF needs a password: " + path_text(path));
    }
    throw;
  }
  RenderedPage rendered;
  rendered.page_count = pdf.FPDF_GetPageCount(document.get());
  if (page_number < 1 || page_number > rendered.page_count) {
    throw std::runtime_error("Page " + std::to_string(page_number) +
                             " is out of range: " + path_text(path) + " has " +
                             std::to_string(rendered.page_count) + " page(s)");
  }
  const pdfium::ScopedPage page = pdfium::load_page(document.get(), page_number - 1);
  rendered.width_pt = pdf.FPDF_GetPageWidthF(page.get());
  rendered.height_pt = pdf.FPDF_GetPageHeightF(page.get());
  const double longest = std::max({rendered.width_pt, rendered.height_pt, 1.0});
  // A 612 x 792 page at scale 3 with `max_side` 2000 gets 2000 / 792, about 2.525, and becomes
  // 1545 x 2000 pixels.
  rendered.scale = std::min(scale, max_side / longest);
  const int width = clamp_round<int>(rendered.width_pt * rendered.scale, 1, std::max(1, max_side));
  const int height =
      clamp_round<int>(rendered.height_pt * rendered.scale, 1, std::max(1, max_side));
  const pdfium::ScopedBitmap bitmap =
      pdfium::render_page(page.get(), width, height, pdfium::FPDFBitmap_BGRx, page_number);
  // Only a view of the bitmap's memory, with its row stride; the conversion below gives the result
  // pixels of its own.
  const cv::Mat bgrx(height, width, CV_8UC4, pdf.FPDFBitmap_GetBuffer(bitmap.get()),
                     static_cast<std::size_t>(pdf.FPDFBitmap_GetStride(bitmap.get())));
  cv::cvtColor(bgrx, rendered.image, cv::COLOR_BGRA2BGR);
  return rendered;
}

}  // namespace vx::ocr
