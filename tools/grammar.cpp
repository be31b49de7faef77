#include "tools/grammar.h"

#include <charconv>
#include <limits>

#include "base/text.h"

namespace vx {

namespace {

using args::Arity;
using args::Command;
using args::Option;

Option text(const std::string& flag, bool required = false,
            std::optional<std::string> fallback = std::nullopt) {
  std::string dest = flag.substr(2);
  for (char& c : dest) c = c == '-' ? '_' : c;
  return Option{flag, dest, required, std::move(fallback), {}, false, {}};
}

Option choice(const std::string& flag, std::vector<std::string> choices, std::string fallback) {
  Option option = text(flag, false, std::move(fallback));
  option.choices = std::move(choices);
  return option;
}

Option integer(const std::string& flag, std::string fallback) {
  Option option = text(flag, false, std::move(fallback));
  option.integer = true;
  return option;
}

Command command(const std::string& name, Arity arity, std::vector<Option> options) {
  const std::string positional =
      arity == Arity::One ? "input" : (arity == Arity::OneOrMore ? "inputs" : "");
  return Command{name, "", positional, arity, "", std::move(options)};
}

const char* const PROFILE_DEFAULT = "rapidocr-english";

std::vector<Command> command_table() {
  const Option output = text("--output", true);
  const Option pages_required = text("--pages", true);
  const Option pages_optional = text("--pages");
  return {
      command("excel", Arity::One,
              {pages_optional, choice("--format", {"csv", "xlsx"}, "csv"), output}),
      command("merge", Arity::OneOrMore, {output}),
      command("extract", Arity::One, {pages_required, output}),
      command("split", Arity::One, {pages_required, output}),
      command("delete", Arity::One, {pages_required, output}),
      command("rotate", Arity::One, {pages_optional, integer("--degrees", "90"), output}),
      command("compress", Arity::One, {output}),
      command("info", Arity::One, {}),
      command("pdf-to-images", Arity::One,
              {pages_optional, choice("--format", {"png", "jpg", "jpeg"}, "png"),
               text("--output-dir", true)}),
      command("images-to-pdf", Arity::OneOrMore, {output}),
      command("ocr-status", Arity::None, {}),
      command("ocr-profiles", Arity::None, {}),
      command("ocr-runtime", Arity::None, {}),
      command("ocr-runtime-install", Arity::None, {text("--url")}),
      command("ocr-install", Arity::None, {text("--language", false, PROFILE_DEFAULT)}),
      command("ocr-download", Arity::None, {text("--profile", false, PROFILE_DEFAULT)}),
      command("ocr-verify", Arity::None, {text("--profile", false, PROFILE_DEFAULT)}),
      command("ocr-remove", Arity::None, {text("--language", false, PROFILE_DEFAULT)}),
      command("ocr-run", Arity::One,
              {text("--pages", false, "1"), text("--profile", false, PROFILE_DEFAULT),
               text("--output-dir", true)}),
  };
}

std::string tool_list(const std::vector<Command>& commands) {
  std::string list = "{";
  for (std::size_t i = 0; i < commands.size(); ++i) list += (i ? "," : "") + commands[i].name;
  return list + "}";
}

std::string top_usage(const std::vector<Command>& commands) {
  return std::string("usage: ") + ENGINE_PROGRAM + " [-h] " + tool_list(commands) + " ...";
}

std::string top_help(const std::vector<Command>& commands) {
  std::string text = top_usage(commands) + "\n\nRun local PDF tools\n\npositional arguments:\n  " +
                     tool_list(commands) + "\n\noptions:\n  -h, --help            show this help " +
                     "message and exit\n";
  return text;
}

std::int64_t saturating_integer(const std::string& text) {
  const std::string_view trimmed = trim_white_space(text);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  std::int64_t value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    value = std::numeric_limits<std::int64_t>::max();
  }
  return negative ? -value : value;
}

}  // namespace

Parser build_parser() {
  Parser parser;
  parser.commands_ = command_table();
  return parser;
}

std::variant<ParsedCommand, args::ParseEnd> Parser::parse(const std::vector<std::string>& words,
                                                          const args::Streams& streams) const {
  const std::string usage = top_usage(commands_);
  std::size_t index = 0;
  for (; index < words.size(); ++index) {
    const std::string& word = words[index];
    if (word == "-h" || word == "--help" || (word.size() > 2 && std::string("--help").rfind(word, 0) == 0)) {
      streams.out << top_help(commands_);
      streams.out.flush();
      return args::ParseEnd{0};
    }
    if (word.size() > 1 && word[0] == '-' && !args::is_negative_number(word)) {
      return args::usage_error(usage, ENGINE_PROGRAM, "unrecognized arguments: " + word,
                               streams.err);
    }
    break;
  }
  if (index == words.size()) {
    return args::usage_error(usage, ENGINE_PROGRAM, "the following arguments are required: tool",
                             streams.err);
  }
  const std::string& name = words[index];
  const Command* chosen = nullptr;
  for (const Command& candidate : commands_) {
    if (candidate.name == name) chosen = &candidate;
  }
  if (chosen == nullptr) {
    return args::usage_error(usage, ENGINE_PROGRAM,
                             "argument tool: invalid choice: '" + name + "' (choose from " +
                                 tool_list(commands_) + ")",
                             streams.err);
  }
  const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                      words.end());
  auto outcome =
      args::parse_command(*chosen, rest, std::string(ENGINE_PROGRAM) + " " + name, streams);
  if (auto* end = std::get_if<args::ParseEnd>(&outcome)) return *end;
  auto& values = std::get<args::Values>(outcome);

  ParsedCommand parsed;
  parsed.tool = name;
  if (chosen->arity == Arity::One) parsed.input = values.positionals.front();
  if (chosen->arity == Arity::OneOrMore) parsed.inputs = values.positionals;
  const auto take = [&](const char* key) -> std::optional<std::string> {
    const auto found = values.options.find(key);
    if (found == values.options.end()) return std::nullopt;
    return found->second;
  };
  parsed.output = take("output").value_or("");
  parsed.output_dir = take("output_dir").value_or("");
  parsed.pages = take("pages");
  parsed.format = take("format").value_or("");
  if (const auto degrees = take("degrees")) parsed.degrees = saturating_integer(*degrees);
  parsed.url = take("url");
  parsed.language = take("language").value_or("");
  parsed.profile = take("profile").value_or("");
  return parsed;
}

}  // namespace vx
