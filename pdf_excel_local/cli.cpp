/*
 * Runs one PDF table conversion from command-line arguments: the grammar built here drives the
 * parser, the parsed values go to convert, and the outcome becomes a line of text and an exit
 * status.
 */
#include <cstdio>
#include <iostream>

#include "base/args.h"
#include "base/paths.h"
#include "pdf_excel_local/convert.h"

namespace pdf_excel_local {

namespace {

const char* const PROGRAM = "vorlix-engine";

}  // namespace

vx::args::Command build_parser() {
  vx::args::Command command;
  command.name = PROGRAM;
  command.description = "Convert local text-based PDF tables to CSV/XLSX";
  command.positional = "input";
  command.arity = vx::args::Arity::One;
  command.options = {
      {"--pages", "pages", false, std::nullopt, {}, false, "Page range such as 1-5 or 1,3,5"},
      {"--format", "format", false, "csv", {"csv", "xlsx"}, false, ""},
      {"--output", "output", true, std::nullopt, {}, false, ""},
  };
  return command;
}

int main(const std::vector<std::string>& argv) {
  const auto parsed =
      vx::args::parse_command(build_parser(), argv, PROGRAM, {std::cout, std::cerr});
  // Parsing yields either a finished status or the values, so std::get below holds only once this
  // case has returned.
  if (const auto* end = std::get_if<vx::args::ParseEnd>(&parsed)) return end->status;
  const auto& values = std::get<vx::args::Values>(parsed);
  // Looked up with find because --pages may be absent, which convert receives as nullopt and takes
  // as every page; output is required and format has a default, so at() serves for those.
  const auto pages = values.options.find("pages");
  const fs::path output = values.options.at("output");
  try {
    const ConversionResult result = convert(
        values.positionals.at(0), output,
        pages == values.options.end() ? std::nullopt : std::optional<std::string>(pages->second),
        values.options.at("format"));
    std::cout << "Converted " << result.rows.size() << " rows from " << result.pages_seen
              << " page(s), " << result.tables_seen << " table(s) detected -> "
              << vx::path_text(output) << "\n";
    std::cout.flush();
    return 0;
  } catch (const ConversionError& refusal) {
    // The summary is printed only after convert returns, so a refusal leaves just its message, on
    // standard error.
    std::cerr << refusal.what() << "\n";
    std::cerr.flush();
    return 2;
  }
}

}  // namespace pdf_excel_local
