/*
 * Checks the command line grammar and the tool table behind it. Word lists go through the real
 * parser with its two output streams captured, and come back either as a parsed command or as an
 * exit status with its message. The small helpers each insist on one of these outcomes, so a test
 * states only the words and the expected fields or status. The later tests walk the tool table
 * itself and tie parser names, lookup and dispatch together.
 */
#include "tools/grammar.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "base/files.h"
#include "tests/support/test_support.h"
#include "tools/engine.h"
#include "tools/ocr_models.h"

namespace vx {
namespace {

struct Parse {
  // Either the command, or the end of the parse with its exit status when there is nothing to run.
  std::variant<ParsedCommand, args::ParseEnd> outcome;
  std::string out, err;
};

Parse parse(const std::vector<std::string>& words) {
  std::ostringstream out, err;
  Parse result{build_parser().parse(words, {out, err}), "", ""};
  // Read only after the parse is over, when the streams hold everything it wrote.
  result.out = out.str();
  result.err = err.str();
  return result;
}

// Gives the exit status of a parse that ends early, and checks on the way that the usage text went
// to the right stream. Any status other than 2 is held to the rules for help.
int status_of(const std::vector<std::string>& words) {
  const Parse p = parse(words);
  if (const auto* end = std::get_if<args::ParseEnd>(&p.outcome)) {
    // A usage error writes only on standard error; help only on standard output.
    if (end->status == 2) {
      EXPECT_EQ(p.out, "");
      EXPECT_NE(p.err.find("usage:"), std::string::npos);
    } else {
      EXPECT_EQ(p.err, "");
      EXPECT_NE(p.out.find("usage:"), std::string::npos);
    }
    return end->status;
  }
  // The words gave a command. No expected status is -1, so a case that parses by mistake fails.
  return -1;
}

ParsedCommand parsed(const std::vector<std::string>& words) {
  const Parse p = parse(words);
  EXPECT_TRUE(std::holds_alternative<ParsedCommand>(p.outcome)) << p.err;
  // EXPECT does not stop the test, so an empty command is returned after a failure; std::get on
  // the wrong alternative would throw and hide the parser's message.
  return std::holds_alternative<ParsedCommand>(p.outcome) ? std::get<ParsedCommand>(p.outcome)
                                                          : ParsedCommand{};
}

// Words are judged from left to right, and the first one that ends the parse decides: "--help
// --bogus" gives 0, while "--degrees x --help" gives 2. Names and choices are case sensitive. The
// inputs of merge have to stand together, so a second file after --output is refused. "-5.pdf" is
// refused as an option, although the plain number "-7" is accepted as an input further down.
TEST(Grammar, EndsOfParse) {
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{}, 2},
      {{"serve"}, 2},
      {{"Info", "a.pdf"}, 2},
      {{"--pages", "1", "info", "a.pdf"}, 2},
      {{"-h"}, 0},
      {{"--help"}, 0},
      {{"info", "--help"}, 0},
      {{"info", "-h", "a.pdf", "b.pdf"}, 0},
      {{"extract", "--help", "--bogus"}, 0},
      {{"info"}, 2},
      {{"info", "a.pdf", "b.pdf"}, 2},
      {{"info", "a.pdf", "--pages", "1"}, 2},
      {{"extract", "a.pdf", "--output", "b.pdf"}, 2},
      {{"split", "a.pdf", "--output", "b.pdf"}, 2},
      {{"delete", "a.pdf", "--output", "b.pdf"}, 2},
      {{"rotate", "a.pdf"}, 2},
      {{"rotate", "a.pdf", "--output", "b.pdf", "--degrees", "ninety"}, 2},
      {{"rotate", "a.pdf", "--output", "b.pdf", "--degrees", "1.5"}, 2},
      {{"rotate", "a.pdf", "--output", "b.pdf", "--degrees"}, 2},
      {{"rotate", "a.pdf", "--output", "b.pdf", "--degrees", "x", "--help"}, 2},
      {{"pdf-to-images", "a.pdf", "--output-dir", "o", "--format", "PNG"}, 2},
      {{"excel", "a.pdf", "--output", "o.csv", "--format", "XLSX"}, 2},
      {{"merge", "a.pdf", "--output", "o.pdf", "b.pdf"}, 2},
      {{"merge", "--output", "o.pdf"}, 2},
      {{"ocr-status", "extra"}, 2},
      {{"ocr-status", "--pages", "1"}, 2},
      {{"info", "-5.pdf"}, 2},
  };
  for (const auto& [words, status] : cases) {
    // Joined only for the failure message, since the loop would otherwise not tell which row
    // failed.
    std::string joined;
    for (const auto& w : words) joined += w + " ";
    EXPECT_EQ(status_of(words), status) << joined;
  }
}

