// Placeholder until the page image tools land: each answers as an unknown tool.
#include "tools/page_images.h"

namespace vx {

ToolResult pdf_to_images(const std::filesystem::path&, const std::filesystem::path&,
                         const std::optional<std::string>&, const std::string&) {
  throw ConversionError("Unknown tool: pdf-to-images");
}
ToolResult images_to_pdf(const std::vector<std::filesystem::path>&, const std::filesystem::path&) {
  throw ConversionError("Unknown tool: images-to-pdf");
}

}  // namespace vx
