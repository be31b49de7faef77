// Lattice table detection: ruling edges in, tables of cells out, and the
// text of each cell from the characters of the page.
//
// Everything here works in display coordinates: x grows to the right and
// `top` grows downwards, in PDF units, on the page as it is shown (page
// rotation already applied). Nothing here touches a PDF library.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pdf_excel_local::lattice {

// Tolerances, in points.
inline constexpr double SNAP_TOLERANCE = 3;   // edges this close are moved onto one line
inline constexpr double JOIN_TOLERANCE = 3;   // collinear edges with gaps this small are joined
inline constexpr double EDGE_MIN_LENGTH = 3;  // shorter edges are dropped after joining
inline constexpr double EDGE_MIN_LENGTH_PREFILTER =
    1;  // shorter raw edges are dropped before snapping
inline constexpr double INTERSECTION_TOLERANCE = 3;  // reach of an edge end towards a crossing edge
inline constexpr double TEXT_X_TOLERANCE = 3;        // gap between letters that still joins a word
inline constexpr double TEXT_Y_TOLERANCE = 3;        // difference of tops that still shares a line
// A page whose rules cross more often than this holds no table (a hatched
// drawing or a fine grid), which bounds the work a single page can cause.
inline constexpr std::size_t MAX_INTERSECTIONS = 100000;

// A horizontal (top == bottom) or vertical (x0 == x1) ruling.
struct Edge {
  double x0 = 0;
  double top = 0;
  double x1 = 0;
  double bottom = 0;
  bool horizontal = false;

  double length() const { return horizontal ? x1 - x0 : bottom - top; }
};

// One character as the page draws it. `text` is UTF-8 (usually one code
// point); `upright` tells horizontal text running left to right, `upward`
// text that is not upright and runs up the page (read bottom to top).
// `reported_mirrored` marks a character that the text layer reports as the
// mirror image of the glyph drawn (a bracket in text it read right to left).
struct Char {
  std::string text;
  double x0 = 0;
  double top = 0;
  double x1 = 0;
  double bottom = 0;
  bool upright = true;
  bool upward = false;
  bool reported_mirrored = false;
};

// x0, top, x1, bottom.
using Cell = std::array<double, 4>;

// A table: its rows, top to bottom, each with one slot per column of the
// table (left to right); a slot is empty where no cell starts there.
struct Table {
  std::vector<std::vector<std::optional<Cell>>> rows;
};

// Snaps nearly aligned edges together, joins collinear pieces and drops
// short ones.
std::vector<Edge> merge_edges(std::vector<Edge> edges);

// Finds the tables formed by already merged edges: cells are the smallest
// rectangles bounded by edges whose corners are intersections, tables are
// groups of cells connected by shared corners (at least two cells), ordered
// top to bottom, then left to right.
std::vector<Table> find_tables(const std::vector<Edge>& edges);

// Both steps above, from raw edges.
std::vector<Table> tables_from_edges(std::vector<Edge> raw_edges);

// The text of every cell of `table` (absent for an empty slot): the
// characters whose centre lies in the cell, grouped into words and lines;
// words are joined by a space, lines by a line feed. Each line is in logical
// order: right-to-left runs, drawn in visual order, are turned round.
std::vector<std::vector<std::optional<std::string>>> table_text(const Table& table,
                                                                const std::vector<Char>& chars);

// Text of a set of characters, grouped into words and lines as above. A
// line whose direction its own letters leave open (left-to-right letters at
// one end, right-to-left at the other) reads right to left when
// `right_to_left` is set (the text around it mostly reads so).
std::string chars_to_text(const std::vector<const Char*>& chars, bool right_to_left = false);

}  // namespace pdf_excel_local::lattice
