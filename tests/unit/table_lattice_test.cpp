// Lattice geometry: edges to cells to tables, and the text of cells.
#include <gtest/gtest.h>

#include "pdf_excel_local/lattice.h"

namespace pdf_excel_local::lattice {
namespace {

Edge h(double x0, double x1, double top) { return {x0, top, x1, top, true}; }
Edge v(double x, double top, double bottom) { return {x, top, x, bottom, false}; }

// A grid of `rows` x `columns` cells, 50 wide and 20 high, from (0, 0).
std::vector<Edge> grid(int rows, int columns, double x = 0, double y = 0) {
  std::vector<Edge> edges;
  for (int r = 0; r <= rows; ++r) edges.push_back(h(x, x + 50.0 * columns, y + 20.0 * r));
  for (int c = 0; c <= columns; ++c) edges.push_back(v(x + 50.0 * c, y, y + 20.0 * rows));
  return edges;
}

Char ch(const std::string& text, double x0, double top, double width = 5, double height = 10) {
  return {text, x0, top, x0 + width, top + height, true};
}

TEST(TableLattice, SnapsJoinsAndDropsEdges) {
  const std::vector<Edge> merged = merge_edges({
      h(0, 100, 10), h(0, 60, 12.5),  // 2.5 apart: snapped onto 11.25, then joined
      h(0, 40, 50), h(42, 90, 50),    // gap of 2: joined
      h(0, 40, 80), h(45, 90, 80),    // gap of 5: kept apart
      h(0, 2.5, 120),                 // shorter than 3 points: dropped
      v(10, 0, 0.5),                  // shorter than 1 point: dropped before snapping
  });
  std::vector<std::array<double, 3>> found;
  for (const Edge& e : merged) {
    ASSERT_TRUE(e.horizontal);
    found.push_back({e.x0, e.x1, e.top});
  }
  const std::vector<std::array<double, 3>> expected = {
      {0, 100, 11.25}, {0, 90, 50}, {0, 40, 80}, {45, 90, 80}};
  EXPECT_EQ(found, expected);
}

TEST(TableLattice, GridBecomesOneTable) {
  const std::vector<Table> tables = tables_from_edges(grid(2, 3));
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0].rows.size(), 2u);
  for (const auto& row : tables[0].rows) {
    ASSERT_EQ(row.size(), 3u);
    for (const auto& cell : row) EXPECT_TRUE(cell.has_value());
  }
  EXPECT_EQ(*tables[0].rows[1][2], (Cell{100, 20, 150, 40}));
}

TEST(TableLattice, EdgesThatFallShortStillMeetWithinTolerance) {
  // Verticals stop 2 points short of the bottom rule and start 2 below the top.
  std::vector<Edge> edges = {h(0, 100, 0), h(0, 100, 20), h(0, 100, 40)};
  for (const double x : {0.0, 50.0, 100.0}) edges.push_back(v(x, 2, 38));
  const std::vector<Table> tables = tables_from_edges(edges);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].rows.size(), 2u);
}

TEST(TableLattice, SingleCellIsNoTableAndTablesRunTopToBottom) {
  std::vector<Edge> edges = grid(1, 1, 300, 0);                 // a lone box
  for (const Edge& e : grid(1, 2, 0, 200)) edges.push_back(e);  // lower table
  for (const Edge& e : grid(2, 1, 0, 100)) edges.push_back(e);  // upper table
  const std::vector<Table> tables = tables_from_edges(edges);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].rows.size(), 2u);  // the one starting at top 100
  EXPECT_EQ(tables[1].rows.size(), 1u);
  EXPECT_EQ(tables[1].rows[0].size(), 2u);
}

TEST(TableLattice, SpanningCellLeavesEmptySlots) {
  // Two rows; the top row is one cell spanning both columns.
  const std::vector<Edge> edges = {h(0, 100, 0), h(0, 100, 20), h(0, 100, 40),
                                   v(0, 0, 40),  v(100, 0, 40), v(50, 20, 40)};
  const std::vector<Table> tables = tables_from_edges(edges);
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0].rows.size(), 2u);
  ASSERT_EQ(tables[0].rows[0].size(), 2u);
  EXPECT_TRUE(tables[0].rows[0][0].has_value());
  EXPECT_FALSE(tables[0].rows[0][1].has_value());
  EXPECT_EQ(*tables[0].rows[0][0], (Cell{0, 0, 100, 20}));
}

TEST(TableLattice, HatchedPageHoldsNoTable) {
  // 320 x 320 crossing lines: more crossings than any table has.
  std::vector<Edge> edges;
  for (int i = 0; i < 320; ++i) {
    edges.push_back(h(0, 3200, 10.0 * i));
    edges.push_back(v(10.0 * i, 0, 3200));
  }
  EXPECT_TRUE(tables_from_edges(edges).empty());
  // A large but plausible grid is still found.
  EXPECT_EQ(tables_from_edges(grid(100, 20)).size(), 1u);
}

TEST(TableLattice, CellTextGroupsWordsAndLines) {
  struct Case {
    const char* name;
    std::vector<Char> chars;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"letters within 3 points join", {ch("a", 0, 0), ch("b", 7.9, 0)}, "ab"},
      {"a wider gap starts a word", {ch("a", 0, 0), ch("b", 8.1, 0)}, "a b"},
      {"a space character starts a word", {ch("a", 0, 0), ch(" ", 5, 0), ch("b", 6, 0)}, "a b"},
      {"read left to right whatever the drawing order", {ch("b", 6, 0), ch("a", 0, 0)}, "ab"},
      {"tops within 3 points share a line", {ch("a", 0, 0), ch("b", 6, 2.5)}, "ab"},
      {"lower text is a new line", {ch("c", 0, 12), ch("a", 0, 0), ch("b", 6, 0)}, "ab\nc"},
      {"ligatures are written out", {ch("\xEF\xAC\x81", 0, 0), ch("x", 5, 0)}, "fix"},
      {"vertical text reads top to bottom",
       {{"b", 0, 7, 10, 12, false}, {"a", 0, 0, 10, 5, false}},
       "ab"},
  };
  for (const Case& c : cases) {
    std::vector<const Char*> pointers;
    for (const Char& x : c.chars) pointers.push_back(&x);
    EXPECT_EQ(chars_to_text(pointers), c.text) << c.name;
  }
}

TEST(TableLattice, CharactersGoToTheCellHoldingTheirCentre) {
  const std::vector<Table> tables = tables_from_edges(grid(1, 2));
  ASSERT_EQ(tables.size(), 1u);
  const std::vector<Char> chars = {
      ch("L", 10, 5), ch("R", 47, 5, 6),  // centre at 50: belongs to the right cell
      ch("x", 200, 5),                    // outside the table
  };
  const auto rows = table_text(tables[0], chars);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 2u);
  EXPECT_EQ(rows[0][0], std::optional<std::string>("L"));
  EXPECT_EQ(rows[0][1], std::optional<std::string>("R"));
}

}  // namespace
}  // namespace pdf_excel_local::lattice
