#include "ocr_helper/reading_order.h"

#include <algorithm>

#include "base/text.h"

namespace vx::ocr {

namespace {

// A gutter between columns is at least this wide, in median piece heights
// (a word space is about a third of one).
constexpr float MIN_GUTTER = 0.8f;
// A column of running text is at least this wide, in median piece heights
// (about a dozen words of its size), holds at least two lines, and at
// least half of its pieces fill
// this share of its width (its lines are full but for the last of a
// paragraph; a table's cells are not).
constexpr float MIN_COLUMN_WIDTH = 6.0f;
constexpr float FULL_LINE_SHARE = 0.5f;
// Bands are cut between the middles of pieces (this share of their height
// around their centre), so that boxes grown past their ink, or a line
// slanted by a degree, do not join neighbouring lines.
constexpr float CORE_SHARE = 0.5f;

struct Line {
  float top = 0, bottom = 0;
  std::vector<PlacedText> pieces;

  float center() const { return (top + bottom) / 2; }
};

struct Span {
  float begin = 0, end = 0;
};

float overlap(float top_a, float bottom_a, float top_b, float bottom_b) {
  return std::min(bottom_a, bottom_b) - std::max(top_a, top_b);
}

float core_top(const PlacedText& piece) {
  return (piece.top + piece.bottom) / 2 - CORE_SHARE / 2 * (piece.bottom - piece.top);
}

float core_bottom(const PlacedText& piece) {
  return (piece.top + piece.bottom) / 2 + CORE_SHARE / 2 * (piece.bottom - piece.top);
}

// Pieces of one block grouped into lines, each read left to right.
void read_rows(std::vector<PlacedText> pieces, std::vector<std::string>& texts) {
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
}

// The pieces cut into bands along the horizontal gaps between their middles,
// top to bottom.
std::vector<std::vector<PlacedText>> cut_bands(std::vector<PlacedText> pieces) {
  std::sort(pieces.begin(), pieces.end(),
            [](const PlacedText& a, const PlacedText& b) { return core_top(a) < core_top(b); });
  std::vector<std::vector<PlacedText>> bands;
  float band_bottom = 0;
  for (PlacedText& piece : pieces) {
    if (bands.empty() || core_top(piece) > band_bottom) {
      bands.emplace_back();
      band_bottom = core_bottom(piece);
    }
    band_bottom = std::max(band_bottom, core_bottom(piece));
    bands.back().push_back(std::move(piece));
  }
  return bands;
}

// The gaps at least `min_width` wide between the pieces' horizontal extents,
// inside their span: each has pieces on both sides.
std::vector<Span> gutters(const std::vector<const PlacedText*>& pieces, float min_width) {
  std::vector<Span> covered;
  covered.reserve(pieces.size());
  for (const PlacedText* piece : pieces) covered.push_back({piece->left, piece->right});
  std::sort(covered.begin(), covered.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> gaps;
  float reach = covered.empty() ? 0 : covered.front().end;
  for (const Span& span : covered) {
    if (span.begin - reach >= min_width) gaps.push_back({reach, span.begin});
    reach = std::max(reach, span.end);
  }
  return gaps;
}

// Whether the pieces between two gutters read as a column of running text.
bool is_text_column(const std::vector<const PlacedText*>& pieces, float line_height) {
  // One line beside others is a line split at a wide space, not a column.
  if (pieces.size() < 2) return false;
  float left = pieces.front()->left, right = pieces.front()->right;
  for (const PlacedText* piece : pieces) {
    left = std::min(left, piece->left);
    right = std::max(right, piece->right);
  }
  const float width = right - left;
  if (width < MIN_COLUMN_WIDTH * line_height) return false;
  const auto full = std::count_if(pieces.begin(), pieces.end(), [&](const PlacedText* piece) {
    return piece->right - piece->left >= FULL_LINE_SHARE * width;
  });
  return 2 * static_cast<std::size_t>(full) >= pieces.size();
}

void read_region(std::vector<PlacedText> pieces, float line_height,
                 std::vector<std::string>& texts);

// Reads one run of bands: as columns when its gutters part running text,
// otherwise row by row.
void read_block(std::vector<PlacedText> pieces, float line_height,
                std::vector<std::string>& texts) {
  std::vector<const PlacedText*> all;
  for (const PlacedText& piece : pieces) all.push_back(&piece);
  const std::vector<Span> gaps = gutters(all, MIN_GUTTER * line_height);
  if (gaps.empty()) return read_rows(std::move(pieces), texts);
  // The columns between the gutters, each piece in the one it lies in.
  std::vector<std::vector<const PlacedText*>> columns(gaps.size() + 1);
  for (const PlacedText& piece : pieces) {
    std::size_t column = 0;
    while (column < gaps.size() && piece.left >= gaps[column].end) ++column;
    columns[column].push_back(&piece);
  }
  const bool text_columns = std::all_of(columns.begin(), columns.end(), [&](const auto& column) {
    return is_text_column(column, line_height);
  });
  if (!text_columns) return read_rows(std::move(pieces), texts);
  // A column may hold blocks of its own (a heading over two sub-columns).
  for (const auto& column : columns) {
    std::vector<PlacedText> own;
    own.reserve(column.size());
    for (const PlacedText* piece : column) own.push_back(*piece);
    read_region(std::move(own), line_height, texts);
  }
}

// Reads a part of the page: its bands top to bottom, consecutive bands that
// share a gutter read together as one block.
void read_region(std::vector<PlacedText> pieces, float line_height,
                 std::vector<std::string>& texts) {
  const float min_gutter = MIN_GUTTER * line_height;
  std::vector<PlacedText> block;
  const auto flush = [&] {
    if (!block.empty()) read_block(std::move(block), line_height, texts);
    block.clear();
  };
  for (std::vector<PlacedText>& band : cut_bands(std::move(pieces))) {
    // A band joins the block when the two keep a gutter between them;
    // otherwise the block is read and the band starts the next one.
    std::vector<const PlacedText*> joined;
    for (const PlacedText& piece : block) joined.push_back(&piece);
    for (const PlacedText& piece : band) joined.push_back(&piece);
    if (gutters(joined, min_gutter).empty()) flush();
    for (PlacedText& piece : band) block.push_back(std::move(piece));
  }
  flush();
}

}  // namespace

std::vector<std::string> arrange_lines(std::vector<PlacedText> pieces) {
  std::erase_if(pieces,
                [](const PlacedText& piece) { return trim_white_space(piece.text).empty(); });
  std::vector<std::string> texts;
  if (pieces.empty()) return texts;
  std::vector<float> heights;
  heights.reserve(pieces.size());
  for (const PlacedText& piece : pieces) heights.push_back(piece.bottom - piece.top);
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  const float line_height = std::max(1.0f, heights[heights.size() / 2]);
  read_region(std::move(pieces), line_height, texts);
  return texts;
}

}  // namespace vx::ocr
