// OCR of PDF pages through the runtime's helper executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tools/engine.h"

namespace vx {

ToolResult run_ocr(const std::filesystem::path& input_path,
                   const std::filesystem::path& output_dir,
                   const std::optional<std::string>& page_spec,
                   const std::optional<std::string>& profile_key);

}  // namespace vx
