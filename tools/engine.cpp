#include "tools/engine.h"

#include <cstdio>
#include <iostream>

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

bool is_tool_name(std::string_view word) {
  for (const std::string_view name : TOOL_NAMES) {
    if (name == word) return true;
  }
  return false;
}

namespace {

std::vector<fs::path> as_paths(const std::vector<std::string>& words) {
  return {words.begin(), words.end()};
}

ToolResult run_excel(const ParsedCommand& c) {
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

struct Branch {
  std::string_view tool;
  ToolResult (*run)(const ParsedCommand&);
};

// Tested in this order; `split` and `extract` are the same operation.
const Branch DISPATCH[] = {
    {"excel", run_excel},
    {"merge", [](const ParsedCommand& c) { return merge_pdfs(as_paths(c.inputs), c.output); }},
    {"split", [](const ParsedCommand& c) { return select_pages(c.input, c.output, c.pages); }},
    {"extract", [](const ParsedCommand& c) { return select_pages(c.input, c.output, c.pages); }},
    {"delete", [](const ParsedCommand& c) { return delete_pages(c.input, c.output, c.pages); }},
    {"rotate",
     [](const ParsedCommand& c) { return rotate_pages(c.input, c.output, c.pages, c.degrees); }},
    {"compress", [](const ParsedCommand& c) { return compress_pdf(c.input, c.output); }},
    {"info", [](const ParsedCommand& c) { return pdf_info(c.input); }},
    {"pdf-to-images",
     [](const ParsedCommand& c) {
       return pdf_to_images(c.input, c.output_dir, c.pages, c.format);
     }},
    {"images-to-pdf",
     [](const ParsedCommand& c) { return images_to_pdf(as_paths(c.inputs), c.output); }},
    {"ocr-status", [](const ParsedCommand&) { return ocr_status(); }},
    {"ocr-profiles", [](const ParsedCommand&) { return list_ocr_profiles(); }},
    {"ocr-runtime", [](const ParsedCommand&) { return ocr_runtime_status(); }},
    {"ocr-runtime-install", [](const ParsedCommand& c) { return install_ocr_runtime(c.url); }},
    {"ocr-install", [](const ParsedCommand& c) { return install_ocr_placeholder(c.language); }},
    {"ocr-download", [](const ParsedCommand& c) { return download_ocr_model(c.profile); }},
    {"ocr-verify", [](const ParsedCommand& c) { return verify_ocr_model(c.profile); }},
    {"ocr-remove", [](const ParsedCommand& c) { return remove_ocr_model(c.language); }},
    {"ocr-run",
     [](const ParsedCommand& c) { return run_ocr(c.input, c.output_dir, c.pages, c.profile); }},
};

void write_stdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

ToolResult run_tool(const ParsedCommand& command) {
  for (const Branch& branch : DISPATCH) {
    if (branch.tool == command.tool) return branch.run(command);
  }
  throw ConversionError("Unknown tool: " + command.tool);
}

int main(const std::vector<std::string>& argv) {
  if (argv.size() == 1 && argv[0] == "serve") return serve();
  if (!argv.empty() && !is_tool_name(argv[0])) return pdf_excel_local::main(argv);

  const auto parsed = build_parser().parse(argv, {std::cout, std::cerr});
  if (const auto* end = std::get_if<args::ParseEnd>(&parsed)) return end->status;
  try {
    const ToolResult result = run_tool(std::get<ParsedCommand>(parsed));
    write_stdout(to_json_line(result.to_json()) + "\n");
    return 0;
  } catch (const ConversionError& refusal) {
    write_stdout(std::string(refusal.what()) + "\n");
    return 2;
  }
}

}  // namespace vx
