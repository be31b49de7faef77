// Placeholder until the OCR runtime tools land: each answers as an unknown tool.
#include "tools/ocr_runtime.h"

namespace vx {

ToolResult ocr_runtime_status() { throw ConversionError("Unknown tool: ocr-runtime"); }
ToolResult install_ocr_runtime(const std::optional<std::string>&) {
  throw ConversionError("Unknown tool: ocr-runtime-install");
}

}  // namespace vx