TEST(Grammar, DefaultsAndValues) {
  const ParsedCommand rotate = parsed({"rotate", "in.pdf", "--output", "out.pdf"});
  EXPECT_EQ(rotate.tool, "rotate");
  EXPECT_EQ(rotate.input, "in.pdf");
  EXPECT_EQ(rotate.output, "out.pdf");
  EXPECT_EQ(rotate.degrees, 90);
  EXPECT_FALSE(rotate.pages.has_value());

  // The "-90" after --degrees is a value and not an option, and "--output=o.pdf" is the same as
  // two separate words.
  const ParsedCommand negative = parsed({"rotate", "--degrees", "-90", "in.pdf", "--output=o.pdf"});
  EXPECT_EQ(negative.degrees, -90);
  EXPECT_EQ(negative.output, "o.pdf");

  EXPECT_EQ(parsed({"rotate", "a.pdf", "--output", "b", "--degrees", "45"}).degrees, 45);
  // The number fits no integer type but is still a usable parse. What must not happen is a silent
  // fall back to the default of 90, which would turn the pages.
  EXPECT_NE(
      parsed({"rotate", "a.pdf", "--output", "b", "--degrees", "99999999999999999999999"}).degrees,
      90);

  const ParsedCommand ocr = parsed({"ocr-run", "scan.pdf", "--output-dir", "out"});
  // Without --pages this command gets page "1", whereas rotate and excel leave the field unset.
  EXPECT_EQ(ocr.pages, "1");
  EXPECT_EQ(ocr.profile, "rapidocr-english");
  EXPECT_EQ(ocr.output_dir, "out");

  EXPECT_EQ(parsed({"ocr-install"}).language, "rapidocr-english");
  EXPECT_EQ(parsed({"ocr-remove", "--language", "latin"}).language, "latin");
  EXPECT_EQ(parsed({"ocr-download"}).profile, "rapidocr-english");
  EXPECT_FALSE(parsed({"ocr-runtime-install"}).url.has_value());
  EXPECT_EQ(parsed({"ocr-runtime-install", "--url", "https://x/y.zip"}).url, "https://x/y.zip");

  // --out fills the same field as --output, and for pdf-to-images below --output fills output_dir.
  // Options may also come before the input.
  const ParsedCommand excel = parsed({"excel", "--out", "t.csv", "a.pdf"});
  EXPECT_EQ(excel.format, "csv");
  EXPECT_EQ(excel.output, "t.csv");
  EXPECT_FALSE(excel.pages.has_value());

  const ParsedCommand images = parsed({"pdf-to-images", "a.pdf", "--output", "dir"});
  EXPECT_EQ(images.output_dir, "dir");
  EXPECT_EQ(images.format, "png");

  // When an option is repeated the last value wins, in whichever of the two forms it is written.
  const ParsedCommand twice =
      parsed({"extract", "a.pdf", "--pages", "1", "--output", "b.pdf", "--pages=2-4"});
  EXPECT_EQ(twice.pages, "2-4");
  // An empty value is kept as given and is not the same as leaving the option out.
  EXPECT_EQ(parsed({"extract", "a.pdf", "--pages", "", "--output", "b.pdf"}).pages, "");

  const ParsedCommand merge = parsed({"merge", "a.pdf", "b.pdf", "a.pdf", "--output", "m.pdf"});
  // Order and repeats are kept: a.pdf is merged twice. A single input also passes the grammar.
  EXPECT_EQ(merge.inputs, (std::vector<std::string>{"a.pdf", "b.pdf", "a.pdf"}));
  EXPECT_EQ(parsed({"merge", "--output", "m.pdf", "a.pdf", "b.pdf"}).inputs.size(), 2u);
  EXPECT_EQ(parsed({"merge", "only.pdf", "--output", "m.pdf"}).inputs.size(), 1u);
}

