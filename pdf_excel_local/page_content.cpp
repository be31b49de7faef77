#include "pdf_excel_local/page_content.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/numeric.h"
#include "base/text.h"

namespace pdf_excel_local {

namespace pdf = vx::pdfium;
using lattice::Char;
using lattice::Edge;

void DisplayTransform::apply(double x, double y, double& out_x, double& out_top) const {
  // Only sign changes and swaps: positions that are equal in user space stay
  // exactly equal on the display.
  if (mirrored) x = -x;
  switch (quarter_turns & 3) {
    case 1:
      out_x = y;
      out_top = x;
      break;
    case 2:
      out_x = -x;
      out_top = y;
      break;
    case 3:
      out_x = -y;
      out_top = -x;
      break;
    default:
      out_x = x;
      out_top = -y;
      break;
  }
}

namespace {

// Row-vector affine matrix: (x, y) -> (a x + c y + e, b x + d y + f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static Matrix from(const pdf::FS_MATRIX& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }
  // This matrix applied first, then `then`.
  Matrix followed_by(const Matrix& then) const {
    return {a * then.a + b * then.c,          a * then.b + b * then.d,
            c * then.a + d * then.c,          c * then.b + d * then.d,
            e * then.a + f * then.c + then.e, e * then.b + f * then.d + then.f};
  }
  void apply(double x, double y, double& out_x, double& out_y) const {
    out_x = a * x + c * y + e;
    out_y = b * x + d * y + f;
  }
};

struct Point {
  double x = 0;
  double top = 0;
};

// Forms nest only as deep as this; deeper content is not read for rulings.
constexpr int MAX_FORM_DEPTH = 64;

// How far a nearly straight piece may stray from the axis: at most half a
// point, and at most 1% of its length.
double straight_tolerance(double length) { return std::min(0.5, 0.01 * length); }

// Calls visit(object, container) for every object of the page that is not a
// form, descending into forms; `container` maps the object's container space
// (the form's space, or the page's) to user space.
template <typename Visit>
void walk(const pdf::Api& api, pdf::FPDF_PAGEOBJECT object, const Matrix& container, int depth,
          Visit& visit) {
  if (api.FPDFPageObj_GetType(object) != pdf::FPDF_PAGEOBJ_FORM) {
    visit(object, container);
    return;
  }
  if (depth >= MAX_FORM_DEPTH) return;
  pdf::FS_MATRIX own{1, 0, 0, 1, 0, 0};
  if (!api.FPDFPageObj_GetMatrix(object, &own)) return;
  const Matrix inner = Matrix::from(own).followed_by(container);
  const int count = api.FPDFFormObj_CountObjects(object);
  for (int i = 0; i < count; ++i) {
    if (auto* child = api.FPDFFormObj_GetObject(object, static_cast<unsigned long>(i))) {
      walk(api, child, inner, depth + 1, visit);
    }
  }
}

template <typename Visit>
void walk_page(const pdf::Api& api, pdf::FPDF_PAGE page, Visit visit) {
  const int count = api.FPDFPage_CountObjects(page);
  for (int i = 0; i < count; ++i) {
    if (auto* object = api.FPDFPage_GetObject(page, i)) walk(api, object, Matrix{}, 0, visit);
  }
}

class EdgeCollector {
 public:
  EdgeCollector(const pdf::Api& api, const DisplayTransform& transform)
      : api_(api), transform_(transform) {}

  void collect(pdf::FPDF_PAGEOBJECT object, const Matrix& outer) {
    if (api_.FPDFPageObj_GetType(object) != pdf::FPDF_PAGEOBJ_PATH) return;
    if (!visible(object)) return;
    pdf::FS_MATRIX own{1, 0, 0, 1, 0, 0};
    if (!api_.FPDFPageObj_GetMatrix(object, &own)) return;
    path(object, Matrix::from(own).followed_by(outer));
  }

  std::vector<Edge> take() { return std::move(edges_); }

 private:
  Point to_display(float x, float y, const Matrix& matrix) const {
    double ux = 0;
    double uy = 0;
    matrix.apply(x, y, ux, uy);
    Point p;
    transform_.apply(ux, uy, p.x, p.top);
    return p;
  }

