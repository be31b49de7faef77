// Table extraction on the first page of any PDF: rows, or a refusal, or a
// library failure; never a crash or undefined behaviour in the geometry.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "pdf_excel_local/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vx::fuzz::fs::path path = vx::fuzz::write_scratch("input.pdf", data, size);
  try {
    (void)pdf_excel_local::extract_tables(path, "1");
  } catch (const std::exception&) {
  }
  return 0;
}
