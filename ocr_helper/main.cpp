// vorlix-ocr-helper: reads the text of one PDF page (see helper.h).
#include <iostream>

#include "ocr_helper/helper.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return vx::ocr::helper_main(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                              std::cerr);
}