  // Whether the path leaves a mark: it is stroked or filled with a colour
  // that is not fully transparent. (White counts: white rules and white
  // cell fills over shaded tables are real boundaries.)
  bool visible(pdf::FPDF_PAGEOBJECT object) const {
    int fill_mode = pdf::FPDF_FILLMODE_NONE;
    pdf::FPDF_BOOL stroke = 0;
    if (!api_.FPDFPath_GetDrawMode(object, &fill_mode, &stroke)) return true;
    // A colour PDFium cannot tell (a pattern) counts as shown.
    unsigned r = 0, g = 0, b = 0, alpha = 0;
    if (stroke && (!api_.FPDFPageObj_GetStrokeColor(object, &r, &g, &b, &alpha) || alpha > 0)) {
      return true;
    }
    if (fill_mode != pdf::FPDF_FILLMODE_NONE &&
        (!api_.FPDFPageObj_GetFillColor(object, &r, &g, &b, &alpha) || alpha > 0)) {
      return true;
    }
    return false;
  }

  // Adds the edge of a straight piece from `from` to `to` when it is
  // horizontal or vertical; `controls` are a curve's control points, which
  // must lie on the piece for it to count as straight.
  void piece(const Point& from, const Point& to, const Point* controls, int control_count) {
    const double dx = std::abs(to.x - from.x);
    const double dy = std::abs(to.top - from.top);
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    Edge edge;
    if (dy <= straight_tolerance(dx) && dx > 0) {
      edge.horizontal = true;
      edge.x0 = std::min(from.x, to.x);
      edge.x1 = std::max(from.x, to.x);
      edge.top = edge.bottom = from.top == to.top ? from.top : (from.top + to.top) / 2;
    } else if (dx <= straight_tolerance(dy) && dy > 0) {
      edge.horizontal = false;
      edge.top = std::min(from.top, to.top);
      edge.bottom = std::max(from.top, to.top);
      edge.x0 = edge.x1 = from.x == to.x ? from.x : (from.x + to.x) / 2;
    } else {
      return;
    }
    const double tolerance = straight_tolerance(edge.length());
    for (int i = 0; i < control_count; ++i) {
      const Point& c = controls[i];
      const bool on_piece =
          edge.horizontal ? std::abs(c.top - edge.top) <= tolerance && c.x >= edge.x0 - tolerance &&
                                c.x <= edge.x1 + tolerance
                          : std::abs(c.x - edge.x0) <= tolerance && c.top >= edge.top - tolerance &&
                                c.top <= edge.bottom + tolerance;
      if (!on_piece) return;
    }
    edges_.push_back(edge);
  }

  void path(pdf::FPDF_PAGEOBJECT object, const Matrix& matrix) {
    const int count = api_.FPDFPath_CountSegments(object);
    Point start;
    Point current;
    bool open = false;
    Point bezier[3];
    int bezier_count = 0;
    for (int i = 0; i < count; ++i) {
      pdf::FPDF_PATHSEGMENT segment = api_.FPDFPath_GetPathSegment(object, i);
      if (segment == nullptr) continue;
      float x = 0;
      float y = 0;
      if (!api_.FPDFPathSegment_GetPoint(segment, &x, &y)) continue;
      const Point point = to_display(x, y, matrix);
      const int type = api_.FPDFPathSegment_GetType(segment);
      if (type == pdf::FPDF_SEGMENT_MOVETO || !open) {
        start = current = point;
        open = true;
        bezier_count = 0;
        if (type == pdf::FPDF_SEGMENT_MOVETO) continue;
      }
      if (type == pdf::FPDF_SEGMENT_LINETO) {
        bezier_count = 0;
        piece(current, point, nullptr, 0);
        current = point;
      } else if (type == pdf::FPDF_SEGMENT_BEZIERTO) {
        bezier[bezier_count++] = point;
        if (bezier_count < 3) continue;
        bezier_count = 0;
        piece(current, bezier[2], bezier, 2);
        current = bezier[2];
      }
      if (api_.FPDFPathSegment_GetClose(segment)) {
        if (current.x != start.x || current.top != start.top) piece(current, start, nullptr, 0);
        current = start;
      }
    }
  }

