// Placeholder until the converter's own command lands.
#include <iostream>

#include "pdf_excel_local/convert.h"

namespace pdf_excel_local {

int main(const std::vector<std::string>&) {
  std::cerr << "The table converter is not available in this build\n";
  return 1;
}

}  // namespace pdf_excel_local
