// One `serve` request line: every line gets one response object with "ok",
// or none when blank. Lines are answered in full only where that cannot
// touch anything outside the scratch folder: when they fail before a tool
// runs (text, JSON or grammar), and for `info` on a relative path there.
// Other tools are reached through the PDF target instead.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "fuzz/fuzz_support.h"
#include "tools/grammar.h"
#include "tools/serve.h"

namespace {

// The request's arguments when the line is a JSON array of strings.
bool arguments_of(std::string_view line, std::vector<std::string>& argv) {
  const std::string_view text = vx::trim_white_space(line);
  if (text.empty() || !vx::is_valid_utf8(text)) return false;
  vx::Json request;
  try {
    request = vx::parse_json(text);
  } catch (const vx::JsonParseError&) {
    return false;
  }
  if (!request.is_array()) return false;
  for (const vx::Json& item : request) {
    if (!item.is_string()) return false;
    argv.push_back(item.get<std::string>());
  }
  return true;
}

bool stays_in_scratch(const std::string& path) {
  const std::filesystem::path p(path);
  if (p.is_absolute() || path.empty()) return false;
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  return true;
}

// Whether answering `line` runs no tool, or only `info` inside the scratch
// folder.
bool safe_to_answer(std::string_view line) {
  std::vector<std::string> argv;
  if (!arguments_of(line, argv)) return true;
  static const vx::Parser parser = vx::build_parser();
  std::ostringstream sink;
  const auto parsed = parser.parse(argv, {sink, sink});
  if (std::holds_alternative<vx::args::ParseEnd>(parsed)) return true;
  const vx::ParsedCommand& command = std::get<vx::ParsedCommand>(parsed);
  return command.tool == "info" && stays_in_scratch(command.input);
}

std::ostringstream discarded;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Relative paths in requests resolve inside the scratch folder, which
  // holds one small PDF and one file that is not a PDF.
  if (chdir(vx::fuzz::scratch_dir().c_str()) != 0) std::abort();
  const std::string pdf =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n"
      "trailer<</Root 1 0 R/Size 4>>\n%%EOF\n";
  vx::fuzz::write_scratch("a.pdf", reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
  vx::fuzz::write_scratch("b.pdf", reinterpret_cast<const std::uint8_t*>("junk"), 4);
  // Usage errors go to standard error; keep the fuzzer's output readable.
  std::cerr.rdbuf(discarded.rdbuf());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  // A serve line never holds a line feed: the reader splits there.
  if (line.find('\n') != std::string_view::npos) return 0;
  if (!safe_to_answer(line)) return 0;
  discarded.str({});
  const vx::Json response = vx::answer_line(line, discarded);
  if (response.is_null()) {
    if (!vx::trim_white_space(line).empty()) std::abort();
    return 0;
  }
  if (!response.is_object() || !response.contains("ok") || !response["ok"].is_boolean()) {
    std::abort();
  }
  // The response is written as one line of ASCII.
  const std::string written = vx::to_json_line(response);
  for (const char c : written) {
    if (c == '\n' || static_cast<unsigned char>(c) >= 0x80) std::abort();
  }
  return 0;
}