  const pdf::Api& api_;
  const DisplayTransform& transform_;
  std::vector<Edge> edges_;
};

}  // namespace

std::vector<Edge> page_edges(pdf::FPDF_PAGE page, const DisplayTransform& transform) {
  const pdf::Api& api = pdf::api();
  EdgeCollector collector(api, transform);
  walk_page(api, page, [&](pdf::FPDF_PAGEOBJECT object, const Matrix& container) {
    collector.collect(object, container);
  });
  return collector.take();
}

namespace {

bool is_white_space_text(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!vx::is_white_space(vx::decode_utf8(text, pos))) return false;
  }
  return true;
}

// The characters whose vertical middle has one integer part, by x0.
struct Line {
  std::vector<std::size_t> by_x0;
  double widest = 0;
};

// Keys of the line map: the integer part of a position, clamped so far out
// that sums of two keys stay in range; coordinates beyond it (a degenerate
// matrix) share the outermost keys.
constexpr long long LINE_KEY_LIMIT = 1LL << 52;

long long line_key(double position) {
  return vx::clamp_floor<long long>(position, -LINE_KEY_LIMIT, LINE_KEY_LIMIT);
}

// Whether a glyph of `chars` covers all of `space` on its line (within a
// twentieth of its height). `lines` holds the characters by the integer part
// of their vertical middle.
bool covered(const Char& space, const std::vector<Char>& chars,
             const std::map<long long, Line>& lines) {
  const double y = (space.top + space.bottom) / 2;
  const double height = space.bottom - space.top;
  const double slack = height / 20;
  const long long middle = line_key(y);
  const long long reach = vx::clamp_ceil<long long>(height / 4, 0, LINE_KEY_LIMIT);
  for (auto it = lines.lower_bound(middle - reach);
       it != lines.end() && it->first <= middle + reach; ++it) {
    const Line& line = it->second;
    // Candidates start at most `slack` right of the space and reach its end.
    auto k = std::upper_bound(line.by_x0.begin(), line.by_x0.end(), space.x0 + slack,
                              [&](double x, std::size_t i) { return x < chars[i].x0; });
    while (k != line.by_x0.begin()) {
      const Char& c = chars[*--k];
      if (c.x0 < space.x1 - slack - line.widest) break;
      if (c.upright == space.upright && c.x1 >= space.x1 - slack && c.top <= y && y < c.bottom &&
          std::abs((c.top + c.bottom) / 2 - y) <= height / 4) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::vector<Char> page_space_chars(pdf::FPDF_PAGE page, pdf::FPDF_TEXTPAGE text_page,
                                   const DisplayTransform& transform,
                                   const std::vector<Char>& chars) {
  const pdf::Api& api = pdf::api();
  // Text objects that own at least one character of the text page.
  std::vector<pdf::FPDF_PAGEOBJECT> used;
  const int count = api.FPDFText_CountChars(text_page);
  for (int i = 0; i < count; ++i) {
    pdf::FPDF_PAGEOBJECT owner = api.FPDFText_GetTextObject(text_page, i);
    if (owner != nullptr && (used.empty() || used.back() != owner)) used.push_back(owner);
  }
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::vector<Char> spaces;
  walk_page(api, page, [&](pdf::FPDF_PAGEOBJECT object, const Matrix& container) {
    if (api.FPDFPageObj_GetType(object) != pdf::FPDF_PAGEOBJ_TEXT) return;
    if (std::binary_search(used.begin(), used.end(), object)) return;
    // A lone space leaves no ink: PDFium gives it empty bounds. Its box is
    // laid out like a character's, a quarter of the font size wide.
    float left = 0, bottom = 0, right = 0, top = 0;
    if (!api.FPDFPageObj_GetBounds(object, &left, &bottom, &right, &top)) return;
    if (right - left > 0.01f || top - bottom > 0.01f) return;
    float size = 0;
    pdf::FS_MATRIX own{1, 0, 0, 1, 0, 0};
    if (!api.FPDFTextObj_GetFontSize(object, &size) || size <= 0 ||
        !api.FPDFPageObj_GetMatrix(object, &own)) {
      return;
    }
    float descent = -0.2f;
    if (pdf::FPDF_FONT font = api.FPDFTextObj_GetFont(object)) {
      api.FPDFFont_GetDescent(font, 1.0f, &descent);
    }
    const Matrix placed = Matrix::from(own).followed_by(container);
    Char space;
    space.text = " ";
    bool first = true;
    for (const auto& [x, y] :
         {std::pair{0.0, descent * size}, std::pair{0.25 * size, (descent + 1) * size}}) {
      double ux = 0, uy = 0, dx = 0, dtop = 0;
      placed.apply(x, y, ux, uy);
      transform.apply(ux, uy, dx, dtop);
      space.x0 = first ? dx : std::min(space.x0, dx);
      space.x1 = first ? dx : std::max(space.x1, dx);
      space.top = first ? dtop : std::min(space.top, dtop);
      space.bottom = first ? dtop : std::max(space.bottom, dtop);
      first = false;
    }
    if (!std::isfinite(space.x0) || !std::isfinite(space.x1) || !std::isfinite(space.top) ||
        !std::isfinite(space.bottom)) {
      return;
    }
    spaces.push_back(std::move(space));
  });
  if (spaces.empty()) return spaces;
  std::map<long long, Line> lines;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const Char& c = chars[i];
    if (is_white_space_text(c.text)) continue;
    Line& line = lines[line_key((c.top + c.bottom) / 2)];
    line.by_x0.push_back(i);
    line.widest = std::max(line.widest, c.x1 - c.x0);
  }
  for (auto& [middle, line] : lines) {
    std::sort(line.by_x0.begin(), line.by_x0.end(),
              [&](std::size_t a, std::size_t b) { return chars[a].x0 < chars[b].x0; });
  }
  std::erase_if(spaces, [&](const Char& space) { return covered(space, chars, lines); });
  return spaces;
}

DisplayTransform reading_transform(pdf::FPDF_TEXTPAGE text_page, const DisplayTransform& fallback) {
  const pdf::Api& api = pdf::api();
  const int count = api.FPDFText_CountChars(text_page);
  // Votes by glyph orientation: mirrored or not, and the direction of the
  // baseline in user space (after the reflection): right, up, left, down. A
  // baseline running up reads upright after one clockwise quarter turn.
  std::size_t votes[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  for (int i = 0; i < count; ++i) {
    if (api.FPDFText_IsGenerated(text_page, i) == 1) continue;
    if (vx::is_white_space(api.FPDFText_GetUnicode(text_page, i))) continue;
    pdf::FS_MATRIX m{1, 0, 0, 1, 0, 0};
    if (!api.FPDFText_GetMatrix(text_page, i, &m)) continue;
    const bool mirrored = m.a * m.d - m.b * m.c < 0;
    const double a = mirrored ? -m.a : m.a;
    const double b = m.b;
    if (std::abs(a) >= std::abs(b)) {
      ++votes[mirrored][a >= 0 ? 0 : 2];
    } else {
      ++votes[mirrored][b > 0 ? 1 : 3];
    }
  }
  DisplayTransform best{fallback.quarter_turns & 3, fallback.mirrored};
  for (const bool mirrored : {false, true}) {
    for (int turns = 0; turns < 4; ++turns) {
      if (votes[mirrored][turns] > votes[best.mirrored][best.quarter_turns]) {
        best = DisplayTransform{turns, mirrored};
      }
    }
  }
  return best;
}

std::size_t page_text_length(pdf::FPDF_TEXTPAGE text_page) {
  const pdf::Api& api = pdf::api();
  const int count = api.FPDFText_CountChars(text_page);
  std::size_t length = 0;
  for (int i = 0; i < count; ++i) {
    if (api.FPDFText_IsGenerated(text_page, i) != 1) ++length;
  }
  return length;
}

namespace {

// Where and how PDFium places one character: its origin and matrix in user
// space, font size and the font's descent per unit of size.
struct Placement {
  double x = 0;
  double y = 0;
  pdf::FS_MATRIX m{1, 0, 0, 1, 0, 0};
  double size = 0;
  double descent = 0;
};

// The character `code` at `at`, `advance` (text space units) wide along its
// baseline and from the font's descent to one font size above it across, in
// display coordinates. False when the box is not finite.
bool place(Char& c, char32_t code, const Placement& at, double advance,
           const DisplayTransform& transform) {
  const pdf::FS_MATRIX& m = at.m;
  const double low = at.descent * at.size;
  const double high = low + at.size;
  const double x_a = at.x + m.c * low;
  const double y_a = at.y + m.d * low;
  const double x_b = at.x + m.a * advance + m.c * high;
  const double y_b = at.y + m.b * advance + m.d * high;
  double dx_a = 0, top_a = 0, dx_b = 0, top_b = 0;
  transform.apply(x_a, y_a, dx_a, top_a);
  transform.apply(x_b, y_b, dx_b, top_b);
  c.text.clear();
  vx::append_utf8(c.text, code);
  c.x0 = std::min(dx_a, dx_b);
  c.x1 = std::max(dx_a, dx_b);
  c.top = std::min(top_a, top_b);
  c.bottom = std::max(top_a, top_b);
  // Upright: the baseline runs left to right and the glyph stands up on
  // the display (x right, y up).
  double da = transform.mirrored ? -m.a : m.a;
  double db = m.b;
  double dc = transform.mirrored ? -m.c : m.c;
  double dd = m.d;
  for (int turn = 0; turn < (transform.quarter_turns & 3); ++turn) {
    // One clockwise quarter turn in a y-up frame: (x, y) -> (y, -x).
    const double na = db, nb = -da, nc = dd, nd = -dc;
    da = na;
    db = nb;
    dc = nc;
    dd = nd;
  }
  // (Judged by the larger component: rounding leaves tiny ones.)
  const bool along_x = std::abs(da) >= std::abs(db);
  c.upright = along_x && da > 0 && dd > 0;
  c.upward = !along_x && db > 0;
  return std::isfinite(c.x0) && std::isfinite(c.x1) && std::isfinite(c.top) &&
         std::isfinite(c.bottom);
}

// Whether `code` belongs to a script whose letters take a different glyph
// (of another width) by their place in a word: Arabic, Syriac, Thaana, N'Ko
// and the Indic scripts. PDFium finds a character's width through one glyph
// of the font for it, which for these need not be the glyph drawn.
bool has_contextual_forms(char32_t code) {
  return (code >= 0x0600 && code <= 0x08FF) || (code >= 0x0900 && code <= 0x0DFF) ||
         (code >= 0xFB50 && code <= 0xFDFF) || (code >= 0xFE70 && code <= 0xFEFF);
}

// Drops characters drawn again over an earlier one: the same text at nearly
// the same place and size (within a tenth of its height, at most a point),
// as documents draw shadows and fake bold. Glyphs that merely follow each
// other are at least a narrow letter's advance apart. `glyphs` numbers the
// glyph each character comes from: the letters of one ligature ("ffi") share
// their place and stay.
void drop_overdrawn(std::vector<Char>& chars, const std::vector<int>& glyphs) {
  // Kept characters by a hash of their text and the two-point grid cell of
  // their top left corner; a copy, at most a point away, lies in the cell or
  // in the neighbours towards which the corner is nearer than a point.
  const auto key = [](std::size_t text, long long x, long long y) {
    return text ^ (static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ULL) ^
           (static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4FULL);
  };
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> seen;
  seen.reserve(chars.size());
  std::vector<Char> kept;
  std::vector<int> kept_glyphs;
  kept.reserve(chars.size());
  for (std::size_t index = 0; index < chars.size(); ++index) {
    Char& c = chars[index];
    const double tolerance = std::min(1.0, 0.1 * (c.bottom - c.top));
    const std::size_t text = std::hash<std::string>{}(c.text);
    // Cells far out (a degenerate matrix) share the outermost ones.
    constexpr long long LIMIT = 1LL << 52;
    const long long gx = vx::clamp_floor<long long>(c.x0 / 2, -LIMIT, LIMIT);
    const long long gy = vx::clamp_floor<long long>(c.top / 2, -LIMIT, LIMIT);
    const long long nx = c.x0 - 2 * static_cast<double>(gx) < 1 ? gx - 1 : gx + 1;
    const long long ny = c.top - 2 * static_cast<double>(gy) < 1 ? gy - 1 : gy + 1;
    bool drawn = false;
    for (const long long x : {gx, nx}) {
      for (const long long y : {gy, ny}) {
        const auto at = seen.find(key(text, x, y));
        if (at == seen.end()) continue;
        for (const std::size_t k : at->second) {
          const Char& other = kept[k];
          if (kept_glyphs[k] != glyphs[index] && other.upright == c.upright &&
              std::abs(other.x0 - c.x0) <= tolerance && std::abs(other.x1 - c.x1) <= tolerance &&
              std::abs(other.top - c.top) <= tolerance &&
              std::abs(other.bottom - c.bottom) <= tolerance && other.text == c.text) {
            drawn = true;
            break;
          }
        }
        if (drawn) break;
      }
      if (drawn) break;
    }
    if (drawn) continue;
    // A handful of candidates per cell is plenty for real copies and keeps a
    // page of glyphs piled on one spot from costing quadratic time.
    std::vector<std::size_t>& bucket = seen[key(text, gx, gy)];
    if (bucket.size() < 16) bucket.push_back(kept.size());
    kept.push_back(std::move(c));
    kept_glyphs.push_back(glyphs[index]);
  }
  chars = std::move(kept);
}

// What PDFium reports of one character of the text page, read once. A
// surrogate pair, which PDFium lists as two characters, is one entry.
struct Entry {
  int index = 0;  // PDFium's index of the (first) character
  char32_t code = 0;
  double x = 0;  // origin, user space
  double y = 0;
  pdf::FS_MATRIX m{1, 0, 0, 1, 0, 0};
  double size = 0;
  pdf::FPDF_PAGEOBJECT object = nullptr;
  bool generated = false;
  bool placed = false;      // origin known
  bool has_matrix = false;  // matrix and font size known (drawn characters only)
};

bool is_high_surrogate(char32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
bool is_low_surrogate(char32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

// The text page's characters as entries. A high surrogate followed by a
// low one becomes the code point they encode; a lone surrogate, or a value
// beyond Unicode, becomes U+FFFD.
std::vector<Entry> read_entries(const pdf::Api& api, pdf::FPDF_TEXTPAGE text_page) {
  const int count = std::max(api.FPDFText_CountChars(text_page), 0);
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Entry e;
    e.index = i;
    e.code = api.FPDFText_GetUnicode(text_page, i);
    e.generated = api.FPDFText_IsGenerated(text_page, i) == 1;
    e.object = api.FPDFText_GetTextObject(text_page, i);
    e.placed = api.FPDFText_GetCharOrigin(text_page, i, &e.x, &e.y) != 0;
    if (is_high_surrogate(e.code) && i + 1 < count) {
      const char32_t low = api.FPDFText_GetUnicode(text_page, i + 1);
      if (is_low_surrogate(low) &&
          (api.FPDFText_IsGenerated(text_page, i + 1) == 1) == e.generated) {
        e.code = 0x10000 + ((e.code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (is_high_surrogate(e.code) || is_low_surrogate(e.code) || e.code > 0x10FFFF) e.code = 0xFFFD;
    if (!e.generated && e.placed) {
      e.has_matrix = api.FPDFText_GetMatrix(text_page, e.index, &e.m) != 0;
      e.size = api.FPDFText_GetFontSize(text_page, e.index);
    }
    entries.push_back(e);
  }
  return entries;
}

// Two entries of one text object at one origin: the letters of a ligature,
// each reported with the whole glyph's box.
bool same_place(const Entry& a, const Entry& b) {
  return a.placed && b.placed && a.object == b.object && std::abs(a.x - b.x) < 1e-3 &&
         std::abs(a.y - b.y) < 1e-3;
}

// Turns PDFium's text page into the page's characters, one glyph at a time.
class CharReader {
 public:
  CharReader(const pdf::Api& api, pdf::FPDF_TEXTPAGE text_page, const DisplayTransform& transform)
      : api_(api),
        text_page_(text_page),
        transform_(transform),
        entries_(read_entries(api, text_page)) {}

  std::vector<Char> read() {
    chars_.reserve(entries_.size());
    glyphs_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size();) {
      if (entries_[i].generated) {
        generated_space(i);
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < entries_.size() && !entries_[end].generated &&
             same_place(entries_[i], entries_[end])) {
        ++end;
      }
      glyph(i, end);
      i = end;
    }
    drop_overdrawn(chars_, glyphs_);
    return std::move(chars_);
  }

 private:
  // PDFium marks a gap left by a text object's spacing with a generated
  // space at the origin of the glyph that follows. Where that glyph was a
  // space, it drops the glyph as a second space in a row: the gap then
  // stands for a space the page really draws. Recognised by the glyph
  // missing from the origin (on either side, for text read right to left).
  void generated_space(std::size_t i) {
    const Entry& e = entries_[i];
    if (e.code != U' ' || e.object == nullptr || !e.placed) return;
    std::size_t neighbour = entries_.size();
    for (const std::size_t k : {i - 1, i + 1}) {
      if (k >= entries_.size() || entries_[k].object != e.object) continue;
      if (same_place(e, entries_[k])) return;
      if (neighbour == entries_.size() && !entries_[k].generated) neighbour = k;
    }
    Placement at;
    if (neighbour == entries_.size() || !placement(neighbour, at)) return;
    at.x = e.x;
    at.y = e.y;
    Char space;
    if (place(space, U' ', at, 0.25 * at.size, transform_)) {
      chars_.push_back(std::move(space));
      glyphs_.push_back(e.index);
    }
  }

  // The glyph drawn by entries [begin, end): one character, or the letters
  // of a ligature.
  void glyph(std::size_t begin, std::size_t end) {
    const bool backwards = listed_backwards(begin, end);
    std::vector<std::size_t> order;
    for (std::size_t k = begin; k < end; ++k) {
      if (entries_[k].code != 0) order.push_back(k);
    }
    // PDFium lists the letters of a ligature in logical order, except in
    // text it reads right to left, where it turns them round with the rest.
    // On the page the letters of a right-to-left ligature run right to left:
    // they are given in that (visual) order, as the glyphs around them are.
    if (order.size() > 1 && !backwards && vx::may_be_right_to_left(entries_[order[0]].code) &&
        vx::is_right_to_left(entries_[order[0]].code)) {
      std::reverse(order.begin(), order.end());
    }
    const bool ligature = end - begin > 1;
    for (const std::size_t k : order) {
      char32_t code = entries_[k].code;
      // PDFium reports a hyphen that ends a line as U+0002.
      if (code == 2) code = U'-';
      Placement at;
      pdf::FS_RECTF loose{0, 0, 0, 0};
      if (!placement(k, at) ||
          !api_.FPDFText_GetLooseCharBox(text_page_, entries_[k].index, &loose)) {
        continue;
      }
      Char c;
      if (place(c, code, at, advance(code, at, loose, ligature), transform_)) {
        c.reported_mirrored = backwards;
        chars_.push_back(std::move(c));
        glyphs_.push_back(entries_[begin].index);
      }
    }
  }

  // The glyph's advance along its baseline, in text space units. PDFium's
  // loose box spans the advance and the glyph's ink, which reaches past the
  // advance in italic and swash glyphs; the font's width for the glyph is
  // taken where it is known and fits the box.
  double advance(char32_t code, const Placement& at, const pdf::FS_RECTF& loose, bool ligature) {
    const pdf::FS_MATRIX& m = at.m;
    const bool along_x = std::abs(m.a) >= std::abs(m.b);
    const double scale = along_x ? std::abs(m.a) : std::abs(m.b);
    const double loose_extent =
        along_x ? loose.right - loose.left : std::abs(loose.top - loose.bottom);
    double result = scale > 0 ? std::abs(loose_extent) / scale : 0;
    if (font_widths_ == nullptr || at.size <= 0 || ligature || has_contextual_forms(code)) {
      return result;
    }
    auto [width, fresh] = font_widths_->try_emplace(code, 0.0f);
    if (fresh && !api_.FPDFFont_GetGlyphWidth(font_, static_cast<unsigned int>(code), 1.0f,
                                              &width->second)) {
      width->second = 0;
    }
    const double from_font = width->second * at.size;
    // A width larger than the box belongs to another glyph of the same text
    // (the font maps the character more than once); one below half of it is
    // taken for a font whose widths are not to be trusted either.
    if (from_font >= 0.5 * result && from_font <= result * 1.001 + 1e-6) result = from_font;
    return result;
  }

  // Whether PDFium listed the glyph at entries [begin, end) against the
  // direction of its baseline, as it lists text it reads right to left
  // (and then reports brackets as their mirror images): the glyph listed
  // before it on the same line lies ahead of it, or, for the first glyph of
  // a line, the one listed after it lies behind it.
  bool listed_backwards(std::size_t begin, std::size_t end) const {
    const Entry& e = entries_[begin];
    if (!e.has_matrix) return false;
    const double length = std::hypot(e.m.a, e.m.b);
    const double height = std::abs(e.size) * std::hypot(e.m.c, e.m.d);
    if (!(length > 0) || !(height > 0)) return false;
    // Distance from `from` to `to` along the baseline; nothing when they
    // are not on one line.
    const auto along = [&](const Entry& from, const Entry& to) -> std::optional<double> {
      if (!from.has_matrix || !to.has_matrix) return std::nullopt;
      const double dx = to.x - from.x;
      const double dy = to.y - from.y;
      if (std::abs(-dx * e.m.b + dy * e.m.a) / length > 0.5 * height) return std::nullopt;
      return (dx * e.m.a + dy * e.m.b) / length;
    };
    const double tolerance = 0.01 * height;
    if (begin > 0 && !entries_[begin - 1].generated) {
      if (const auto d = along(entries_[begin - 1], e)) return *d < -tolerance;
    }
    if (end < entries_.size() && !entries_[end].generated) {
      if (const auto d = along(e, entries_[end])) return *d < -tolerance;
    }
    return false;
  }

  // The origin, matrix, size and font descent of the entry's character.
  bool placement(std::size_t i, Placement& at) {
    const Entry& e = entries_[i];
    if (!e.placed || !e.has_matrix) return false;
    at.x = e.x;
    at.y = e.y;
    at.m = e.m;
    at.size = e.size;
    if (e.object != last_object_) {
      last_object_ = e.object;
      font_ = e.object != nullptr ? api_.FPDFTextObj_GetFont(e.object) : nullptr;
      font_widths_ = font_ != nullptr ? &widths_[font_] : nullptr;
      descent_per_size_ = 0;
      float descent = 0;
      if (font_ != nullptr && api_.FPDFFont_GetDescent(font_, 1.0f, &descent)) {
        descent_per_size_ = descent;
      }
    }
    at.descent = descent_per_size_;
    return true;
  }

  const pdf::Api& api_;
  pdf::FPDF_TEXTPAGE text_page_;
  const DisplayTransform& transform_;
  std::vector<Entry> entries_;
  std::vector<Char> chars_;
  // For each character, PDFium's index of the first character of its glyph.
  std::vector<int> glyphs_;
  pdf::FPDF_PAGEOBJECT last_object_ = nullptr;
  pdf::FPDF_FONT font_ = nullptr;
  float descent_per_size_ = 0;
  // Glyph widths per unit of font size, by font and character (0: unknown).
  std::unordered_map<pdf::FPDF_FONT, std::unordered_map<char32_t, float>> widths_;
  std::unordered_map<char32_t, float>* font_widths_ = nullptr;
};

}  // namespace

std::vector<Char> page_chars(pdf::FPDF_TEXTPAGE text_page, const DisplayTransform& transform) {
  return CharReader(pdf::api(), text_page, transform).read();
}

}  // namespace pdf_excel_local
