// libxlsxwriter's functions that the engine calls, loaded on first use (see
// delay_load.h).
#include <xlsxwriter.h>

#include "base/delay_load.h"

namespace {

// clang-format off
#define VX_XLSX_FUNCTIONS(X) \
  X(lxw_strerror) \
  X(workbook_new) \
  X(workbook_add_worksheet) \
  X(workbook_close) \
  X(lxw_workbook_free) \
  X(worksheet_set_column) \
  X(worksheet_write_string)
// clang-format on

struct Api {
// Each field takes its type from the header's declaration, so the pointer and the forwarded call
// agree on the signature.
#define VX_FIELD(name) decltype(&::name) name;
  VX_XLSX_FUNCTIONS(VX_FIELD)
#undef VX_FIELD
};

// Resolves every listed function at once: if one is lacking, this throws and no partly filled
// table is ever used.
Api load() {
  const vx::SharedLibrary library = vx::load_delayed_library("xlsxwriter", 4);
  Api api{};
#define VX_RESOLVE(name) \
  api.name = vx::delayed_function<decltype(&::name)>(library, "xlsxwriter", #name);
  VX_XLSX_FUNCTIONS(VX_RESOLVE)
#undef VX_RESOLVE
  return api;
}

// A failed load throws out of the initialiser and is tried again next time.
const Api& xlsx() {
  // Initialised once, even when several threads make the first call together; later calls only
  // read the table.
  static const Api api = load();
  return api;
}

}  // namespace

extern "C" {

// These definitions bear the library's own names with C linkage, so calls written against its
// header land here. The name after xlsx(). is a field of the table, so a forwarder does not call
// itself.
char* lxw_strerror(lxw_error error) { return xlsx().lxw_strerror(error); }
lxw_workbook* workbook_new(const char* filename) { return xlsx().workbook_new(filename); }
lxw_worksheet* workbook_add_worksheet(lxw_workbook* workbook, const char* name) {
  return xlsx().workbook_add_worksheet(workbook, name);
}
lxw_error workbook_close(lxw_workbook* workbook) { return xlsx().workbook_close(workbook); }
void lxw_workbook_free(lxw_workbook* workbook) { xlsx().lxw_workbook_free(workbook); }
lxw_error worksheet_set_column(lxw_worksheet* worksheet, lxw_col_t first, lxw_col_t last,
                               double width, lxw_format* format) {
  return xlsx().worksheet_set_column(worksheet, first, last, width, format);
}
lxw_error worksheet_write_string(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col,
                                 const char* text, lxw_format* format) {
  return xlsx().worksheet_write_string(worksheet, row, col, text, format);
}

}  // extern "C"
