#include "pdf_excel_local/lattice.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/text.h"

namespace pdf_excel_local::lattice {

namespace {

// Groups values into chains: sorted distinct values, a value within
// `tolerance` of the previous one joins its group. Returns for each input
// position the index of its group (groups numbered in ascending order).
std::vector<std::size_t> cluster_indices(const std::vector<double>& values, double tolerance) {
  std::vector<double> distinct = values;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<std::size_t> group_of_distinct(distinct.size(), 0);
  for (std::size_t i = 1; i < distinct.size(); ++i) {
    group_of_distinct[i] =
        group_of_distinct[i - 1] + (distinct[i] <= distinct[i - 1] + tolerance ? 0 : 1);
  }
  std::vector<std::size_t> groups(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto at = std::lower_bound(distinct.begin(), distinct.end(), values[i]);
    groups[i] = group_of_distinct[static_cast<std::size_t>(at - distinct.begin())];
  }
  return groups;
}

// Positions of `values` ordered by group, keeping the input order inside a
// group, and cut into groups.
std::vector<std::vector<std::size_t>> cluster(const std::vector<double>& values, double tolerance) {
  const std::vector<std::size_t> groups = cluster_indices(values, tolerance);
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return groups[a] < groups[b]; });
  std::vector<std::vector<std::size_t>> result;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k == 0 || groups[order[k]] != groups[order[k - 1]]) result.emplace_back();
    result.back().push_back(order[k]);
  }
  return result;
}

// Moves every edge of a cluster of nearly equal positions onto the mean
// position of the cluster.
void snap(std::vector<Edge>& edges, bool horizontal) {
  std::vector<double> positions;
  positions.reserve(edges.size());
  for (const Edge& e : edges) positions.push_back(horizontal ? e.top : e.x0);
  for (const auto& group : cluster(positions, SNAP_TOLERANCE)) {
    double sum = 0;
    for (const std::size_t i : group) sum += positions[i];
    const double mean = sum / static_cast<double>(group.size());
    for (const std::size_t i : group) {
      if (horizontal) {
        edges[i].top = edges[i].bottom = mean;
      } else {
        edges[i].x0 = edges[i].x1 = mean;
      }
    }
  }
}

// Joins collinear edges (same position) whose gaps are within tolerance.
void join(std::vector<Edge>& edges, bool horizontal, std::vector<Edge>& out) {
  const auto position = [&](const Edge& e) { return horizontal ? e.top : e.x0; };
  const auto start = [&](const Edge& e) { return horizontal ? e.x0 : e.top; };
  std::stable_sort(edges.begin(), edges.end(), [&](const Edge& a, const Edge& b) {
    if (position(a) != position(b)) return position(a) < position(b);
    return start(a) < start(b);
  });
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    if (i > 0 && position(edges[i - 1]) == position(e)) {
      Edge& last = out.back();
      double& last_end = horizontal ? last.x1 : last.bottom;
      const double end = horizontal ? e.x1 : e.bottom;
      if (start(e) <= last_end + JOIN_TOLERANCE) {
        last_end = std::max(last_end, end);
        continue;
      }
    }
    out.push_back(e);
  }
}

struct Point {
  double x;
  double top;
  bool operator<(const Point& other) const { return x != other.x ? x < other.x : top < other.top; }
  bool operator==(const Point& other) const { return x == other.x && top == other.top; }
};

struct Intersection {
  Point point;
  std::vector<std::size_t> vertical;    // indices of the vertical edges through it
  std::vector<std::size_t> horizontal;  // indices of the horizontal edges through it
};

bool share(const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
  for (const std::size_t x : a) {
    for (const std::size_t y : b) {
      if (x == y) return true;
    }
  }
  return false;
}

