// The page selection: any text against any page count gives sorted,
// distinct indices below the count (all of them for an empty text), or one
// of the two refusals.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf_excel_local/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the page count (up to 65535).
  const std::size_t pages = (std::size_t{data[0]} << 8) | data[1];
  const std::string selection(reinterpret_cast<const char*>(data + 2), size - 2);
  try {
    const std::vector<std::size_t> indices = pdf_excel_local::parse_pages(selection, pages);
    for (std::size_t i = 0; i < indices.size(); ++i) {
      if (indices[i] >= pages || (i > 0 && indices[i - 1] >= indices[i])) std::abort();
    }
    // An empty selection means every page, even when there are none;
    // any other selection that succeeds chose at least one page.
    if (selection.empty() ? indices.size() != pages : indices.empty()) std::abort();
  } catch (const pdf_excel_local::ConversionError&) {
  }
  return 0;
}
