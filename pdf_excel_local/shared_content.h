// Pages that draw the same thing. Documents repeat one content stream on
// many pages (a form printed once per record, a background drawn on every
// page); the table extraction reads such content once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pdf_excel_local {

// For each page of the PDF at `path`, in page order, a key that two pages
// share only when they draw the same content streams with the same
// resources, page boxes, rotation and user unit, and so give the same
// characters and rules. Empty when that cannot be told for certain: qpdf
// cannot read the file without a warning (a damaged file may be repaired
// differently by the two libraries), it needs a password, or its page count
// differs from `page_count`. Never throws for a file it cannot read.
std::vector<std::string> page_content_keys(const std::filesystem::path& path,
                                           std::size_t page_count);

// How many pages extract_tables has loaded with PDFium in this process.
std::size_t pages_loaded();

}  // namespace pdf_excel_local
