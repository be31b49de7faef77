#include <xlsxwriter.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "pdf_excel_local/convert.h"

namespace pdf_excel_local {

namespace {

const char* const SHEET_TITLE = "Extracted tables";
// A spreadsheet cell holds at most this many characters.
constexpr std::size_t MAX_CELL_CHARS = 32767;

using vx::create_parent;

bool needs_quotes(const std::string& cell) {
  return cell.find_first_of(",\"\r\n") != std::string::npos;
}

// Number of code points (characters) of UTF-8 text.
std::size_t char_count(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    vx::decode_utf8(text, pos);
    ++count;
  }
  return count;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The cell's text as stored, at most the cell limit of characters, cut at a
// character boundary. Spreadsheet readers read "_xHHHH_" in stored text as
// the character U+HHHH; a "_" that starts such a sequence in the cell's own
// text is stored as "_x005F_" (an escaped "_") so that the text reads back
// as it is.
std::string cell_text(const std::string& text) {
  std::string stored;
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const bool looks_escaped =
        text[at] == '_' && at + 7 <= text.size() && text[at + 1] == 'x' && text[at + 6] == '_' &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at + 2),
                    text.begin() + static_cast<std::ptrdiff_t>(at + 6), is_hex_digit);
    const std::size_t start = at;
    vx::decode_utf8(text, at);
    const std::size_t width = looks_escaped ? 7 : 1;
    if (count + width > MAX_CELL_CHARS) break;
    count += width;
    if (looks_escaped) {
      stored += "_x005F_";
    } else {
      stored.append(text, start, at - start);
    }
  }
  return stored;
}

struct WorkbookCloser {
  void operator()(lxw_workbook* workbook) const {
    // Only reached on a failure path: free the workbook without writing it.
    lxw_workbook_free(workbook);
  }
};

[[noreturn]] void fail(const fs::path& path, lxw_error error) {
  throw std::runtime_error("Cannot write the workbook " + vx::path_text(path) + ": " +
                           lxw_strerror(error));
}

}  // namespace

void write_csv(const std::vector<Row>& rows, const fs::path& output_path) {
  create_parent(output_path);
  std::string data = "\xEF\xBB\xBF";
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) data += ',';
      const std::string& cell = row[i];
      if (!needs_quotes(cell)) {
        data += cell;
        continue;
      }
      data += '"';
      for (const char c : cell) {
        if (c == '"') data += '"';
        data += c;
      }
      data += '"';
    }
    data += "\r\n";
  }
  vx::write_file(output_path, data);
}

void write_xlsx(const std::vector<Row>& rows, const fs::path& output_path) {
  create_parent(output_path);
  if (rows.size() > LXW_ROW_MAX) fail(output_path, LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
  std::size_t columns = 0;
  for (const Row& row : rows) columns = std::max(columns, row.size());
  if (columns > LXW_COL_MAX) fail(output_path, LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);

  // The writer opens the file by name when the workbook is closed: it gets
  // the temporary file's name, which takes the output's place once whole.
  vx::AtomicFile file(output_path);
  std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(
      workbook_new(file.temporary_path().c_str()));
  if (!workbook) fail(output_path, LXW_ERROR_CREATING_XLSX_FILE);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), SHEET_TITLE);
  if (sheet == nullptr) fail(output_path, LXW_ERROR_MEMORY_MALLOC_FAILED);

  std::vector<std::size_t> longest(columns, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& text = rows[r][c];
      longest[c] = std::max(longest[c], char_count(text));
      if (text.empty()) continue;
      const lxw_error error =
          worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                 cell_text(text).c_str(), nullptr);
      if (error != LXW_NO_ERROR) fail(output_path, error);
    }
  }
  for (std::size_t c = 0; c < columns; ++c) {
    const double width = static_cast<double>(std::clamp<std::size_t>(longest[c] + 2, 10, 42));
    // The writer stores (round(w * 7) + 5) / 7 characters for a width w (a
    // 7-pixel digit plus 5 pixels of padding); giving w = width - 5/7 makes
    // the stored width exactly `width`.
    const lxw_error error = worksheet_set_column(
        sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width - 5.0 / 7.0, nullptr);
    if (error != LXW_NO_ERROR) fail(output_path, error);
  }
  const lxw_error error = workbook_close(workbook.release());
  if (error != LXW_NO_ERROR) fail(output_path, error);
  file.commit();
}

ConversionResult convert(const fs::path& input_path, const fs::path& output_path,
                         const std::optional<std::string>& page_spec,
                         const std::string& export_format) {
  if (!vx::path_exists(input_path)) {
    throw ConversionError("Input file not found: " + vx::path_text(input_path));
  }
  if (!vx::has_extension(input_path, ".pdf")) throw ConversionError("Input file must be a PDF");
  ConversionResult result = extract_tables(input_path, page_spec);
  if (export_format == "csv") {
    write_csv(result.rows, output_path);
  } else if (export_format == "xlsx") {
    write_xlsx(result.rows, output_path);
  } else {
    throw ConversionError("Unsupported export format");
  }
  return result;
}

}  // namespace pdf_excel_local
