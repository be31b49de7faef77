// The command grammar: any argument list parses to a command or ends with
// help or a usage error, written to the streams it is given; never a crash.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tools/grammar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are separated by NUL bytes, as they are in a process's argv.
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  static const vx::Parser parser = vx::build_parser();
  std::ostringstream out;
  std::ostringstream err;
  (void)parser.parse(words, vx::args::Streams{out, err});
  return 0;
}
