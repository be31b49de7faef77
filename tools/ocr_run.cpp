// Placeholder until OCR runs land: the tool answers as an unknown tool.
#include "tools/ocr_run.h"

namespace vx {

ToolResult run_ocr(const std::filesystem::path&, const std::filesystem::path&,
                   const std::optional<std::string>&, const std::optional<std::string>&) {
  throw ConversionError("Unknown tool: ocr-run");
}

}  // namespace vx
