// vorlix-ocr-helper: reads the text of one PDF page (see helper.h).
#include <iostream>

#include "base/platform.h"
#include "ocr_helper/helper.h"

#if defined(__SANITIZE_ADDRESS__)
// ONNX Runtime comes prebuilt, without the sanitizer; the few bytes it keeps
// until the process ends are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv) {
  vx::use_large_pages_for_heap(argv, vx::FreedMemory::Kept);
  std::ios::sync_with_stdio(false);
  return vx::ocr::helper_main(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                              std::cerr);
}