std::vector<Intersection> intersections(const std::vector<Edge>& edges) {
  std::vector<std::size_t> verticals;
  std::vector<std::size_t> horizontals;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    (edges[i].horizontal ? horizontals : verticals).push_back(i);
  }
  std::sort(horizontals.begin(), horizontals.end(), [&](std::size_t a, std::size_t b) {
    return edges[a].top != edges[b].top ? edges[a].top < edges[b].top : edges[a].x0 < edges[b].x0;
  });
  std::vector<double> tops;
  tops.reserve(horizontals.size());
  for (const std::size_t h : horizontals) tops.push_back(edges[h].top);

  // (point, vertical edge, horizontal edge) for every crossing.
  struct Hit {
    Point point;
    std::size_t v;
    std::size_t h;
  };
  std::vector<Hit> hits;
  const double tol = INTERSECTION_TOLERANCE;
  for (const std::size_t v : verticals) {
    const Edge& ve = edges[v];
    auto it = std::lower_bound(tops.begin(), tops.end(), ve.top - tol);
    for (; it != tops.end() && *it <= ve.bottom + tol; ++it) {
      const std::size_t h = horizontals[static_cast<std::size_t>(it - tops.begin())];
      const Edge& he = edges[h];
      if (ve.top <= he.top + tol && ve.bottom >= he.top - tol && ve.x0 >= he.x0 - tol &&
          ve.x0 <= he.x1 + tol) {
        // A page hatched with thousands of crossing lines is a drawing, not
        // a table; stop before it costs unbounded time and memory.
        if (hits.size() >= MAX_INTERSECTIONS) return {};
        hits.push_back({{ve.x0, he.top}, v, h});
      }
    }
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return a.point < b.point; });
  std::vector<Intersection> result;
  for (const Hit& hit : hits) {
    if (result.empty() || !(result.back().point == hit.point))
      result.push_back({hit.point, {}, {}});
    Intersection& at = result.back();
    if (std::find(at.vertical.begin(), at.vertical.end(), hit.v) == at.vertical.end()) {
      at.vertical.push_back(hit.v);
    }
    if (std::find(at.horizontal.begin(), at.horizontal.end(), hit.h) == at.horizontal.end()) {
      at.horizontal.push_back(hit.h);
    }
  }
  return result;
}

// For each intersection (sorted by x, then top), the smallest cell that has
// it as its top left corner: the first point below it on a shared vertical
// edge and the first point right of it on a shared horizontal edge whose
// opposite corner is an intersection connected to both.
std::vector<Cell> cells(const std::vector<Intersection>& points) {
  std::map<Point, std::size_t> index;
  for (std::size_t i = 0; i < points.size(); ++i) index.emplace(points[i].point, i);
  // Points of each row (same top), in ascending x.
  std::map<double, std::vector<std::size_t>> rows;
  for (std::size_t i = 0; i < points.size(); ++i) rows[points[i].point.top].push_back(i);

  std::vector<Cell> result;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Intersection& corner = points[i];
    const std::vector<std::size_t>& row = rows[corner.point.top];
    const auto self = std::find(row.begin(), row.end(), i);
    bool found = false;
    for (std::size_t b = i + 1; b < points.size() && points[b].point.x == corner.point.x && !found;
         ++b) {
      const Intersection& below = points[b];
      if (!share(corner.vertical, below.vertical)) continue;
      for (auto r = self + 1; r != row.end(); ++r) {
        const Intersection& right = points[*r];
        if (!share(corner.horizontal, right.horizontal)) continue;
        const auto opposite = index.find({right.point.x, below.point.top});
        if (opposite == index.end()) continue;
        const Intersection& far = points[opposite->second];
        if (share(far.vertical, right.vertical) && share(far.horizontal, below.horizontal)) {
          result.push_back({corner.point.x, corner.point.top, far.point.x, far.point.top});
          found = true;
          break;
        }
      }
    }
  }
  return result;
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Groups cells that share a corner, directly or through other cells.
std::vector<std::vector<Cell>> group_cells(const std::vector<Cell>& all) {
  std::vector<std::size_t> parent(all.size());
  std::iota(parent.begin(), parent.end(), 0);
  std::map<Point, std::size_t> first_owner;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Cell& c = all[i];
    for (const Point corner :
         {Point{c[0], c[1]}, Point{c[0], c[3]}, Point{c[2], c[1]}, Point{c[2], c[3]}}) {
      const auto [it, inserted] = first_owner.emplace(corner, i);
      if (!inserted) parent[find_root(parent, i)] = find_root(parent, it->second);
    }
  }
  std::map<std::size_t, std::vector<Cell>> groups;
  for (std::size_t i = 0; i < all.size(); ++i) groups[find_root(parent, i)].push_back(all[i]);
  std::vector<std::vector<Cell>> result;
  for (auto& [root, members] : groups) {
    if (members.size() > 1) result.push_back(std::move(members));
  }
  const auto key = [](const std::vector<Cell>& group) {
    std::pair<double, double> best{group.front()[1], group.front()[0]};
    for (const Cell& c : group) best = std::min(best, std::pair<double, double>{c[1], c[0]});
    return best;
  };
  std::stable_sort(result.begin(), result.end(),
                   [&](const auto& a, const auto& b) { return key(a) < key(b); });
  return result;
}

