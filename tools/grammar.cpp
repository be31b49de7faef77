/*
 * Builds the options and sub-commands of the tool table, and parses an argument list against them.
 * Parser::parse handles the first word itself, leaves the rest to args::parse_command, and copies
 * the resulting values by key into a ParsedCommand. Those keys come from the flag names through
 * text_option, so a renamed flag also needs its key changed in parse.
 */
#include "tools/grammar.h"

#include "base/integer.h"
#include "tools/engine.h"

namespace vx {

using args::Arity;
using args::Command;
using args::Option;

Option text_option(const std::string& flag, bool required, std::optional<std::string> fallback) {
  // Drops the two leading dashes, so `flag` must begin with them; a flag shorter than two
  // characters makes substr throw.
  std::string dest = flag.substr(2);
  for (char& c : dest) c = c == '-' ? '_' : c;
  return Option{flag, dest, required, std::move(fallback), {}, false, {}};
}

Option choice_option(const std::string& flag, std::vector<std::string> choices,
                     std::string fallback) {
  // Never required, because the fallback supplies a value when the flag is not given.
  // integer_option does the same.
  Option option = text_option(flag, false, std::move(fallback));
  option.choices = std::move(choices);
  return option;
}

Option integer_option(const std::string& flag, std::string fallback) {
  Option option = text_option(flag, false, std::move(fallback));
  option.integer = true;
  return option;
}

Command tool_command(const std::string& name, Arity arity, std::vector<Option> options) {
  const std::string positional =
      arity == Arity::One ? "input" : (arity == Arity::OneOrMore ? "inputs" : "");
  return Command{name, "", positional, arity, "", std::move(options)};
}

namespace {

std::string tool_list(const std::vector<Command>& commands) {
  std::string list = "{";
  // The comma goes before every name but the first, giving `{excel,merge,extract,...}`, and an
  // empty list gives `{}`.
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

}  // namespace

Parser build_parser() {
  Parser parser;
  // Copies just the grammar half of each row; the parser never sees the function or the memory
  // class, and run_tool looks the row up again by name.
  for (const Tool& tool : tool_table()) parser.commands_.push_back(tool.command);
  return parser;
}

std::variant<ParsedCommand, args::ParseEnd> Parser::parse(const std::vector<std::string>& words,
                                                          const args::Streams& streams) const {
  const std::string usage = top_usage(commands_);
  std::size_t index = 0;
  // Each path through the body returns or breaks, so the first word alone is judged here. Options
  // after the tool name belong to that tool's own grammar.
  for (; index < words.size(); ++index) {
    const std::string& word = words[index];
    // Accepts shortened forms of --help: `--h` and `--hel` are prefixes of it and match. The
    // length test keeps a bare `--` out, which would otherwise count as a prefix too.
    if (word == "-h" || word == "--help" ||
        (word.size() > 2 && std::string("--help").rfind(word, 0) == 0)) {
      streams.out << top_help(commands_);
      streams.out.flush();
      return args::ParseEnd{0};
    }
    // A lone `-` or a negative number such as `-5` is not treated as an option; it goes on as a
    // tool name and is refused below as an invalid choice.
    if (word.size() > 1 && word[0] == '-' && !args::is_negative_number(word)) {
      return args::usage_error(usage, ENGINE_PROGRAM, "unrecognized arguments: " + word,
                               streams.err);
    }
    break;
  }
  // True only for an empty list, since the loop otherwise stops at index 0.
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
    return args::usage_error(
        usage, ENGINE_PROGRAM,
        "argument tool: invalid choice: '" + name + "' (choose from " + tool_list(commands_) + ")",
        streams.err);
  }
  const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                      words.end());
  // The program name passed on includes the tool, as in `vorlix-engine merge`, so messages can
  // name the sub-command.
  auto outcome =
      args::parse_command(*chosen, rest, std::string(ENGINE_PROGRAM) + " " + name, streams);
  if (auto* end = std::get_if<args::ParseEnd>(&outcome)) return *end;
  auto& values = std::get<args::Values>(outcome);

  ParsedCommand parsed;
  parsed.tool = name;
  // front() needs at least one element, so this relies on parse_command having refused a command
  // line without its input word.
  if (chosen->arity == Arity::One) parsed.input = values.positionals.front();
  if (chosen->arity == Arity::OneOrMore) parsed.inputs = values.positionals;
  // Gives nothing for an option the chosen tool does not have, so the same list of reads below
  // serves every tool and leaves foreign fields empty.
  const auto take = [&](const char* key) -> std::optional<std::string> {
    const auto found = values.options.find(key);
    if (found == values.options.end()) return std::nullopt;
    return found->second;
  };
  parsed.output = take("output").value_or("");
  parsed.output_dir = take("output_dir").value_or("");
  parsed.pages = take("pages");
  parsed.format = take("format").value_or("");
  // Tools without --degrees skip this and keep the field's initial 90.
  if (const auto degrees = take("degrees")) {
    // The grammar has accepted the value as a whole number.
    parsed.degrees = parse_whole_number(*degrees).value_or(WholeNumber{}).value;
  }
  parsed.url = take("url");
  parsed.language = take("language").value_or("");
  parsed.profile = take("profile").value_or("");
  return parsed;
}

}  // namespace vx
