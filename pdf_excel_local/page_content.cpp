#include "pdf_excel_local/page_content.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace pdf_excel_local {

namespace pdf = vx::pdfium;
using lattice::Char;
using lattice::Edge;

void DisplayTransform::apply(double x, double y, double& out_x, double& out_top) const {
  // Only sign changes and swaps: positions that are equal in user space stay
  // exactly equal on the display.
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

std::vector<Char> page_space_chars(pdf::FPDF_PAGE page, pdf::FPDF_TEXTPAGE text_page,
                                   const DisplayTransform& transform) {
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
  return spaces;
}

int reading_quarter_turns(pdf::FPDF_TEXTPAGE text_page, int fallback) {
  const pdf::Api& api = pdf::api();
  const int count = api.FPDFText_CountChars(text_page);
  // Votes by baseline direction in user space: right, up, left, down. A
  // baseline running up reads upright after one clockwise quarter turn.
  std::size_t votes[4] = {0, 0, 0, 0};
  for (int i = 0; i < count; ++i) {
    if (api.FPDFText_IsGenerated(text_page, i) == 1) continue;
    if (vx::is_white_space(api.FPDFText_GetUnicode(text_page, i))) continue;
    pdf::FS_MATRIX m{1, 0, 0, 1, 0, 0};
    if (!api.FPDFText_GetMatrix(text_page, i, &m)) continue;
    if (std::abs(m.a) >= std::abs(m.b)) {
      ++votes[m.a >= 0 ? 0 : 2];
    } else {
      ++votes[m.b > 0 ? 1 : 3];
    }
  }
  int best = fallback & 3;
  for (int turns = 0; turns < 4; ++turns) {
    if (votes[turns] > votes[best]) best = turns;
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

std::vector<Char> page_chars(pdf::FPDF_TEXTPAGE text_page, const DisplayTransform& transform) {
  const pdf::Api& api = pdf::api();
  const int count = api.FPDFText_CountChars(text_page);
  std::vector<Char> chars;
  chars.reserve(static_cast<std::size_t>(std::max(count, 0)));
  pdf::FPDF_PAGEOBJECT last_object = nullptr;
  float descent_per_size = 0;
  for (int i = 0; i < count; ++i) {
    if (api.FPDFText_IsGenerated(text_page, i) == 1) continue;
    char32_t code = api.FPDFText_GetUnicode(text_page, i);
    if (code == 0) continue;
    // PDFium reports a hyphen that ends a line as U+0002.
    if (code == 2) code = U'-';
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
    double ox = 0;
    double oy = 0;
    pdf::FS_MATRIX m{1, 0, 0, 1, 0, 0};
    pdf::FS_RECTF loose{0, 0, 0, 0};
    if (!api.FPDFText_GetCharOrigin(text_page, i, &ox, &oy) ||
        !api.FPDFText_GetMatrix(text_page, i, &m) ||
        !api.FPDFText_GetLooseCharBox(text_page, i, &loose)) {
      continue;
    }
    const double size = api.FPDFText_GetFontSize(text_page, i);
    if (pdf::FPDF_PAGEOBJECT object = api.FPDFText_GetTextObject(text_page, i);
        object != last_object) {
      last_object = object;
      descent_per_size = 0;
      if (object != nullptr) {
        if (pdf::FPDF_FONT font = api.FPDFTextObj_GetFont(object)) {
          float descent = 0;
          if (api.FPDFFont_GetDescent(font, 1.0f, &descent)) descent_per_size = descent;
        }
      }
    }
    // The box a character occupies: its advance along the baseline, and
    // from the font's descent to one font size above it across.
    const double scale_x = std::abs(m.a) >= std::abs(m.b) ? std::abs(m.a) : std::abs(m.b);
    const double loose_extent = std::abs(m.a) >= std::abs(m.b) ? loose.right - loose.left
                                                               : std::abs(loose.top - loose.bottom);
    const double advance = scale_x > 0 ? std::abs(loose_extent) / scale_x : 0;
    const double low = descent_per_size * size;
    const double high = low + size;
    const double x_a = ox + m.c * low;
    const double y_a = oy + m.d * low;
    const double x_b = ox + m.a * advance + m.c * high;
    const double y_b = oy + m.b * advance + m.d * high;
    double dx_a = 0, top_a = 0, dx_b = 0, top_b = 0;
    transform.apply(x_a, y_a, dx_a, top_a);
    transform.apply(x_b, y_b, dx_b, top_b);
    Char c;
    vx::append_utf8(c.text, code);
    c.x0 = std::min(dx_a, dx_b);
    c.x1 = std::max(dx_a, dx_b);
    c.top = std::min(top_a, top_b);
    c.bottom = std::max(top_a, top_b);
    // Upright: the baseline runs left to right and the glyph stands up on
    // the display (x right, y up).
    double da = m.a, db = m.b, dc = m.c, dd = m.d;
    for (int turn = 0; turn < (transform.quarter_turns & 3); ++turn) {
      // One clockwise quarter turn in a y-up frame: (x, y) -> (y, -x).
      const double na = db, nb = -da, nc = dd, nd = -dc;
      da = na;
      db = nb;
      dc = nc;
      dd = nd;
    }
    c.upright = da * dd > 0 && db * dc <= 0;
    if (!std::isfinite(c.x0) || !std::isfinite(c.x1) || !std::isfinite(c.top) ||
        !std::isfinite(c.bottom)) {
      continue;
    }
    chars.push_back(std::move(c));
  }
  return chars;
}

}  // namespace pdf_excel_local
