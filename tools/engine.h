// The engine's entry, its result record and the dispatch of a parsed command
// to one tool function.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "pdf_excel_local/convert.h"
#include "tools/grammar.h"

namespace vx {

using pdf_excel_local::ConversionError;

// What every tool returns. `details` keeps its keys in insertion order.
struct ToolResult {
  std::string output;
  std::string message;
  Json details = Json::object();

  // {"output": ..., "message": ..., "details": {...}}
  Json to_json() const;
};

// The 19 tool names, which are exactly the grammar's sub-commands.
inline constexpr std::array<std::string_view, 19> TOOL_NAMES = {
    "info",         "excel",        "merge",         "split",         "delete",
    "rotate",       "extract",      "compress",      "ocr-run",       "ocr-remove",
    "ocr-status",   "ocr-verify",   "ocr-install",   "ocr-runtime",   "ocr-download",
    "ocr-profiles", "images-to-pdf", "pdf-to-images", "ocr-runtime-install"};

bool is_tool_name(std::string_view word);

// Runs the tool that the command names. ConversionError and every other
// failure of the tool pass through unchanged.
ToolResult run_tool(const ParsedCommand& command);

// The engine's entry: `serve` alone runs the request loop, a first word that
// is not a tool name goes to the table converter's own command, anything
// else is one tool run. Writes the outcome and returns the exit status;
// failures other than ConversionError propagate to the caller.
int main(const std::vector<std::string>& argv);

}  // namespace vx
