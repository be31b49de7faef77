// The JSON reader that takes the OCR helper's output (and serve requests):
// any text is a value or a JsonParseError, and a value read back from the
// engine's own writing is the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vx::Json value;
  try {
    value = vx::parse_json(text);
  } catch (const vx::JsonParseError&) {
    return 0;
  }
  const std::string line = vx::to_json_line(value);
  const std::string indented = vx::to_json_indented(value, "\n");
  vx::Json again;
  try {
    again = vx::parse_json(line);
  } catch (const vx::JsonParseError&) {
    std::abort();
  }
  // Floats go through their shortest form, which reads back exactly.
  if (again != value) std::abort();
  if (vx::parse_json(indented) != value) std::abort();
  return 0;
}
