// Placeholder until the OCR model tools land: each answers as an unknown tool.
#include "tools/ocr_models.h"

namespace vx {

ToolResult list_ocr_profiles() { throw ConversionError("Unknown tool: ocr-profiles"); }
ToolResult ocr_status() { throw ConversionError("Unknown tool: ocr-status"); }
ToolResult verify_ocr_model(const std::optional<std::string>&) {
  throw ConversionError("Unknown tool: ocr-verify");
}
ToolResult install_ocr_placeholder(const std::optional<std::string>&) {
  throw ConversionError("Unknown tool: ocr-install");
}
ToolResult download_ocr_model(const std::optional<std::string>&) {
  throw ConversionError("Unknown tool: ocr-download");
}
ToolResult remove_ocr_model(const std::optional<std::string>&) {
  throw ConversionError("Unknown tool: ocr-remove");
}

}  // namespace vx
