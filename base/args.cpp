/*
 * Turns a command's option table and a list of words into parsed values or an exit status, and
 * builds usage and help text from the same table. parse_command sets up one CommandParse, which
 * takes the words left to right, then checks that nothing is missing or left over, then fills in
 * defaults. A step that ends the parse hands back a ParseEnd, which run() passes on at once.
 * Unrecognized words are only collected along the way, so a later help request or bad value is
 * answered before them.
 */
#include "base/args.h"

#include <cctype>
#include <optional>
#include <sstream>

#include "base/integer.h"

namespace vx::args {

namespace {

// The placeholder for an option's value: its choices in braces, such as {a,b}, or else dest in
// capitals, so output_dir gives OUTPUT_DIR.
std::string metavar(const Option& option) {
  std::string upper;
  for (const char c : option.dest) upper.push_back(static_cast<char>(std::toupper(c)));
  if (!option.choices.empty()) {
    std::string text = "{";
    for (std::size_t i = 0; i < option.choices.size(); ++i) {
      text += (i ? "," : "") + option.choices[i];
    }
    return text + "}";
  }
  return upper;
}

// A lone "-" is too short to count, so it can be a positional or a value. "--" does count, which
// keeps it from being taken as an option's value.
bool is_option_word(const std::string& word) {
  return word.size() > 1 && word[0] == '-' && !is_negative_number(word);
}

}  // namespace

// Takes digits with at most one point, wherever it stands: -5, -.5 and -5. pass, while "-", "-.",
// -1.2.3 and -1e5 do not.
bool is_negative_number(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  bool digit = false;
  bool point = false;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(word[i]))) {
      digit = true;
    } else if (word[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

std::string usage_line(const Command& command, const std::string& prog) {
  std::string line = "usage: " + prog + " [-h]";
  for (const Option& option : command.options) {
    const std::string part = option.flag + " " + metavar(option);
    line += option.required ? " " + part : " [" + part + "]";
  }
  if (command.arity == Arity::One) line += " " + command.positional;
  if (command.arity == Arity::OneOrMore) {
    line += " " + command.positional + " [" + command.positional + " ...]";
  }
  return line;
}

std::string help_text(const Command& command, const std::string& prog) {
  std::ostringstream text;
  text << usage_line(command, prog) << "\n";
  if (!command.description.empty()) text << "\n" << command.description << "\n";
  if (command.arity != Arity::None) {
    text << "\npositional arguments:\n  " << command.positional;
    if (!command.positional_help.empty()) text << "  " << command.positional_help;
    text << "\n";
  }
  text << "\noptions:\n  -h, --help            show this help message and exit\n";
  for (const Option& option : command.options) {
    std::string left = "  " + option.flag + " " + metavar(option);
    text << left;
    std::string help = option.help;
    if (option.required) help += help.empty() ? "(required)" : " (required)";
    if (option.default_value) {
      help += (help.empty() ? "" : " ") + std::string("(default: ") + *option.default_value + ")";
    }
    if (!help.empty()) {
      // Help text starts at column 24. "  --pages PAGES" has 15 characters and gets 9 spaces; from
      // 22 characters on, the help moves to a line of its own.
      if (left.size() < 22) {
        text << std::string(24 - left.size(), ' ') << help;
      } else {
        text << "\n" << std::string(24, ' ') << help;
      }
    }
    text << "\n";
  }
  return text.str();
}

ParseEnd usage_error(const std::string& usage, const std::string& prog, const std::string& message,
                     std::ostream& err) {
  err << usage << "\n" << prog << ": error: " << message << "\n";
  err.flush();
  return ParseEnd{2};
}

namespace {

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "" : separator) + item;
  return list;
}

// One parse of one command, as named steps over the words. Each step that
// can end the parse returns the ParseEnd; std::nullopt means go on.
class CommandParse {
 public:
  // The command, prog and streams are held by reference and must outlive this object.
  CommandParse(const Command& command, const std::string& prog, const Streams& streams)
      : command_(command), prog_(prog), streams_(streams), usage_(usage_line(command, prog)) {}

  Outcome run(const std::vector<std::string>& words) {
    // The index is passed by reference because an option may also consume the word after it.
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (const auto end = take_word(words, i)) return *end;
    }
    if (const auto end = check_complete()) return *end;
    fill_defaults();
    return values_;
  }

 private:
  // Only writes the message and builds the status; the parse stops because the caller returns the
  // result.
  ParseEnd fail(const std::string& message) const {
    return usage_error(usage_, prog_, message, streams_.err);
  }

  // Reads words[i], and the value after it when the option takes one (i
  // then moves past the value).
  std::optional<ParseEnd> take_word(const std::vector<std::string>& words, std::size_t& i) {
    const std::string& word = words[i];
    // After "--" every word is a positional, even one like --pages.
    if (options_ended_ || !is_option_word(word)) {
      take_positional(word);
      return std::nullopt;
    }
    // The first "--" is dropped; a second one is a positional, by the test above. Returning here
    // also keeps "--" from closing a list of inputs: in "a -- -b" both a and -b reach
    // take_positional as candidates for the same list.
    if (word == "--") {
      options_ended_ = true;
      return std::nullopt;
    }
    // An option ends a list of inputs: later plain words are not inputs.
    if (!values_.positionals.empty()) positional_done_ = true;

    std::string name = word;
    std::optional<std::string> attached;
    // Only long options split, and at the first "=": --pages=1-3 gives --pages and 1-3, and
    // --a=b=c keeps b=c as the value. The value may be empty.
    if (const std::size_t eq = word.find('=');
        eq != std::string::npos && word.rfind("--", 0) == 0) {
      name = word.substr(0, eq);
      attached = word.substr(eq + 1);
    }
    // Help is tested before the lookup and before required arguments are checked, so it works on
    // an incomplete command line. An error in an earlier word has already ended the parse.
    if (is_help_request(name)) {
      streams_.out << help_text(command_, prog_);
      streams_.out.flush();
      return ParseEnd{0};
    }
    const Option* match = nullptr;
    if (const auto end = find_option(name, match)) return end;
    if (match == nullptr) {
      // The whole word is kept for the message, "=value" included. The word after it is not
      // consumed and is read on its own next.
      unrecognized_.push_back(word);
      return std::nullopt;
    }
    std::string value;
    if (attached) {
      // An attached value is taken whatever its shape, so --name=-x works where "--name -x" fails
      // for want of an argument.
      value = *attached;
    } else if (i + 1 < words.size() && !is_option_word(words[i + 1])) {
      value = words[++i];
    } else {
      return fail("argument " + match->flag + ": expected one argument");
    }
    if (const auto end = check_value(*match, value)) return end;
    // A repeated option overwrites its earlier value, but each value has passed check_value first.
    values_.options[match->dest] = value;
    given_[match->dest] = true;
    return std::nullopt;
  }

  // With OneOrMore, "a b --pages 1 c" collects a and b, and c is refused because the option closed
  // the list. Refused words wait for check_complete.
  void take_positional(const std::string& word) {
    const bool accepts = (command_.arity == Arity::One && values_.positionals.empty()) ||
                         (command_.arity == Arity::OneOrMore && !positional_done_);
    if (accepts) {
      values_.positionals.push_back(word);
    } else {
      unrecognized_.push_back(word);
    }
  }

  // -h, --help, or a prefix of --help that is not also a prefix of one of
  // the command's own options.
  bool is_help_request(const std::string& name) const {
    if (name == "-h" || name == "--help") return true;
    // rfind at position 0 is a prefix test. If the command has --height, --he is left to
    // find_option, while --hel still means help.
    if (name.size() <= 2 || name.rfind("--", 0) != 0 || std::string("--help").rfind(name, 0) != 0) {
      return false;
    }
    for (const Option& option : command_.options) {
      if (option.flag.rfind(name, 0) == 0) return false;
    }
    return true;
  }

  // The option that `name` names exactly, or as the unique prefix of one
  // long option; `match` stays null for an unknown name.
  std::optional<ParseEnd> find_option(const std::string& name, const Option*& match) const {
    std::vector<const Option*> prefixed;
    for (const Option& option : command_.options) {
      // An exact match wins at once, even over prefixes already collected, so --page stays usable
      // beside --pages.
      if (option.flag == name) {
        match = &option;
        return std::nullopt;
      }
      if (name.size() > 2 && name.rfind("--", 0) == 0 && option.flag.rfind(name, 0) == 0) {
        prefixed.push_back(&option);
      }
    }
    if (prefixed.size() == 1) match = prefixed.front();
    if (prefixed.size() > 1) {
      std::vector<std::string> flags;
      for (const Option* option : prefixed) flags.push_back(option->flag);
      return fail("ambiguous option: " + name + " could match " + joined(flags, ", "));
    }
    return std::nullopt;
  }

  // Choices are compared as exact text, and an option with both choices and integer set must pass
  // both tests. With neither, any text passes, the empty one included.
  std::optional<ParseEnd> check_value(const Option& option, const std::string& value) const {
    if (!option.choices.empty()) {
      bool allowed = false;
      for (const std::string& choice : option.choices) allowed = allowed || choice == value;
      if (!allowed) {
        std::vector<std::string> quoted;
        for (const std::string& choice : option.choices) quoted.push_back("'" + choice + "'");
        return fail("argument " + option.flag + ": invalid choice: '" + value + "' (choose from " +
                    joined(quoted, ", ") + ")");
      }
    }
    if (option.integer && !parse_whole_number(value)) {
      return fail("argument " + option.flag + ": invalid int value: '" + value + "'");
    }
    return std::nullopt;
  }

  // Missing required arguments are reported before unrecognized words.
  std::optional<ParseEnd> check_complete() {
    std::vector<std::string> missing;
    for (const Option& option : command_.options) {
      // given_ is keyed by dest, so flags that share a dest satisfy each other's requirement.
      // Looking up an absent dest adds a false entry, which still reads as not given.
      if (option.required && !given_[option.dest]) missing.push_back(option.flag);
    }
    if (command_.arity != Arity::None && values_.positionals.empty()) {
      missing.push_back(command_.positional);
    }
    if (!missing.empty()) {
      return fail("the following arguments are required: " + joined(missing, ", "));
    }
    if (!unrecognized_.empty())
      return fail("unrecognized arguments: " + joined(unrecognized_, " "));
    return std::nullopt;
  }

  // Runs after check_complete, so a default does not satisfy a required option. Defaults skip
  // check_value, so the table itself has to hold valid ones.
  void fill_defaults() {
    for (const Option& option : command_.options) {
      if (!given_[option.dest] && option.default_value) {
        values_.options[option.dest] = *option.default_value;
      }
    }
  }

  const Command& command_;
  const std::string& prog_;
  const Streams& streams_;
  const std::string usage_;
  Values values_;
  std::vector<std::string> unrecognized_;
  std::map<std::string, bool> given_;
  bool positional_done_ = false;  // a list of inputs ended by an option
  bool options_ended_ = false;    // after "--"
};

}  // namespace

Outcome parse_command(const Command& command, const std::vector<std::string>& words,
                      const std::string& prog, const Streams& streams) {
  return CommandParse(command, prog, streams).run(words);
}

}  // namespace vx::args
