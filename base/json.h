// JSON values and the engine's two written layouts.
//
// Every JSON text the engine writes is ASCII: other characters become \u
// escapes (surrogate pairs beyond the basic plane), keys keep their insertion
// order, and floating-point numbers are written in their shortest
// round-tripping form with a decimal point (612.0, 595.276, 1e+16).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vx {

using Json = nlohmann::ordered_json;

// One line: ", " between items and ": " after keys; no line ending.
std::string to_json_line(const Json& value);

// Two spaces of indentation per level, one item per line, "," closing every
// item line but the last, [] and {} for empty containers, lines ended by
// `line_end`, no line ending after the final closing bracket.
std::string to_json_indented(const Json& value, std::string_view line_end);

// Shortest decimal form of a double that reads back as the same value,
// always with a decimal point or an exponent.
std::string format_double(double value);

// Thrown by parse_json; what() is the reader's description of the fault.
class JsonParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Deepest nesting of arrays and objects that parse_json accepts. Values are
// copied and written by recursion; the limit keeps that within the stack.
constexpr std::size_t MAX_JSON_DEPTH = 1000;

// Parses exactly one JSON value (white space around it allowed). Throws
// JsonParseError for anything else: a syntax error, a number beyond the
// range of a double, a NUL byte anywhere (the reader would otherwise take
// it for the end of the text), a byte-order mark in front, or nesting
// deeper than MAX_JSON_DEPTH.
Json parse_json(std::string_view text);

}  // namespace vx