Table to_table(std::vector<Cell> group) {
  std::sort(group.begin(), group.end(),
            [](const Cell& a, const Cell& b) { return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0]; });
  std::vector<double> xs;
  for (const Cell& c : group) xs.push_back(c[0]);
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  Table table;
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (i == 0 || group[i][1] != group[i - 1][1]) table.rows.emplace_back(xs.size());
    const auto column = std::lower_bound(xs.begin(), xs.end(), group[i][0]) - xs.begin();
    table.rows.back()[static_cast<std::size_t>(column)] = group[i];
  }
  return table;
}

bool is_space_text(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!vx::is_white_space(vx::decode_utf8(text, pos))) return false;
  }
  return true;
}

// Typographic ligatures written out as their letters.
std::string expand_ligature(const std::string& text) {
  static const std::pair<std::string_view, std::string_view> LIGATURES[] = {
      {"\xEF\xAC\x80", "ff"}, {"\xEF\xAC\x83", "ffi"}, {"\xEF\xAC\x84", "ffl"},
      {"\xEF\xAC\x81", "fi"}, {"\xEF\xAC\x82", "fl"},  {"\xEF\xAC\x86", "st"},
      {"\xEF\xAC\x85", "st"}};
  for (const auto& [from, to] : LIGATURES) {
    if (text == from) return std::string(to);
  }
  return text;
}

// Where a character lies in the frame of its own writing direction: along
// the direction it reads (`start` to `end`) and across it, towards the foot
// of its glyphs (`top` grows from the glyphs' tops towards their feet).
// Upright text reads along x; text running up reads along -top with its
// glyphs' tops to the left; text running down reads along top with its
// glyphs' tops to the right. Words and lines are found in this frame with
// one set of rules.
struct Frame {
  double start;
  double end;
  double top;
};

Frame frame_of(const Char& c) {
  if (c.upright) return {c.x0, c.x1, c.top};
  if (c.upward) return {-c.bottom, -c.top, c.x0};
  return {c.top, c.bottom, -c.x0};
}

struct Word {
  std::vector<const Char*> chars;
  double top;
};

// Whether `next` starts a new word after `prev` (same orientation): it
// starts before `prev`, leaves a gap wider than the tolerance, or sits lower
// (towards its glyphs' feet) by more than the tolerance.
bool begins_new_word(const Char& prev, const Char& next) {
  const Frame p = frame_of(prev);
  const Frame n = frame_of(next);
  return n.start < p.start || n.start > p.end + TEXT_X_TOLERANCE ||
         n.top > p.top + TEXT_Y_TOLERANCE;
}

