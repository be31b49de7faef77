// Conversion between PDF pages and image files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/engine.h"

namespace vx {

// Holds PDFium's lock throughout and writes page by page, so a failure leaves earlier files; index
// 2 becomes "-page-3".
ToolResult pdf_to_images(const std::filesystem::path& input_path,
                         const std::filesystem::path& output_dir,
                         const std::optional<std::string>& page_spec,
                         const std::string& image_format);
// Throws on empty inputs; the output is written only once every JPEG has decoded.
ToolResult images_to_pdf(const std::vector<std::filesystem::path>& inputs,
                         const std::filesystem::path& output);

}  // namespace vx
