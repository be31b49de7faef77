// Renders one PDF page to an image with PDFium.
#pragma once

#include <filesystem>

#include <opencv2/core.hpp>

namespace vx::ocr {

struct RenderedPage {
  cv::Mat image;        // 8-bit BGR, white background
  double width_pt = 0;  // page size as displayed (after /Rotate), in PDF units
  double height_pt = 0;
  double scale = 0;    // image pixels per PDF unit
  int page_count = 0;  // pages in the document
};

// Renders the one-based `page_number` of the PDF at `path` at `scale` pixels
// per PDF unit, lowered where needed so that the longer side of the image
// stays within `max_side` pixels. Throws std::runtime_error with a message
// for the user when the file cannot be opened, needs a password, or has no
// such page.
RenderedPage render_page(const std::filesystem::path& path, int page_number, double scale,
                         int max_side);

}  // namespace vx::ocr
