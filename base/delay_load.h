// Delay-loaded libraries: libraries that only some commands use (libzip for
// the OCR runtime package, libxlsxwriter for XLSX output) are not linked to
// the executable. Their functions are defined in delay_load_*.cpp under the
// libraries' own names, as forwarders that load the library on the first
// call (the technique of Windows' delay-loaded DLLs), so callers use the
// libraries' headers as usual and a one-shot command that never calls them
// never maps them.
//
// A forwarder whose library cannot be loaded throws std::runtime_error with
// the loader's reason. To use another function of such a library, add its
// forwarder to the library's file.
#pragma once

#include <string>

#include "base/platform.h"

namespace vx {

// Loads version `major` of the shared library `name` through the system's
// library search, for the rest of the process.
SharedLibrary load_delayed_library(const char* name, int major);

// The function `name` of `library`, as a pointer of the type `Function`
// (decltype of the declared function); throws std::runtime_error when the
// library lacks it.
template <typename Function>
Function delayed_function(const SharedLibrary& library, const char* library_name,
                          const char* name) {
  void* found = library.symbol(name);
  if (found == nullptr) {
    throw std::runtime_error(std::string("lib") + library_name + " lacks the function " + name);
  }
  return reinterpret_cast<Function>(found);
}

}  // namespace vx
