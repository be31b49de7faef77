#include <gtest/gtest.h>

#include "pdf_excel_local/convert.h"

namespace pdf_excel_local {
namespace {

const std::string UNREADABLE = "Page range must use numbers such as 1-5 or 1,3,5";
const std::string NONE = "No valid pages selected";

struct Case {
  std::optional<std::string> selection;
  std::size_t total;
  std::vector<std::size_t> pages;  // expected, when error is empty
  std::string error;
};

std::vector<std::size_t> range(std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  for (std::size_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

TEST(ParsePages, TableOfSpecifications) {
  const std::string thirty_digits(30, '9');
  const std::vector<Case> cases = {
      {std::nullopt, 10, range(0, 9), ""},
      {"", 10, range(0, 9), ""},
      {"3,1,3", 10, {0, 2}, ""},
      {"8-20", 10, {7, 8, 9}, ""},
      {"0-2", 10, {0, 1}, ""},
      {"1-" + thirty_digits, 10, range(0, 9), ""},
      {thirty_digits, 10, {}, NONE},
      {thirty_digits + "-" + thirty_digits, 10, {}, NONE},
      {"5-3", 10, {}, NONE},
      {"5-3,1", 10, {0}, ""},
      {"0", 10, {}, NONE},
      {"11", 10, {}, NONE},
      {"11-15", 10, {}, NONE},
      {"+2", 10, {1}, ""},
      {"007", 10, {6}, ""},
      {" 2 - 4 ", 10, {1, 2, 3}, ""},
      {"2-+4", 10, {1, 2, 3}, ""},
      {"4--2", 10, {}, NONE},
      {"-2", 10, {}, UNREADABLE},
      {"2-", 10, {}, UNREADABLE},
      {"-", 10, {}, UNREADABLE},
      {"1-2-3", 10, {}, UNREADABLE},
      {"1.5", 10, {}, UNREADABLE},
      {"1 2", 10, {}, UNREADABLE},
      {"a", 10, {}, UNREADABLE},
      {"1,a", 10, {}, UNREADABLE},
      {"a,99", 10, {}, UNREADABLE},
      {"99,a", 10, {}, UNREADABLE},
      {"1,,3", 10, {0, 2}, ""},
      {",2,", 10, {1}, ""},
      {"1, 3", 10, {0, 2}, ""},
      {",", 10, {}, NONE},
      {" ", 10, {}, NONE},
      {"1;3", 10, {}, UNREADABLE},
      {"1\xEF\xBC\x8C"
       "3",
       10,
       {},
       UNREADABLE},  // full-width comma
      {"2\xE2\x80\x93"
       "4",
       10,
       {},
       UNREADABLE},  // en dash
      {"+ 2", 10, {}, UNREADABLE},
      {"\xC2\xA0"
       "2\xE3\x80\x80",
       10,
       {1},
       ""},  // no-break and ideographic spaces
      {"1-1000000000", 10, range(0, 9), ""},
      {std::nullopt, 0, {}, ""},
      {"", 0, {}, ""},
      {"1", 0, {}, NONE},
      {"1-5", 0, {}, NONE},
  };
  for (const Case& c : cases) {
    const std::string label = c.selection ? "'" + *c.selection + "'" : "absent";
    if (c.error.empty()) {
      EXPECT_EQ(parse_pages(c.selection, c.total), c.pages) << label;
    } else {
      try {
        parse_pages(c.selection, c.total);
        ADD_FAILURE() << label << " was accepted";
      } catch (const ConversionError& error) {
        EXPECT_EQ(error.what(), c.error) << label;
      }
    }
  }
}

}  // namespace
}  // namespace pdf_excel_local
