#include "base/args.h"

#include <cctype>
#include <charconv>
#include <sstream>

namespace vx::args {

namespace {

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

bool is_option_word(const std::string& word) {
  return word.size() > 1 && word[0] == '-' && !is_negative_number(word);
}

bool is_integer(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t digits = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == digits) return false;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i == text.size();
}

}  // namespace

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

Outcome parse_command(const Command& command, const std::vector<std::string>& words,
                      const std::string& prog, const Streams& streams) {
  const std::string usage = usage_line(command, prog);
  const auto fail = [&](const std::string& message) -> Outcome {
    return usage_error(usage, prog, message, streams.err);
  };

  Values values;
  std::vector<std::string> unrecognized;
  bool positional_done = false;  // a list of inputs ended by an option
  bool options_ended = false;
  std::map<std::string, bool> given;

  const auto take_positional = [&](const std::string& word) {
    const bool accepts = (command.arity == Arity::One && values.positionals.empty()) ||
                         (command.arity == Arity::OneOrMore && !positional_done);
    if (accepts) {
      values.positionals.push_back(word);
    } else {
      unrecognized.push_back(word);
    }
  };

  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (options_ended || !is_option_word(word)) {
      take_positional(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    if (!values.positionals.empty()) positional_done = true;

    std::string name = word;
    std::optional<std::string> attached;
    if (const std::size_t eq = word.find('='); eq != std::string::npos && word.rfind("--", 0) == 0) {
      name = word.substr(0, eq);
      attached = word.substr(eq + 1);
    }
    if (name == "-h" || name == "--help" ||
        (name.size() > 2 && name.rfind("--", 0) == 0 && std::string("--help").rfind(name, 0) == 0 &&
         [&] {
           for (const Option& option : command.options) {
             if (option.flag.rfind(name, 0) == 0) return false;
           }
           return true;
         }())) {
      streams.out << help_text(command, prog);
      streams.out.flush();
      return ParseEnd{0};
    }

    const Option* match = nullptr;
    std::vector<const Option*> prefixed;
    for (const Option& option : command.options) {
      if (option.flag == name) {
        match = &option;
        break;
      }
      if (name.size() > 2 && name.rfind("--", 0) == 0 && option.flag.rfind(name, 0) == 0) {
        prefixed.push_back(&option);
      }
    }
    if (match == nullptr && prefixed.size() == 1) match = prefixed.front();
    if (match == nullptr && prefixed.size() > 1) {
      std::string list;
      for (const Option* option : prefixed) list += (list.empty() ? "" : ", ") + option->flag;
      return fail("ambiguous option: " + name + " could match " + list);
    }
    if (match == nullptr) {
      unrecognized.push_back(word);
      continue;
    }
    std::string value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < words.size() && !is_option_word(words[i + 1])) {
      value = words[++i];
    } else {
      return fail("argument " + match->flag + ": expected one argument");
    }
    if (!match->choices.empty()) {
      bool allowed = false;
      for (const std::string& choice : match->choices) allowed = allowed || choice == value;
      if (!allowed) {
        std::string list;
        for (const std::string& choice : match->choices) {
          list += (list.empty() ? "'" : ", '") + choice + "'";
        }
        return fail("argument " + match->flag + ": invalid choice: '" + value + "' (choose from " +
                    list + ")");
      }
    }
    if (match->integer && !is_integer(value)) {
      return fail("argument " + match->flag + ": invalid int value: '" + value + "'");
    }
    values.options[match->dest] = value;
    given[match->dest] = true;
  }

  std::vector<std::string> missing;
  for (const Option& option : command.options) {
    if (option.required && !given[option.dest]) missing.push_back(option.flag);
  }
  if (command.arity != Arity::None && values.positionals.empty()) {
    missing.push_back(command.positional);
  }
  if (!missing.empty()) {
    std::string list;
    for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
    return fail("the following arguments are required: " + list);
  }
  if (!unrecognized.empty()) {
    std::string list;
    for (const std::string& word : unrecognized) list += (list.empty() ? "" : " ") + word;
    return fail("unrecognized arguments: " + list);
  }
  for (const Option& option : command.options) {
    if (!given[option.dest] && option.default_value) {
      values.options[option.dest] = *option.default_value;
    }
  }
  return values;
}

}  // namespace vx::args