void words_of(const std::vector<const Char*>& ordered, std::vector<Word>& words) {
  std::vector<const Char*> current;
  const auto flush = [&] {
    if (current.empty()) return;
    Word word{{}, current.front()->top};
    for (const Char* c : current) word.top = std::min(word.top, c->top);
    word.chars = std::move(current);
    words.push_back(std::move(word));
    current.clear();
  };
  for (const Char* c : ordered) {
    if (is_space_text(c->text)) {
      flush();
    } else if (!current.empty() && begins_new_word(*current.back(), *c)) {
      flush();
      current.push_back(c);
    } else {
      current.push_back(c);
    }
  }
  flush();
}

// The words of one line, left to right as drawn, joined by spaces and put
// into logical order.
std::string line_text(const std::vector<const Word*>& line, bool prefer_right_to_left) {
  std::u32string visual;
  std::vector<bool> unmirror;
  bool right_to_left = false;
  for (std::size_t k = 0; k < line.size(); ++k) {
    if (k > 0) {
      visual.push_back(U' ');
      unmirror.push_back(false);
    }
    for (const Char* c : line[k]->chars) {
      const std::string text = expand_ligature(c->text);
      for (std::size_t pos = 0; pos < text.size();) {
        char32_t code = vx::decode_utf8(text, pos);
        if (code == vx::INVALID_CODE_POINT) code = 0xFFFD;
        right_to_left = right_to_left || vx::may_be_right_to_left(code);
        visual.push_back(code);
        unmirror.push_back(c->reported_mirrored);
      }
    }
  }
  const std::u32string logical =
      right_to_left ? vx::visual_to_logical(visual, unmirror, prefer_right_to_left) : visual;
  std::string text;
  text.reserve(logical.size());
  for (const char32_t code : logical) vx::append_utf8(text, code);
  return text;
}

}  // namespace

std::vector<Edge> merge_edges(std::vector<Edge> edges) {
  std::vector<Edge> horizontal;
  std::vector<Edge> vertical;
  for (const Edge& e : edges) {
    if (e.length() < EDGE_MIN_LENGTH_PREFILTER) continue;
    (e.horizontal ? horizontal : vertical).push_back(e);
  }
  snap(vertical, false);
  snap(horizontal, true);
  std::vector<Edge> joined;
  join(horizontal, true, joined);
  join(vertical, false, joined);
  std::vector<Edge> result;
  for (const Edge& e : joined) {
    if (e.length() >= EDGE_MIN_LENGTH) result.push_back(e);
  }
  return result;
}

std::vector<Table> find_tables(const std::vector<Edge>& edges) {
  std::vector<Table> tables;
  for (auto& group : group_cells(cells(intersections(edges)))) {
    tables.push_back(to_table(std::move(group)));
  }
  return tables;
}

std::vector<Table> tables_from_edges(std::vector<Edge> raw_edges) {
  return find_tables(merge_edges(std::move(raw_edges)));
}

std::string chars_to_text(const std::vector<const Char*>& chars, bool right_to_left) {
  // Upright characters first, then text running down and text running up;
  // each set is cut into lines across its own direction and read along it
  // (vertical text running down has its first line on the right, text
  // running up on the left). The words then go into lines by their tops;
  // the words of a block of vertical text all count as at the top of the
  // block, so that they stay in order.
  enum class Direction { Upright, Down, Up };
  const auto direction = [](const Char& c) {
    return c.upright ? Direction::Upright : c.upward ? Direction::Up : Direction::Down;
  };
  std::vector<Word> words;
  for (const Direction wanted : {Direction::Upright, Direction::Down, Direction::Up}) {
    std::vector<const Char*> subset;
    for (const Char* c : chars) {
      if (direction(*c) == wanted) subset.push_back(c);
    }
    if (subset.empty()) continue;
    std::vector<double> keys;
    for (const Char* c : subset) keys.push_back(frame_of(*c).top);
    std::vector<const Char*> ordered;
    for (const auto& line : cluster(keys, TEXT_Y_TOLERANCE)) {
      std::vector<const Char*> members;
      for (const std::size_t i : line) members.push_back(subset[i]);
      // Along the line; where a space and a glyph start at the same place the
      // space goes first: text read right to left lists a space after the
      // number it precedes on the page, and that space must not split it.
      std::stable_sort(members.begin(), members.end(), [&](const Char* a, const Char* b) {
        const double sa = frame_of(*a).start;
        const double sb = frame_of(*b).start;
        if (sa != sb) return sa < sb;
        return is_space_text(a->text) && !is_space_text(b->text);
      });
      ordered.insert(ordered.end(), members.begin(), members.end());
    }
    const std::size_t first = words.size();
    words_of(ordered, words);
    if (wanted == Direction::Upright) continue;
    double block_top = subset.front()->top;
    for (const Char* c : subset) block_top = std::min(block_top, c->top);
    for (std::size_t k = first; k < words.size(); ++k) words[k].top = block_top;
  }
  std::vector<double> tops;
  for (const Word& w : words) tops.push_back(w.top);
  std::string text;
  bool first_line = true;
  for (const auto& line : cluster(tops, TEXT_Y_TOLERANCE)) {
    if (!first_line) text += '\n';
    first_line = false;
    std::vector<const Word*> members;
    for (const std::size_t k : line) members.push_back(&words[k]);
    text += line_text(members, right_to_left);
  }
  return text;
}

