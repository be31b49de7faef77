#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/integer.h"
#include "base/text.h"
#include "pdf_excel_local/convert.h"

namespace pdf_excel_local {

namespace {

const char* const UNREADABLE = "Page range must use numbers such as 1-5 or 1,3,5";

// Reads an optionally signed decimal number with white space around it.
// Numbers beyond the 64-bit range saturate: they only need to compare as
// larger (or smaller) than any page count.
std::optional<std::int64_t> read_number(std::string_view text) {
  const auto number = vx::parse_whole_number(text);
  if (!number) return std::nullopt;
  return number->value;
}

}  // namespace

std::vector<std::size_t> parse_pages(const std::optional<std::string>& page_spec,
                                     std::size_t total_pages) {
  std::vector<std::size_t> pages;
  if (!page_spec || page_spec->empty()) {
    pages.resize(total_pages);
    for (std::size_t i = 0; i < total_pages; ++i) pages[i] = i;
    return pages;
  }
  const auto total = static_cast<std::int64_t>(total_pages);
  std::vector<bool> chosen(total_pages, false);
  std::string_view rest = *page_spec;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = vx::trim_white_space(rest.substr(0, comma));
    if (!item.empty()) {
      const std::size_t hyphen = item.find('-');
      if (hyphen != std::string_view::npos) {
        const auto start = read_number(item.substr(0, hyphen));
        const auto end = read_number(item.substr(hyphen + 1));
        if (!start || !end) throw ConversionError(UNREADABLE);
        const std::int64_t first = std::max<std::int64_t>(1, *start);
        const std::int64_t last = std::min(total, *end);
        for (std::int64_t page = first; page <= last; ++page) {
          chosen[static_cast<std::size_t>(page - 1)] = true;
        }
      } else {
        const auto page = read_number(item);
        if (!page) throw ConversionError(UNREADABLE);
        if (*page >= 1 && *page <= total) chosen[static_cast<std::size_t>(*page - 1)] = true;
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  for (std::size_t i = 0; i < total_pages; ++i) {
    if (chosen[i]) pages.push_back(i);
  }
  if (pages.empty()) throw ConversionError("No valid pages selected");
  return pages;
}

}  // namespace pdf_excel_local