TEST(Grammar, OptionShapedValuesAndNegativeNumbers) {
  EXPECT_EQ(parsed({"info", "-7"}).input, "-7");
  // "--output" looks like an option, so --pages does not swallow it and is left without a value.
  // "-3" below looks like a number and is taken; the grammar does not judge whether it is a
  // sensible page.
  EXPECT_EQ(status_of({"extract", "a.pdf", "--pages", "--output", "b.pdf"}), 2);
  EXPECT_EQ(parsed({"extract", "a.pdf", "--pages", "-3", "--output", "b.pdf"}).pages, "-3");
}

// Each row of the tool table parses from its own arguments and leads back to
// itself, so a name cannot be known to the parser and unknown to dispatch.
TEST(ToolTable, EveryToolParsesAndDispatches) {
  // insert reports whether the name was new, which catches two rows with the same name.
  std::set<std::string> names;
  for (const Tool& tool : tool_table()) {
    const std::string& name = tool.command.name;
    SCOPED_TRACE(name);
    EXPECT_TRUE(names.insert(name).second) << "named twice";
    EXPECT_NE(tool.run, nullptr);
    EXPECT_TRUE(is_tool_name(name));
    std::vector<std::string> words{name};
    if (tool.command.arity != args::Arity::None) words.push_back("in.pdf");
    for (const args::Option& option : tool.command.options) {
      // Only the required options are given, so the row has to parse from the least it claims to
      // need. "x" has to suit each of them: a required number or choice would need another value
      // here.
      if (option.required) words.insert(words.end(), {option.flag, "x"});
    }
    EXPECT_EQ(parsed(words).tool, name);
    // Compares addresses: the lookup has to return the row itself, not merely one of the same
    // name.
    EXPECT_EQ(find_tool(name), &tool);
  }
  // Has to be changed together with the table when a tool is added or removed.
  EXPECT_EQ(names.size(), 19u);
  for (const char* other : {"serve", "in.pdf", "Info", ""}) EXPECT_FALSE(is_tool_name(other));
}

TEST(ToolTable, RunToolCallsTheNamedFunction) {
  // The direct call and the dispatched one have to give the same JSON, which shows that the row is
  // wired to the right function.
  EXPECT_EQ(run_tool(parsed({"ocr-profiles"})).to_json(), list_ocr_profiles().to_json());
  ParsedCommand unknown;
  // The parser would never produce this command, so it is built by hand to reach the refusal in
  // dispatch.
  unknown.tool = "serve";
  EXPECT_THROW(run_tool(unknown), ConversionError);
}

// Large pages cost a restart of the process: only commands that touch a lot
// of memory ask for them.
TEST(ToolTable, LargePagesOnlyForCommandsWithLargeWorkingSets) {
  const test::TempDir dir;
  const std::string small = (dir / "small.pdf").string();
  const std::string large = (dir / "large.pdf").string();
  write_file(small, std::string(1000, 'x'));
  // Nine MiB of filler against 1000 bytes. Neither is a PDF, so the answer has to come from the
  // command and the file size, not from the content. The test fixes the threshold no closer than
  // between these two sizes.
  write_file(large, std::string(9u << 20, 'x'));
  const struct {
    std::vector<std::string> argv;
    bool wanted;
  } cases[] = {
      {{"serve"}, true},
      {{"pdf-to-images", small, "--output-dir", "out"}, true},
      {{"images-to-pdf", "a.png", "--output", "b.pdf"}, true},
      {{"info", large}, false},
      {{"ocr-status"}, false},
      {{"compress", small, "--output", "out.pdf"}, false},
      {{"compress", large, "--output", "out.pdf"}, true},
      {{"merge", small, small, "--output", "out.pdf"}, false},
      {{"merge", small, large, "--output", "out.pdf"}, true},
      {{"rotate", "missing.pdf", "--output", "out.pdf"}, false},
      {{large, "--output", "out.csv"}, false},  // the table converter's own command
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& word : c.argv) line += word + " ";
    // The rows show three kinds of answer: serve and the image commands say yes whatever the size,
    // info says no even for a large file, and compress and merge follow their inputs, where one
    // large file is enough. A file that does not exist counts as no and raises nothing.
    EXPECT_EQ(wants_large_pages(c.argv), c.wanted) << line;
  }
}

}  // namespace
}  // namespace vx
