// `info` and every page tool on one PDF, with outputs in the scratch
// folder: each answers with a result or an exception, and whatever a tool
// reports as written opens again with the page count it reported.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/page_tools.h"
#include "tools/pdf_inputs.h"

namespace {

namespace fs = vx::fuzz::fs;

// Runs one tool; when it succeeds, reads its output back and checks the
// page count it reported (when it reports one). Pages are copied as they
// are, so an output may be unreadable in the same way as its input (a first
// page without a valid media box): that is no fault of the tool.
template <typename Call>
void run(const fs::path& output, bool input_readable, Call call) {
  vx::ToolResult result;
  try {
    result = call();
  } catch (const std::exception&) {
    return;
  }
  vx::ToolResult info;
  try {
    info = vx::pdf_info(output);
  } catch (const std::exception&) {
    if (input_readable) std::abort();
    return;
  }
  if (info.details["encrypted"] != false) std::abort();
  if (result.details.contains("pages") && result.details["pages"] != info.details["pages"]) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vx::fuzz::clear_scratch();
  const fs::path input = vx::fuzz::write_scratch("input.pdf", data, size);
  const fs::path output = vx::fuzz::scratch_dir() / "output.pdf";
  bool readable = true;
  try {
    (void)vx::pdf_info(input);
  } catch (const std::exception&) {
    readable = false;
  }
  run(output, readable, [&] { return vx::select_pages(input, output, "1-3"); });
  run(output, readable, [&] { return vx::delete_pages(input, output, "1"); });
  run(output, readable, [&] { return vx::rotate_pages(input, output, "1", 90); });
  run(output, readable, [&] { return vx::compress_pdf(input, output); });
  run(output, readable, [&] { return vx::merge_pdfs({input, input}, output); });
  return 0;
}
