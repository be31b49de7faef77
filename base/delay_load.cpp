/*
 * Loads a shared library by name and major version, adding the library's name to the error on
 * failure.
 */
#include "base/delay_load.h"

#include <stdexcept>

namespace vx {

SharedLibrary load_delayed_library(const char* name, int major) {
  try {
    return SharedLibrary::load(shared_library_file_name(name, major));
  } catch (const std::runtime_error& failure) {
    throw std::runtime_error(std::string("Cannot load lib") + name + ": " + failure.what());
  }
}

}  // namespace vx
