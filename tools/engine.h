// The engine's entry, its result record and the dispatch of a parsed command
// to one tool function.
#pragma once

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

// One row of the tool table: the sub-command as the grammar reads it (name,
// positional words, options) and the function that runs it.
struct Tool {
  // How much memory a run touches: its heap goes on large pages when that
  // saves more (fewer page faults) than starting the process again costs
  // (about 10 ms, a small file's whole run).
  enum class Memory {
    Small,       // a few megabytes whatever the input
    Large,       // page bitmaps or decoded images
    InputSized,  // whole streams of the input: large from a few megabytes on
  };
  args::Command command;
  ToolResult (*run)(const ParsedCommand&) = nullptr;
  Memory memory = Memory::Small;
};

// The 19 tools, in the order usage and help list them. This one table
// drives the grammar, the dispatch and the choice between a tool and the
// table converter's own command.
const std::vector<Tool>& tool_table();

// The table's row named `name`, or nullptr.
const Tool* find_tool(std::string_view name);

bool is_tool_name(std::string_view word);

// Runs the tool that the command names. ConversionError and every other
// failure of the tool pass through unchanged.
ToolResult run_tool(const ParsedCommand& command);

// Whether the command `argv` (as main gets it) works on enough memory that
// its heap should go on large pages: `serve`, a Large tool, an InputSized
// one whose named files hold at least 8 MiB between them.
bool wants_large_pages(const std::vector<std::string>& argv);

// The engine's entry: `serve` alone runs the request loop, a first word that
// is not a tool name goes to the table converter's own command, anything
// else is one tool run. Writes the outcome and returns the exit status;
// failures other than ConversionError propagate to the caller.
int main(const std::vector<std::string>& argv);

}  // namespace vx
