// Content streams that draw small ruled tables for the table extraction tests.
#pragma once

#include <string>
#include <vector>

namespace vx::test {

// How the rules of a fixture table are drawn.
enum class RuleStyle {
  Rectangles,  // one stroked `re` per cell
  Lines,       // one stroked m/l line per row and column boundary
  ThinFills,   // one filled 0.5-point-thick rectangle per boundary
};

// A content stream drawing `cells` (rows of texts, "" for an empty cell) as
// a ruled grid with its top left corner at (left, top) in user space, columns
// 80 points wide and rows 20 points high, with the text of each cell in
// Helvetica (/F1) 10 points. With `Rectangles`, a row with fewer cells has
// rectangles only for its cells. Texts must be plain ASCII without
// parentheses or backslashes.
std::string ruled_table(const std::vector<std::vector<std::string>>& cells,
                        RuleStyle style = RuleStyle::Rectangles, double left = 72,
                        double top = 720);

}  // namespace vx::test
