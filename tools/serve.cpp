/*
 * Turns lines of JSON into tool runs and writes each outcome back as one line of JSON. The loop
 * hands a line to the request check, which passes a valid argument list to the parser and
 * dispatcher. Refusals and exceptions along that path become `ok: false` responses, so one bad
 * request does not end the loop. Nothing is carried from one request to the next.
 */
#include "tools/serve.h"

#include <iostream>

#include "base/text.h"
#include "tools/engine.h"

namespace vx {

namespace {

Json failure(const std::string& error) {
  Json response = Json::object();
  response["ok"] = false;
  response["error"] = error;
  return response;
}

}  // namespace

Json execute_tool_args(const std::vector<std::string>& argv, std::ostream& help_out) {
  try {
    // Help goes to help_out and usage errors to standard error; standard
    // output carries response lines only.
    const auto parsed = build_parser().parse(argv, {help_out, std::cerr});
    // Parsing that ends without a command is a failure whatever its status, even 0; the response
    // carries just the number.
    if (const auto* end = std::get_if<args::ParseEnd>(&parsed)) {
      return failure("Invalid local PDF tool arguments (exit " + std::to_string(end->status) + ")");
    }
    const ToolResult result = run_tool(std::get<ParsedCommand>(parsed));
    Json response = Json::object();
    response["ok"] = true;
    response["result"] = result.to_json();
    return response;
  } catch (const ConversionError& refusal) {
    // A ConversionError's text goes out as it stands; other exceptions get the engine prefix.
    return failure(refusal.what());
  } catch (const std::exception& error) {
    return failure(std::string("Local PDF engine failed: ") + error.what());
  } catch (...) {
    return failure("Local PDF engine failed: unknown error");
  }
}

Json answer_line(std::string_view line, std::ostream& help_out) {
  const std::string_view text = trim_white_space(line);
  // The null value tells serve() to write no line.
  if (text.empty()) return Json();
  if (!is_valid_utf8(text)) {
    return failure("Invalid engine request: Request must be valid UTF-8 text");
  }
  Json request;
  try {
    request = parse_json(text);
  } catch (const std::exception& error) {
    // JsonParseError, and anything else that stops the reader: the line is
    // answered and the loop goes on.
    return failure(std::string("Invalid engine request: ") + error.what());
  }
  bool strings = request.is_array();
  if (strings) {
    // `["info", 3]` is refused, while `[]` passes and leaves the empty list to the parser.
    for (const Json& item : request) strings = strings && item.is_string();
  }
  if (!strings) return failure("Invalid engine request: Request must be a JSON array of strings");
  std::vector<std::string> argv;
  argv.reserve(request.size());
  for (const Json& item : request) argv.push_back(item.get<std::string>());
  return execute_tool_args(argv, help_out);
}

int serve(std::istream& in, std::ostream& out, std::ostream& err) {
  std::string line;
  // A last line without a line feed is still answered.
  while (std::getline(in, line)) {
    const Json response = answer_line(line, err);
    if (response.is_null()) continue;
    out << to_json_line(response) << '\n';
    // A client may wait for this response before sending its next request.
    out.flush();
  }
  return 0;
}

int serve() {
  // Has to run before any input or output on the standard streams.
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  return serve(std::cin, std::cout, std::cerr);
}

}  // namespace vx
