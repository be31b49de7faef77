// A small command-line parser driven by tables of options.
//
// Rules: an option's value is the next word or follows "=" (--pages=1-3);
// options may stand anywhere among the positional words; an option given
// twice keeps its last value; a long option may be shortened to any prefix
// that names only one option; a word shaped like a negative number (-90) is
// a value, never an option; "--" ends the options. A help request (-h,
// --help) ends the parse the moment it is reached. The parser never ends
// the process: it writes its text and returns a status to its caller.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace vx::args {

struct Option {
  std::string flag;  // "--output-dir"
  std::string dest;  // "output_dir"
  bool required = false;
  std::optional<std::string> default_value;  // filled in when the option is absent
  std::vector<std::string> choices;          // empty: any value
  bool integer = false;                      // the value must be a whole number
  std::string help;
};

enum class Arity { None, One, OneOrMore };

struct Command {
  std::string name;         // sub-command name, or the program's name at top level
  std::string description;  // shown by help
  std::string positional;   // "input", "inputs"
  Arity arity = Arity::None;
  std::string positional_help;
  std::vector<Option> options;
};

// Values of one successful parse. Options appear under their dest with
// their default filled in; options without a value or default are absent.
struct Values {
  std::map<std::string, std::string> options;
  std::vector<std::string> positionals;
};

// The parse ended without values: 0 after help, 2 after a usage error.
struct ParseEnd {
  int status = 2;
};

using Outcome = std::variant<Values, ParseEnd>;

// Where a parse writes: help on `out`, usage errors on `err`.
struct Streams {
  std::ostream& out;
  std::ostream& err;
};

// Parses `words` against one command. `prog` names the command in usage
// lines ("engine rotate").
Outcome parse_command(const Command& command, const std::vector<std::string>& words,
                      const std::string& prog, const Streams& streams);

// Usage line and help text of one command.
std::string usage_line(const Command& command, const std::string& prog);
std::string help_text(const Command& command, const std::string& prog);

// Writes the usage line and "{prog}: error: {message}" on err; returns
// ParseEnd{2}.
ParseEnd usage_error(const std::string& usage, const std::string& prog, const std::string& message,
                     std::ostream& err);

// Whether a word has the shape of a negative number ("-90", "-1.5").
bool is_negative_number(const std::string& word);

}  // namespace vx::args
