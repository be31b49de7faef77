/*
 * Writes PDF drawing operators as text: first the rules of the grid in the chosen style, then one
 * text object holding the cell texts. Both halves compute positions from the same column width and
 * row height, so texts stay inside their cells. Rows go downwards from the top while PDF
 * coordinates grow upwards, hence the subtractions.
 */
#include "tests/support/table_fixtures.h"

#include <algorithm>
#include <sstream>

namespace vx::test {

namespace {

constexpr double COLUMN_WIDTH = 80;
constexpr double ROW_HEIGHT = 20;

}  // namespace

std::string ruled_table(const std::vector<std::vector<std::string>>& cells, RuleStyle style,
                        double left, double top) {
  std::ostringstream out;
  std::size_t columns = 0;
  // The longest row sets the grid width. Lines and ThinFills draw the full grid even where a row
  // is short.
  for (const auto& row : cells) columns = std::max(columns, row.size());
  const double width = COLUMN_WIDTH * static_cast<double>(columns);
  const double height = ROW_HEIGHT * static_cast<double>(cells.size());
  out << "0.5 w\n";
  switch (style) {
    case RuleStyle::Rectangles:
      for (std::size_t r = 0; r < cells.size(); ++r) {
        for (std::size_t c = 0; c < cells[r].size(); ++c) {
          // `re` takes the lower left corner, hence r + 1: with top 720, row 0 starts at y 700.
          out << left + COLUMN_WIDTH * static_cast<double>(c) << ' '
              << top - ROW_HEIGHT * static_cast<double>(r + 1) << ' ' << COLUMN_WIDTH << ' '
              << ROW_HEIGHT << " re\n";
        }
      }
      out << "S\n";
      break;
    case RuleStyle::Lines:
      for (std::size_t r = 0; r <= cells.size(); ++r) {
        const double y = top - ROW_HEIGHT * static_cast<double>(r);
        out << left << ' ' << y << " m " << left + width << ' ' << y << " l\n";
      }
      for (std::size_t c = 0; c <= columns; ++c) {
        const double x = left + COLUMN_WIDTH * static_cast<double>(c);
        out << x << ' ' << top << " m " << x << ' ' << top - height << " l\n";
      }
      out << "S\n";
      break;
    case RuleStyle::ThinFills:
      for (std::size_t r = 0; r <= cells.size(); ++r) {
        const double y = top - ROW_HEIGHT * static_cast<double>(r);
        // Shifted by half the thickness to centre the bar on the boundary: for y 720 it spans
        // 719.75 to 720.25.
        out << left << ' ' << y - 0.25 << ' ' << width << " 0.5 re f\n";
      }
      for (std::size_t c = 0; c <= columns; ++c) {
        const double x = left + COLUMN_WIDTH * static_cast<double>(c);
        out << x - 0.25 << ' ' << top - height << " 0.5 " << height << " re f\n";
      }
      break;
  }
  out << "BT /F1 10 Tf\n";
  for (std::size_t r = 0; r < cells.size(); ++r) {
    for (std::size_t c = 0; c < cells[r].size(); ++c) {
      if (cells[r][c].empty()) continue;
      // Tm sets an absolute position, so skipping an empty cell shifts nothing. With the default
      // corner the first text starts at (76, 706), 4 points in and 6 up from the lower left corner
      // of its cell.
      out << "1 0 0 1 " << left + COLUMN_WIDTH * static_cast<double>(c) + 4 << ' '
          << top - ROW_HEIGHT * static_cast<double>(r + 1) + 6 << " Tm (" << cells[r][c]
          << ") Tj\n";
    }
  }
  out << "ET\n";
  return out.str();
}

}  // namespace vx::test
