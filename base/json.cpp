/*
 * Turns Json values into ASCII text in a one-line and an indented layout, and reads text back into
 * a Json value. Both writers walk the value recursively, append to one shared output string, and
 * send scalars and keys through the same helpers, so the layouts differ only in spacing. Reading
 * runs its own checks on the raw text first and hands it to the library's parser last, so that
 * every refusal leaves as a JsonParseError.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/text.h"

namespace vx {

namespace {

// Writes one 16-bit unit as six characters, which with the closing NUL fit the buffer. The mask
// keeps the output at four hex digits, so a code point beyond 0xFFFF must be split by the caller
// first.
void append_escape(std::string& out, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", value & 0xFFFFu);
  out.append(buffer);
}

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // The loop has no increment of its own: decode_utf8 moves pos on, and start remembers where the
  // sequence began.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = decode_utf8(text, pos);
    if (c == INVALID_CODE_POINT) {
      // A byte that is not UTF-8 (a file name from another encoding, say)
      // keeps its value as a lone low surrogate, so that it stays visible.
      append_escape(out, 0xDC00u | static_cast<unsigned char>(text[start]));
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        // Control characters without a short form and everything from 0x80 up to 0xFFFF become one
        // escape. 0x7F enters this branch too but is written as it is, being ASCII that JSON
        // allows unescaped.
        if (c < 0x20 || (c >= 0x7F && c < 0x10000)) {
          if (c == 0x7F) {
            out.push_back(static_cast<char>(c));
          } else {
            append_escape(out, static_cast<unsigned>(c));
          }
        } else if (c >= 0x10000) {
          const char32_t v = c - 0x10000;
          append_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
          append_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void append_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out.append("null");
      break;
    case Json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      break;
    case Json::value_t::number_integer:
      out.append(std::to_string(value.get<std::int64_t>()));
      break;
    // Kept apart from the signed case so that values above the signed 64-bit maximum are written
    // exactly.
    case Json::value_t::number_unsigned:
      out.append(std::to_string(value.get<std::uint64_t>()));
      break;
    case Json::value_t::number_float:
      out.append(format_double(value.get<double>()));
      break;
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      break;
    // Neither kind has a JSON form, so null stands in and the surrounding text stays well formed.
    case Json::value_t::binary:
    case Json::value_t::discarded:
    default:
      out.append("null");
      break;
  }
}

// Recurses once per nesting level, so stack use grows with the depth of the value.
void append_line(std::string& out, const Json& value) {
  if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out.append(", ");
      first = false;
      append_string(out, key);
      out.append(": ");
      append_line(out, item);
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.append(", ");
      first = false;
      append_line(out, item);
    }
    out.push_back(']');
  } else {
    append_scalar(out, value);
  }
}

// The caller has already placed the cursor where the value starts; depth is the level of the
// value's own closing bracket, and its items sit one level deeper. At depth 1, items get four
// spaces and the closing bracket two.
void append_indented(std::string& out, const Json& value, std::string_view line_end,
                     std::size_t depth) {
  const bool object = value.is_object();
  if (!object && !value.is_array()) {
    append_scalar(out, value);
    return;
  }
  // Returns before any line ending is written, which keeps the brackets of an empty container
  // together.
  if (value.empty()) {
    out.append(object ? "{}" : "[]");
    return;
  }
  out.push_back(object ? '{' : '[');
  bool first = true;
  const std::string inner((depth + 1) * 2, ' ');
  if (object) {
    for (const auto& [key, item] : value.items()) {
      if (!first) out.push_back(',');
      first = false;
      out.append(line_end).append(inner);
      append_string(out, key);
      out.append(": ");
      append_indented(out, item, line_end, depth + 1);
    }
  } else {
    for (const auto& item : value) {
      if (!first) out.push_back(',');
      first = false;
      out.append(line_end).append(inner);
      append_indented(out, item, line_end, depth + 1);
    }
  }
  out.append(line_end).append(std::string(depth * 2, ' '));
  out.push_back(object ? '}' : ']');
}

// Refuses text whose arrays and objects nest deeper than MAX_JSON_DEPTH,
// before the reader builds anything. Brackets inside strings do not count;
// text that is not JSON at all is left to the reader to describe.
void check_nesting(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) {
        throw JsonParseError("JSON value nested deeper than " + std::to_string(MAX_JSON_DEPTH) +
                             " levels at byte " + std::to_string(i + 1));
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Both bracket kinds share one counter, and mismatched pairs are left for the parser. The
      // test for zero keeps a stray closing bracket from wrapping the unsigned counter.
      --depth;
    }
  }
}

}  // namespace

std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double;
  // these always fit in 64 characters, so the result's error code is not consulted.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string scientific(buffer, result.ptr);
  // scientific is [-]d[.ddd]e(+|-)XX: collect the digits and the exponent.
  const bool negative = scientific[0] == '-';
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
    if (scientific[i] != '.') digits.push_back(scientific[i]);
  }
  // stoi accepts the explicit sign and leading zeros, so "+02" becomes 2.
  const int exponent = std::stoi(scientific.substr(e + 1));
  std::string out = negative ? "-" : "";
  // Plain notation covers exponents from -4 to 15; 1e16 already falls through to the exponent
  // form.
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      // For 0.00012 the digits are 12 and the exponent is -4, so three zeros go between the point
      // and the digits.
      out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
      // The digits end at or before the units place. 1500 has digits 15 and exponent 3, so two
      // zeros are added and then ".0".
      out.append(digits)
          .append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0')
          .append(".0");
    } else {
      // The point falls inside the digits: 595.276 has exponent 2, so three digits stand before
      // it.
      const auto point = static_cast<std::size_t>(exponent) + 1;
      out.append(digits.substr(0, point)).append(".").append(digits.substr(point));
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) out.append(".").append(digits.substr(1));
  char exponent_text[16];
  // Pads the exponent to at least two digits, giving 1e-05, while 1e+100 keeps all three.
  std::snprintf(exponent_text, sizeof exponent_text, "e%c%02d", exponent < 0 ? '-' : '+',
                std::abs(exponent));
  out.append(exponent_text);
  return out;
}

std::string to_json_line(const Json& value) {
  std::string out;
  append_line(out, value);
  return out;
}

std::string to_json_indented(const Json& value, std::string_view line_end) {
  std::string out;
  append_indented(out, value, line_end, 0);
  return out;
}

Json parse_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    throw JsonParseError("syntax error: NUL byte in JSON text at byte " +
                         std::to_string(text.find('\0') + 1));
  }
  // The library's parser would skip a leading byte-order mark silently, so it has to be refused
  // here.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw JsonParseError("syntax error: byte-order mark before the JSON value");
  }
  // Must come before the parse, so that text nested too deeply never becomes a value.
  check_nesting(text);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& error) {
    // parse_error for the syntax, out_of_range for a number too large.
    std::string reason = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!reason.empty() && reason[0] == '[') {
      const std::size_t end = reason.find("] ");
      if (end != std::string::npos) reason.erase(0, end + 2);
    }
    throw JsonParseError(reason);
  }
}

}  // namespace vx
