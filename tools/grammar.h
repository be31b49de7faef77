// The engine's command grammar: the parser over the tool table
// (tools/engine.cpp), and the builders of that table's arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/args.h"

namespace vx {

// A command line the grammar accepted. Each sub-command fills only its own
// arguments; defaults are filled in, and `pages` and `url` stay absent when
// not given and without a default.
struct ParsedCommand {
  std::string tool;
  std::string input;
  std::vector<std::string> inputs;
  std::string output;
  std::string output_dir;
  std::optional<std::string> pages;
  std::string format;
  // Any integer passes the grammar; values beyond 64 bits saturate, which
  // keeps them outside the angles the tool accepts.
  std::int64_t degrees = 90;
  std::optional<std::string> url;
  std::string language;
  std::string profile;
};

// The program name shown in usage and help texts.
inline constexpr const char* ENGINE_PROGRAM = "vorlix-engine";

// Builders of the options in the tool table. The value lands under the
// flag's name without its dashes, "-" turned into "_" ("--output-dir" ->
// output_dir).
args::Option text_option(const std::string& flag, bool required = false,
                         std::optional<std::string> fallback = std::nullopt);
args::Option choice_option(const std::string& flag, std::vector<std::string> choices,
                           std::string fallback);
args::Option integer_option(const std::string& flag, std::string fallback);

// A sub-command taking no, one ("input") or several ("inputs") positional
// words, and the given options.
args::Command tool_command(const std::string& name, args::Arity arity,
                           std::vector<args::Option> options);

class Parser {
 public:
  // Parses a whole argument list (tool name first). Help goes to
  // streams.out, usage errors to streams.err.
  std::variant<ParsedCommand, args::ParseEnd> parse(const std::vector<std::string>& words,
                                                    const args::Streams& streams) const;

  // The sub-commands in the tool table's order.
  const std::vector<args::Command>& commands() const { return commands_; }

 private:
  friend Parser build_parser();
  std::vector<args::Command> commands_;
};

// A new parser over the tool table; it keeps nothing from one parse to the
// next.
Parser build_parser();

}  // namespace vx
