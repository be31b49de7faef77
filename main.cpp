// Process entry: runs the engine on the arguments after the program name.
// A failure the engine does not answer itself ends the process with status 1
// and one diagnostic line on standard error.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/platform.h"
#include "tools/engine.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (vx::wants_large_pages(args)) vx::use_large_pages_for_heap(argv);
    return vx::main(args);
  } catch (const std::exception& error) {
    std::string text = error.what();
    for (char& c : text) c = (c == '\n' || c == '\r') ? ' ' : c;
    std::fprintf(stderr, "vorlix-engine: error: %s\n", text.c_str());
  } catch (...) {
    std::fprintf(stderr, "vorlix-engine: error: unknown failure\n");
  }
  return 1;
}
