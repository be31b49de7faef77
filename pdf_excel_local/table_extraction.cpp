#include <atomic>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "base/pdfium.h"
#include "base/text.h"
#include "pdf_excel_local/convert.h"
#include "pdf_excel_local/lattice.h"
#include "pdf_excel_local/page_content.h"
#include "pdf_excel_local/shared_content.h"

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

namespace {

std::atomic<std::size_t> loaded_pages{0};

// A page with this many objects and characters makes it worth finding the
// pages that draw the same content (a pass of qpdf over the file, which
// costs more than reading a few light pages again).
constexpr std::size_t HEAVY_PAGE = 10000;

// What one page gives: its tables, its text length (0 when it was not
// needed), and its rows, result.rows[rows_begin, rows_end); and how heavy
// it was to read: its objects and, when its text was read, its characters.
struct PageOutcome {
  std::size_t weight = 0;
  std::size_t tables = 0;
  std::size_t text_length = 0;
  std::size_t rows_begin = 0;
  std::size_t rows_end = 0;
};

// Reads one page: its tables, and its text when it has tables or when no
// page before it has shown text (`need_text`). Rows go to `rows`.
PageOutcome read_page(pdf::FPDF_DOCUMENT document, std::size_t index, bool need_text,
                      std::vector<Row>& rows) {
  const pdf::Api& api = pdf::api();
  PageOutcome outcome;
  outcome.rows_begin = outcome.rows_end = rows.size();
  const pdf::ScopedPage page = pdf::load_page(document, static_cast<int>(index));
  ++loaded_pages;
  outcome.weight = static_cast<std::size_t>(std::max(api.FPDFPage_CountObjects(page.get()), 0));
  // Tables are found on the page as it is shown; when most of its text
  // runs in another direction (a page turned by /Rotate whose content was
  // not, or text drawn mirrored), they are read in the direction of the
  // text. Turning by quarters and mirroring find the same cells, so the
  // count does not depend on the direction.
  DisplayTransform transform{api.FPDFPage_GetRotation(page.get()), false};
  std::vector<lattice::Table> tables =
      lattice::tables_from_edges(page_edges(page.get(), transform));
  outcome.tables = tables.size();
  // Laying out a page's text is the costly part of reading it: it is done
  // for pages with tables, and for other pages only as long as no selected
  // page has shown any text (all that matters is whether there is some).
  if (tables.empty() && !need_text) return outcome;
  const pdf::ScopedTextPage text_page(api.FPDFText_LoadPage(page.get()));
  if (text_page) {
    outcome.text_length = page_text_length(text_page.get());
    outcome.weight +=
        static_cast<std::size_t>(std::max(api.FPDFText_CountChars(text_page.get()), 0));
  }
  if (tables.empty()) return outcome;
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
      rows.push_back(std::move(row));
    }
  }
  outcome.rows_end = rows.size();
  return outcome;
}

}  // namespace

std::size_t pages_loaded() { return loaded_pages; }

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
  const auto page_count =
      static_cast<std::size_t>(std::max(api.FPDF_GetPageCount(document.get()), 0));
  const std::vector<std::size_t> pages = parse_pages(page_spec, page_count);

  // Pages that draw the same content give the same outcome: once a heavy
  // page has been read, the pages are told apart by their content, and each
  // content is read once.
  std::vector<std::string> keys;
  bool keys_tried = pages.size() < 2;
  std::vector<std::pair<std::size_t, PageOutcome>> read_so_far;
  std::unordered_map<std::string_view, PageOutcome> outcomes;

  ConversionResult result;
  std::size_t text_length = 0;
  for (const std::size_t index : pages) {
    const auto seen = keys.empty() ? outcomes.end() : outcomes.find(keys[index]);
    if (seen != outcomes.end()) {
      const PageOutcome& earlier = seen->second;
      result.tables_seen += earlier.tables;
      text_length += earlier.text_length;
      result.rows.reserve(result.rows.size() + (earlier.rows_end - earlier.rows_begin));
      for (std::size_t r = earlier.rows_begin; r < earlier.rows_end; ++r) {
        result.rows.push_back(result.rows[r]);
      }
      continue;
    }
    const PageOutcome outcome = read_page(document.get(), index, text_length == 0, result.rows);
    result.tables_seen += outcome.tables;
    text_length += outcome.text_length;
    if (!keys.empty()) {
      outcomes.emplace(keys[index], outcome);
    } else if (!keys_tried) {
      read_so_far.emplace_back(index, outcome);
      if (outcome.weight >= HEAVY_PAGE) {
        keys_tried = true;
        keys = page_content_keys(input_path, page_count);
        if (!keys.empty()) {
          for (const auto& [earlier, earlier_outcome] : read_so_far) {
            outcomes.emplace(keys[earlier], earlier_outcome);
          }
        }
        read_so_far.clear();
      }
    }
  }
  result.pages_seen = pages.size();
  if (text_length == 0) throw ConversionError("Scanned PDF detected: OCR support is coming soon");
  if (result.rows.empty()) throw ConversionError("No tables found in selected text-based pages");
  return result;
}

}  // namespace pdf_excel_local
