#include "base/paths.h"

#include <string_view>
#include <system_error>
#include <vector>

namespace vx {

namespace {

constexpr char SEPARATOR = static_cast<char>(fs::path::preferred_separator);
// Paths with drive letters and backslashes: the platform's own separator is
// the backslash.
constexpr bool DOS_PATHS = SEPARATOR == '\\';

bool is_separator(char c) { return c == '/' || c == SEPARATOR; }

struct Split {
  std::string root;  // "" or one separator (plus a drive on Windows)
  std::vector<std::string_view> parts;
};

Split split_path(std::string_view text) {
  Split split;
  std::size_t pos = 0;
  if (DOS_PATHS && text.size() >= 2 && text[1] == ':') {
    split.root.assign(text.substr(0, 2));
    pos = 2;
  }
  if (pos < text.size() && is_separator(text[pos])) split.root.push_back(SEPARATOR);
  while (pos < text.size()) {
    while (pos < text.size() && is_separator(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !is_separator(text[pos])) ++pos;
    const std::string_view part = text.substr(start, pos - start);
    if (!part.empty() && part != ".") split.parts.push_back(part);
  }
  return split;
}

std::string last_component(const fs::path& path) {
  const std::string text = path.string();
  const Split split = split_path(text);
  return split.parts.empty() ? std::string() : std::string(split.parts.back());
}

std::size_t extension_dot(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string::npos;
  return dot;
}

}  // namespace

std::string path_text(const fs::path& path) {
  const std::string text = path.string();
  const Split split = split_path(text);
  std::string out = split.root;
  for (std::size_t i = 0; i < split.parts.size(); ++i) {
    if (i > 0) out.push_back(SEPARATOR);
    for (const char c : split.parts[i]) {
      // A NUL character would end a message that shows the path; it is
      // shown as the symbol for NUL (U+2400) instead.
      if (c == '\0') {
        out.append("\xE2\x90\x80");
      } else {
        out.push_back(c);
      }
    }
  }
  return out.empty() ? std::string(".") : out;
}

std::string path_extension(const fs::path& path) {
  const std::string name = last_component(path);
  const std::size_t dot = extension_dot(name);
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string path_stem(const fs::path& path) {
  const std::string name = last_component(path);
  const std::size_t dot = extension_dot(name);
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool has_extension(const fs::path& path, std::string_view extension) {
  const std::string actual = path_extension(path);
  if (actual.size() != extension.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    char c = actual[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != extension[i]) return false;
  }
  return true;
}

bool path_exists(const fs::path& path) {
  // No file has a NUL character in its name; the system would read the
  // path only up to it and find another file.
  if (path.native().find('\0') != fs::path::string_type::npos) return false;
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace vx
