// Placeholder until table extraction lands.
#include "pdf_excel_local/convert.h"

namespace pdf_excel_local {

ConversionResult extract_tables(const fs::path&, const std::optional<std::string>&) {
  throw ConversionError("Unknown tool: excel");
}

}  // namespace pdf_excel_local