std::vector<std::vector<std::optional<std::string>>> table_text(const Table& table,
                                                                const std::vector<Char>& chars) {
  // Characters ordered by the height of their centre, so that each row only
  // looks at the characters in its band.
  std::vector<std::pair<double, std::size_t>> by_middle;
  by_middle.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    by_middle.emplace_back((chars[i].top + chars[i].bottom) / 2, i);
  }
  std::sort(by_middle.begin(), by_middle.end());

  // Whether most of the page's letters read right to left.
  std::ptrdiff_t balance = 0;
  bool any_right_to_left = false;
  for (const Char& c : chars) {
    for (std::size_t pos = 0; pos < c.text.size() && !any_right_to_left;) {
      any_right_to_left = vx::may_be_right_to_left(vx::decode_utf8(c.text, pos));
    }
  }
  if (any_right_to_left) {
    for (const Char& c : chars) {
      for (std::size_t pos = 0; pos < c.text.size();) {
        const vx::StrongDirection d = vx::strong_direction(vx::decode_utf8(c.text, pos));
        balance += d == vx::StrongDirection::Right ? 1 : d == vx::StrongDirection::Left ? -1 : 0;
      }
    }
  }
  const bool right_to_left = any_right_to_left && balance >= 0;

  std::vector<std::vector<std::optional<std::string>>> rows;
  for (const auto& row : table.rows) {
    double top = 0;
    double bottom = 0;
    bool any = false;
    for (const auto& cell : row) {
      if (!cell) continue;
      top = any ? std::min(top, (*cell)[1]) : (*cell)[1];
      bottom = any ? std::max(bottom, (*cell)[3]) : (*cell)[3];
      any = true;
    }
    auto begin = std::lower_bound(by_middle.begin(), by_middle.end(),
                                  std::pair<double, std::size_t>{top, 0});
    std::vector<std::size_t> band;
    for (auto it = begin; it != by_middle.end() && it->first < bottom; ++it) {
      band.push_back(it->second);
    }
    std::sort(band.begin(), band.end());  // page order

    std::vector<std::optional<std::string>> texts;
    for (const auto& cell : row) {
      if (!cell) {
        texts.emplace_back();
        continue;
      }
      const auto [x0, ctop, x1, cbottom] = *cell;
      std::vector<const Char*> inside;
      for (const std::size_t i : band) {
        const Char& c = chars[i];
        const double h_mid = (c.x0 + c.x1) / 2;
        const double v_mid = (c.top + c.bottom) / 2;
        if (h_mid >= x0 && h_mid < x1 && v_mid >= ctop && v_mid < cbottom) inside.push_back(&c);
      }
      texts.emplace_back(chars_to_text(inside, right_to_left));
    }
    rows.push_back(std::move(texts));
  }
  return rows;
}

}  // namespace pdf_excel_local::lattice
