// OCR of PDF pages through the runtime's helper executable, one helper
// process per page.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/engine.h"

namespace vx {

// One-based numbers of the selected pages, ascending. Throws
// ConversionError "Encrypted PDF requires a password before OCR" for any
// encrypted document, and parse_pages' refusals; an absent or empty
// page selection chooses every page.
std::vector<std::size_t> selected_page_numbers(const std::filesystem::path& input_path,
                                               const std::optional<std::string>& page_spec);

// The ocr-run tool. Checks the input, the profile, the model, the runtime,
// the helper file and the pages, in that order, before anything is written;
// then runs the helper on each page and writes "{stem}-ocr.txt" and
// "{stem}-ocr.json" in the output folder. A failing page stops the run and
// leaves the page files of earlier pages, and no combined files.
ToolResult run_ocr(const std::filesystem::path& input_path, const std::filesystem::path& output_dir,
                   const std::optional<std::string>& page_spec,
                   const std::optional<std::string>& profile_key);

}  // namespace vx
