// Puts recognised pieces of text into reading order: blocks and columns
// first (a recursive cut along the gaps between pieces), then lines.
#pragma once

#include <string>
#include <vector>

namespace vx::ocr {

// A piece of recognised text and where it lies on the page (image pixels,
// origin top left, y growing downwards).
struct PlacedText {
  float left = 0, top = 0, right = 0, bottom = 0;
  std::string text;
};

// The lines of a page in reading order. Pieces with empty text are dropped.
//
// The page is cut recursively, in the manner of an XY-cut: into bands along
// the horizontal gaps between pieces, then runs of bands that share a
// vertical gap (a gutter) are cut along it into columns, read left to right
// and each top to bottom. A piece that spans the gutter (a heading over the
// columns) ends the run, so it is read before or after the columns, where
// it stands. Columns count only when every one of them holds running text
// (wide enough, its pieces mostly filling its width); anything else, a
// table or a form, is read row by row.
//
// Within a block, pieces whose vertical extents overlap by at least half the
// smaller height form one line, read left to right with one space between
// pieces; lines run from top to bottom.
std::vector<std::string> arrange_lines(std::vector<PlacedText> pieces);

}  // namespace vx::ocr
