// Page editing tools: new PDFs made of the pages of existing ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/engine.h"

namespace vx {

// Takes a list of inputs, where the other tools here take one path. The vector keeps the caller's
// order and may hold the same path twice.
ToolResult merge_pdfs(const std::vector<std::filesystem::path>& inputs,
                      const std::filesystem::path& output);
// An absent `page_spec` is distinct from an empty string, so callers must not swap one for the
// other.
ToolResult select_pages(const std::filesystem::path& input_path,
                        const std::filesystem::path& output,
                        const std::optional<std::string>& page_spec);
ToolResult delete_pages(const std::filesystem::path& input_path,
                        const std::filesystem::path& output,
                        const std::optional<std::string>& page_spec);
// `degrees` is signed, so a negative angle can be passed.
ToolResult rotate_pages(const std::filesystem::path& input_path,
                        const std::filesystem::path& output,
                        const std::optional<std::string>& page_spec, std::int64_t degrees);
// Has no page argument: a caller cannot limit it to part of the document.
ToolResult compress_pdf(const std::filesystem::path& input_path,
                        const std::filesystem::path& output);

}  // namespace vx
