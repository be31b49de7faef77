// Placeholder until the page editing tools land: each answers as an unknown tool.
#include "tools/page_tools.h"

namespace vx {

ToolResult merge_pdfs(const std::vector<std::filesystem::path>&, const std::filesystem::path&) {
  throw ConversionError("Unknown tool: merge");
}
ToolResult select_pages(const std::filesystem::path&, const std::filesystem::path&,
                        const std::optional<std::string>&) {
  throw ConversionError("Unknown tool: extract");
}
ToolResult delete_pages(const std::filesystem::path&, const std::filesystem::path&,
                        const std::optional<std::string>&) {
  throw ConversionError("Unknown tool: delete");
}
ToolResult rotate_pages(const std::filesystem::path&, const std::filesystem::path&,
                        const std::optional<std::string>&, std::int64_t) {
  throw ConversionError("Unknown tool: rotate");
}
ToolResult compress_pdf(const std::filesystem::path&, const std::filesystem::path&) {
  throw ConversionError("Unknown tool: compress");
}

}  // namespace vx
