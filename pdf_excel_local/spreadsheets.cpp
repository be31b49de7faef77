// Placeholder until the spreadsheet writers land.
#include "pdf_excel_local/convert.h"

namespace pdf_excel_local {

void write_csv(const std::vector<Row>&, const fs::path&) { throw ConversionError("Unknown tool: excel"); }
void write_xlsx(const std::vector<Row>&, const fs::path&) { throw ConversionError("Unknown tool: excel"); }
ConversionResult convert(const fs::path&, const fs::path&, const std::optional<std::string>&,
                         const std::string&) {
  throw ConversionError("Unknown tool: excel");
}

}  // namespace pdf_excel_local
