// Groups recognised pieces of text into lines and puts the lines into
// reading order.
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

// Pieces whose vertical extents overlap by at least half the smaller height
// form one line, read left to right with one space between pieces; lines
// run from top to bottom. Pieces with empty text are dropped.
std::vector<std::string> arrange_lines(std::vector<PlacedText> pieces);

}  // namespace vx::ocr
