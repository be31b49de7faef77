// OCR model verification, status, preparation, download and removal.
#pragma once

#include <optional>
#include <string>

#include "tools/engine.h"

namespace vx {

ToolResult list_ocr_profiles();
ToolResult ocr_status();
ToolResult verify_ocr_model(const std::optional<std::string>& profile_key);
ToolResult install_ocr_placeholder(const std::optional<std::string>& profile_key);
ToolResult download_ocr_model(const std::optional<std::string>& profile_key);
ToolResult remove_ocr_model(const std::optional<std::string>& profile_key);

}  // namespace vx
