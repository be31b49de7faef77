#include "ocr_helper/reading_order.h"

#include <algorithm>

#include "base/text.h"

namespace vx::ocr {

namespace {

struct Line {
  float top = 0, bottom = 0;
  std::vector<PlacedText> pieces;

  float center() const { return (top + bottom) / 2; }
};

float overlap(float top_a, float bottom_a, float top_b, float bottom_b) {
  return std::min(bottom_a, bottom_b) - std::max(top_a, top_b);
}

}  // namespace

std::vector<std::string> arrange_lines(std::vector<PlacedText> pieces) {
  std::erase_if(pieces, [](const PlacedText& piece) {
    return trim_white_space(piece.text).empty();
  });
  std::sort(pieces.begin(), pieces.end(), [](const PlacedText& a, const PlacedText& b) {
    return a.top + a.bottom < b.top + b.bottom;
  });
  std::vector<Line> lines;
  for (PlacedText& piece : pieces) {
    const float height = piece.bottom - piece.top;
    // The line that shares the most height with this piece, if it shares enough.
    Line* best = nullptr;
    float best_overlap = 0;
    for (Line& line : lines) {
      // Compare with the line's piece nearest across: a slanted line drifts
      // up or down along its length, so its far end may share no height
      // with this piece while its near end does.
      const PlacedText* nearest = nullptr;
      float nearest_gap = 0;
      for (const PlacedText& other : line.pieces) {
        const float gap = std::max({0.0f, other.left - piece.right, piece.left - other.right});
        if (nearest == nullptr || gap < nearest_gap) {
          nearest = &other;
          nearest_gap = gap;
        }
      }
      const float shared = overlap(piece.top, piece.bottom, nearest->top, nearest->bottom);
      const float needed = 0.5f * std::min(height, nearest->bottom - nearest->top);
      if (shared >= needed && shared > best_overlap) {
        best = &line;
        best_overlap = shared;
      }
    }
    if (best == nullptr) {
      lines.push_back(Line{piece.top, piece.bottom, {}});
      best = &lines.back();
    }
    best->top = std::min(best->top, piece.top);
    best->bottom = std::max(best->bottom, piece.bottom);
    best->pieces.push_back(std::move(piece));
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.center() < b.center(); });
  std::vector<std::string> texts;
  for (Line& line : lines) {
    std::sort(line.pieces.begin(), line.pieces.end(),
              [](const PlacedText& a, const PlacedText& b) { return a.left < b.left; });
    std::string text;
    for (const PlacedText& piece : line.pieces) {
      if (!text.empty()) text += ' ';
      text += trim_white_space(piece.text);
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace vx::ocr
