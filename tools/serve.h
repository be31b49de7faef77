// The request loop: one JSON array of arguments per line on standard input,
// one JSON response per line on standard output.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.h"

namespace vx {

// Runs one request's arguments through the grammar and the dispatcher and
// returns the response ({"ok": true, "result": ...} or {"ok": false,
// "error": ...}). Never throws. Help requested here is written on `help_out`.
Json execute_tool_args(const std::vector<std::string>& argv, std::ostream& help_out);

// Answers one request line (already without its line feed): the response,
// or a null value for a blank line, which gets none.
Json answer_line(std::string_view line, std::ostream& help_out);

// Reads requests until `in` ends, writing and flushing one response line per
// non-blank request on `out`; help and usage texts go to `err`. Returns 0.
int serve(std::istream& in, std::ostream& out, std::ostream& err);

// serve() on the process's standard streams.
int serve();

}  // namespace vx
