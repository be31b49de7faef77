#include <limits>

#include "base/pdfium.h"
#include "base/text.h"
#include "pdf_excel_local/convert.h"
#include "pdf_excel_local/lattice.h"
#include "pdf_excel_local/page_content.h"

namespace pdf_excel_local {

namespace pdf = vx::pdfium;

std::string normalize_cell(const std::optional<std::string>& value) {
  if (!value) return {};
  return vx::collapse_white_space(*value);
}

std::vector<Row> normalize_rows(const std::vector<std::vector<std::optional<std::string>>>& table) {
  std::vector<Row> rows;
  for (const auto& cells : table) {
    Row row;
    row.reserve(cells.size());
    bool any_text = false;
    for (const auto& cell : cells) {
      row.push_back(normalize_cell(cell));
      any_text = any_text || !row.back().empty();
    }
    if (any_text) rows.push_back(std::move(row));
  }
  return rows;
}

ConversionResult extract_tables(const fs::path& input_path,
                                const std::optional<std::string>& page_spec) {
  const auto held = pdf::lock();
  const pdf::Api& api = pdf::api();
  pdf::ScopedDocument document;
  try {
    document = pdf::open_document(input_path);
  } catch (const pdf::PdfiumError& error) {
    if (error.code() == pdf::ERR_PASSWORD) {
      throw ConversionError("Encrypted PDF requires a password before conversion");
    }
    throw;
  }
  const int page_count = api.FPDF_GetPageCount(document.get());
  const std::vector<std::size_t> pages =
      parse_pages(page_spec, static_cast<std::size_t>(std::max(page_count, 0)));

  ConversionResult result;
  std::size_t text_length = 0;
  for (const std::size_t index : pages) {
    const pdf::ScopedPage page = pdf::load_page(document.get(), static_cast<int>(index));
    // Tables are found on the page as it is shown; when most of its text
    // runs in another direction (a page turned by /Rotate whose content was
    // not, or text drawn mirrored), they are read in the direction of the
    // text. Turning by quarters and mirroring find the same cells, so the
    // count does not depend on the direction.
    DisplayTransform transform{api.FPDFPage_GetRotation(page.get()), false};
    std::vector<lattice::Table> tables =
        lattice::tables_from_edges(page_edges(page.get(), transform));
    result.tables_seen += tables.size();
    // Laying out a page's text is the costly part of reading it: it is done
    // for pages with tables, and for other pages only as long as no selected
    // page has shown any text (all that matters is whether there is some).
    if (tables.empty() && text_length > 0) continue;
    const pdf::ScopedTextPage text_page(api.FPDFText_LoadPage(page.get()));
    if (text_page) text_length += page_text_length(text_page.get());
    if (tables.empty()) continue;
    if (text_page) {
      const DisplayTransform reading = reading_transform(text_page.get(), transform);
      if (reading.quarter_turns != (transform.quarter_turns & 3) ||
          reading.mirrored != transform.mirrored) {
        transform = reading;
        tables = lattice::tables_from_edges(page_edges(page.get(), transform));
      }
    }
    std::vector<lattice::Char> chars;
    if (text_page) {
      chars = page_chars(text_page.get(), transform);
      for (lattice::Char& space : page_space_chars(page.get(), text_page.get(), transform, chars)) {
        chars.push_back(std::move(space));
      }
    }
    for (const lattice::Table& table : tables) {
      for (Row& row : normalize_rows(lattice::table_text(table, chars))) {
        result.rows.push_back(std::move(row));
      }
    }
  }
  result.pages_seen = pages.size();
  if (text_length == 0) throw ConversionError("Scanned PDF detected: OCR support is coming soon");
  if (result.rows.empty()) throw ConversionError("No tables found in selected text-based pages");
  return result;
}

}  // namespace pdf_excel_local
