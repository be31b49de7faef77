/*
 * Turns an argument list into one tool run and its printed result. main hands the words to the
 * serve loop, to the table converter or to the parser, and a parsed command reaches its function
 * through run_tool. A table built once holds each tool's grammar, function and memory class. The
 * parser, the dispatch and the large-page decision all read that table, so a new row reaches all
 * three without further wiring.
 */
#include "tools/engine.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "base/paths.h"
#include "tools/ocr_models.h"
#include "tools/ocr_run.h"
#include "tools/ocr_runtime.h"
#include "tools/page_images.h"
#include "tools/page_tools.h"
#include "tools/pdf_inputs.h"
#include "tools/serve.h"

namespace vx {

Json ToolResult::to_json() const {
  Json json = Json::object();
  json["output"] = output;
  json["message"] = message;
  json["details"] = details;
  return json;
}

namespace {

std::vector<fs::path> as_paths(const std::vector<std::string>& words) {
  return {words.begin(), words.end()};
}

ToolResult run_excel(const ParsedCommand& c) {
  // A failed conversion leaves here as an exception, so the result below is filled only from a
  // finished one.
  const pdf_excel_local::ConversionResult converted =
      pdf_excel_local::convert(c.input, c.output, c.pages, c.format);
  ToolResult result;
  // The one output shown exactly as the command held it.
  result.output = c.output;
  result.message = "Converted " + std::to_string(converted.rows.size()) + " rows.";
  Json rows = Json::array();
  for (const auto& row : converted.rows) rows.push_back(row);
  result.details["rows"] = std::move(rows);
  result.details["pages_seen"] = converted.pages_seen;
  result.details["tables_seen"] = converted.tables_seen;
  return result;
}

using args::Arity;

// Shared default of the five OCR tools that take a model name, whether their flag is --language or
// --profile. The two flags land in different ParsedCommand fields, so each row's function must
// read the field its own flag fills.
const char* const PROFILE_DEFAULT = "rapidocr-english";

std::vector<Tool> make_tool_table() {
  const args::Option output = text_option("--output", true);
  const args::Option pages_required = text_option("--pages", true);
  const args::Option pages_optional = text_option("--pages");
  const args::Option output_dir = text_option("--output-dir", true);
  // Builds one row. The function is held as a plain pointer, so the lambdas passed in must capture
  // nothing and get all their input from the ParsedCommand. A row that names no memory class
  // counts as Small, and wants_large_pages then answers false for it without looking at its files.
  const auto tool = [](const char* name, Arity arity, std::vector<args::Option> options,
                       ToolResult (*run)(const ParsedCommand&),
                       Tool::Memory memory = Tool::Memory::Small) {
    return Tool{tool_command(name, arity, std::move(options)), run, memory};
  };
  // `split` and `extract` are the same operation.
  const auto select = [](const ParsedCommand& c) {
    return select_pages(c.input, c.output, c.pages);
  };
  // Row order is visible to users, since the parser copies it into the usage and help lists. Names
  // must stay distinct: find_tool returns the first match, while the parser's own search keeps the
  // last.
  return {
      tool("excel", Arity::One,
           {pages_optional, choice_option("--format", {"csv", "xlsx"}, "csv"), output}, run_excel,
           Tool::Memory::InputSized),
      tool(
          "merge", Arity::OneOrMore, {output},
          [](const ParsedCommand& c) { return merge_pdfs(as_paths(c.inputs), c.output); },
          Tool::Memory::InputSized),
      tool("extract", Arity::One, {pages_required, output}, select, Tool::Memory::InputSized),
      tool("split", Arity::One, {pages_required, output}, select, Tool::Memory::InputSized),
      tool(
          "delete", Arity::One, {pages_required, output},
          [](const ParsedCommand& c) { return delete_pages(c.input, c.output, c.pages); },
          Tool::Memory::InputSized),
      tool(
          "rotate", Arity::One, {pages_optional, integer_option("--degrees", "90"), output},
          [](const ParsedCommand& c) {
            return rotate_pages(c.input, c.output, c.pages, c.degrees);
          },
          Tool::Memory::InputSized),
      tool(
          "compress", Arity::One, {output},
          [](const ParsedCommand& c) { return compress_pdf(c.input, c.output); },
          Tool::Memory::InputSized),
      tool("info", Arity::One, {}, [](const ParsedCommand& c) { return pdf_info(c.input); }),
      tool(
          "pdf-to-images", Arity::One,
          {pages_optional, choice_option("--format", {"png", "jpg", "jpeg"}, "png"), output_dir},
          [](const ParsedCommand& c) {
            return pdf_to_images(c.input, c.output_dir, c.pages, c.format);
          },
          Tool::Memory::Large),
      tool(
          "images-to-pdf", Arity::OneOrMore, {output},
          [](const ParsedCommand& c) { return images_to_pdf(as_paths(c.inputs), c.output); },
          Tool::Memory::Large),
      tool("ocr-status", Arity::None, {}, [](const ParsedCommand&) { return ocr_status(); }),
      tool("ocr-profiles", Arity::None, {},
           [](const ParsedCommand&) { return list_ocr_profiles(); }),
      tool("ocr-runtime", Arity::None, {},
           [](const ParsedCommand&) { return ocr_runtime_status(); }),
      tool("ocr-runtime-install", Arity::None, {text_option("--url")},
           [](const ParsedCommand& c) { return install_ocr_runtime(c.url); }),
      tool("ocr-install", Arity::None, {text_option("--language", false, PROFILE_DEFAULT)},
           [](const ParsedCommand& c) { return install_ocr_placeholder(c.language); }),
      tool("ocr-download", Arity::None, {text_option("--profile", false, PROFILE_DEFAULT)},
           [](const ParsedCommand& c) { return download_ocr_model(c.profile); }),
      tool("ocr-verify", Arity::None, {text_option("--profile", false, PROFILE_DEFAULT)},
           [](const ParsedCommand& c) { return verify_ocr_model(c.profile); }),
      tool("ocr-remove", Arity::None, {text_option("--language", false, PROFILE_DEFAULT)},
           [](const ParsedCommand& c) { return remove_ocr_model(c.language); }),
      tool("ocr-run", Arity::One,
           {text_option("--pages", false, "1"), text_option("--profile", false, PROFILE_DEFAULT),
            output_dir},
           [](const ParsedCommand& c) {
             return run_ocr(c.input, c.output_dir, c.pages, c.profile);
           }),
  };
}

void write_stdout(const std::string& text) {
  // Writes by length, so a zero byte in the text does not cut it short, and flushes so that the
  // whole answer has been handed over before main returns its status.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

const std::vector<Tool>& tool_table() {
  // Built on the first call and never changed afterwards, which keeps the row pointers given out
  // by find_tool valid for the rest of the run.
  static const std::vector<Tool> table = make_tool_table();
  return table;
}

const Tool* find_tool(std::string_view name) {
  for (const Tool& tool : tool_table()) {
    if (tool.command.name == name) return &tool;
  }
  return nullptr;
}

bool is_tool_name(std::string_view word) { return find_tool(word) != nullptr; }

ToolResult run_tool(const ParsedCommand& command) {
  if (const Tool* tool = find_tool(command.tool)) return tool->run(command);
  // Not reached from main, because the parser accepts only names from this same table; it guards
  // commands filled in by other callers.
  throw ConversionError("Unknown tool: " + command.tool);
}

bool wants_large_pages(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  // `serve` has no row in the table, so it needs its own test before the lookup, which would
  // answer false for it.
  if (argv.size() == 1 && argv[0] == "serve") return true;
  const Tool* tool = find_tool(argv[0]);
  if (tool == nullptr || tool->memory == Tool::Memory::Small) return false;
  if (tool->memory == Tool::Memory::Large) return true;
  constexpr std::uintmax_t LARGE_INPUT = 8u << 20;
  std::uintmax_t bytes = 0;
  // Looks at every word after the tool name without telling inputs from flags or values; a word
  // that names no file gives an error and adds nothing. For `merge a.pdf b.pdf --output c.pdf`
  // with inputs of 5 and 4 MiB, the sum is 9 MiB after the second word, so the loop ends there and
  // the answer is true.
  for (std::size_t i = 1; i < argv.size() && bytes < LARGE_INPUT; ++i) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(argv[i], error);
    // On failure file_size returns the largest uintmax_t value, so adding it unchecked would make
    // a mere flag look like a huge input or wrap the sum.
    if (!error) bytes += size;
  }
  return bytes >= LARGE_INPUT;
}

int main(const std::vector<std::string>& argv) {
  // Must come before the tool-name test: `serve` is not a tool name, and the next line would send
  // it to the converter. With further words after it, that is where it does go.
  if (argv.size() == 1 && argv[0] == "serve") return serve();
  // A leading option such as `-h` is no tool name either, so it gets the converter's own help
  // handling. An empty list skips this line and ends in the parser's usage error about the missing
  // tool.
  if (!argv.empty() && !is_tool_name(argv[0])) return pdf_excel_local::main(argv);

  const auto parsed = build_parser().parse(argv, {std::cout, std::cerr});
  // Help and usage errors have already been written by the parser, so only their exit status is
  // left to pass on.
  if (const auto* end = std::get_if<args::ParseEnd>(&parsed)) return end->status;
  try {
    const ToolResult result = run_tool(std::get<ParsedCommand>(parsed));
    write_stdout(to_json_line(result.to_json()) + "\n");
    return 0;
  } catch (const ConversionError& refusal) {
    // The refusal goes to stdout as plain text instead of JSON, so a caller tells the two apart by
    // the status, 2 against 0.
    write_stdout(std::string(refusal.what()) + "\n");
    return 2;
  }
}

}  // namespace vx
