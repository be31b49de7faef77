// The table converter: page selection, table extraction from text-based PDFs,
// CSV and XLSX writers, the conversion that joins them, and the converter's
// own command. Nothing here depends on the engine in tools/.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/args.h"

namespace pdf_excel_local {

namespace fs = std::filesystem;

// The one failure whose message is meant for the user, shown unchanged. Every
// other failure is an ordinary exception that passes through untouched.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Row = std::vector<std::string>;

// Outcome of a table extraction.
struct ConversionResult {
  std::vector<Row> rows;        // normalised rows, page by page, table by table
  std::size_t pages_seen = 0;   // pages looked at
  std::size_t tables_seen = 0;  // tables found on them
};

// Turns a page specification ("1-5", "1,3,5"; absent or empty means every
// page) into sorted, distinct, zero-based page indices below total_pages.
// Throws ConversionError "Page range must use numbers such as 1-5 or 1,3,5"
// or "No valid pages selected".
std::vector<std::size_t> parse_pages(const std::optional<std::string>& page_spec,
                                     std::size_t total_pages);

// One cell as a single line: white-space runs (line breaks included) become
// one space, white space at both ends goes; an absent cell is the empty text.
std::string normalize_cell(const std::optional<std::string>& value);

// The rows of one table with every cell normalised, keeping each row's
// length; rows whose cells are all empty are dropped.
std::vector<Row> normalize_rows(const std::vector<std::vector<std::optional<std::string>>>& table);

// Finds the ruled tables on the selected pages and returns their normalised
// rows. Throws ConversionError for a document that needs a password, a bad
// page selection, pages without text, and no rows found.
ConversionResult extract_tables(const fs::path& input_path,
                                const std::optional<std::string>& page_spec);

// CSV with a UTF-8 byte-order mark, CR LF row ends, and quotes only where a
// cell holds a comma, a double quote or a line break.
void write_csv(const std::vector<Row>& rows, const fs::path& output_path);

// One worksheet "Extracted tables", every cell a string, columns L + 2 wide
// within 10..42 characters.
void write_xlsx(const std::vector<Row>& rows, const fs::path& output_path);

// Tests the input, extracts the tables and writes them as "csv" or "xlsx".
ConversionResult convert(const fs::path& input_path, const fs::path& output_path,
                         const std::optional<std::string>& page_spec,
                         const std::string& export_format);

// The grammar of the converter's own command: a PDF path, --pages,
// --format (csv or xlsx, default csv) and a required --output.
vx::args::Command build_parser();

// The converter's own command (argv without the program name); returns the
// exit status. Failures other than ConversionError pass through.
int main(const std::vector<std::string>& argv);

}  // namespace pdf_excel_local
