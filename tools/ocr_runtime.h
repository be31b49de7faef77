// The optional OCR runtime: readiness and installation.
#pragma once

#include <optional>
#include <string>

#include "tools/engine.h"

namespace vx {

ToolResult ocr_runtime_status();
ToolResult install_ocr_runtime(const std::optional<std::string>& url);

}  // namespace vx
