#include "ocr_helper/line_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace vx::ocr {

namespace {

// A word space leaves a blank at least this share of the print's height
// (about a third of an em at the narrowed width; the blanks between letters
// stay under a sixth).
constexpr double WORD_GAP = 0.22;
// Grain: at most this share of the print's height across, each column
// holding at most this share of it in ink.
constexpr double SPECK_WIDTH = 0.1;
constexpr double SPECK_INK = 0.1;
// Grain: a blob of ink at most this share of the print's height across and
// high, not standing on the baseline (where stops and commas stand).
constexpr double GRAIN_BLOB = 0.2;
constexpr double BASELINE_BAND = 0.12;
// A character read with less confidence than this is in doubt.
constexpr double DOUBTFUL = 0.9;
// A next choice scored at least this is in the running.
constexpr double RUNNER_UP = 0.1;
// A letter's stem rises above this share of the print's body, from its
// baseline; a stop's lower mark stays below it.
constexpr double STEM_REACH = 0.7;
// A dot: a mark at most this share of the print's body across and high.
constexpr double DOT_SIZE = 0.45;
// A stem under a dot: at most this share of the body across.
constexpr double STEM_WIDTH = 0.4;
// A stop or comma: a blob standing on the baseline, at most this share of
// the print's height across and high (a letter's body is half of it or more).
constexpr double STOP_SIZE = 0.35;
// Share of the line's read word spaces that a missing one must leave.
constexpr double SHARE_OF_READ_SPACE = 0.7;
// The same between two figures, where the blank may be the figures' own (a
// "1" is narrow in a wide cell).
constexpr double SHARE_OF_READ_SPACE_BETWEEN_FIGURES = 0.85;

}  // namespace

namespace {

// The probability of class `c` in one time step's row of scores. A model
// that ends in a softmax gives rows summing to 1; for raw scores it is
// 1 / sum(exp(s - s_c)).
double class_probability(const float* row, std::size_t classes, std::size_t c) {
  double sum = 0;
  bool probabilities = true;
  for (std::size_t k = 0; k < classes; ++k) {
    sum += row[k];
    probabilities = probabilities && row[k] >= 0.0f && row[k] <= 1.0f;
  }
  if (probabilities && std::abs(sum - 1.0) <= 1e-2) return row[c];
  double exp_sum = 0;
  for (std::size_t k = 0; k < classes; ++k) exp_sum += std::exp(row[k] - row[c]);
  return 1.0 / exp_sum;
}

// The highest probability of class `c` (0 for none: the blank is never
// asked) over the steps of `place`.
double place_probability(const float* scores, std::size_t classes, const CharPlace& place,
                         std::size_t c) {
  double best = 0;
  for (std::size_t t = place.first; c != 0 && c < classes && t <= place.last; ++t) {
    best = std::max(best, class_probability(scores + t * classes, classes, c));
  }
  return best;
}

}  // namespace

Recognition ctc_greedy_decode(const float* scores, std::size_t steps, std::size_t classes,
                              const std::vector<std::string>& charset,
                              std::vector<CharPlace>* places) {
  Recognition result;
  double confidence_sum = 0;
  std::size_t kept = 0;
  std::size_t previous = 0;
  for (std::size_t t = 0; t < steps; ++t) {
    const float* row = scores + t * classes;
    const std::size_t best = static_cast<std::size_t>(std::max_element(row, row + classes) - row);
    if (best != 0 && best != previous && best - 1 < charset.size()) {
      result.text += charset[best - 1];
      confidence_sum += class_probability(row, classes, best);
      ++kept;
      if (places) places->push_back({t, t, charset[best - 1] == " "});
    } else if (best != 0 && best == previous && places && !places->empty()) {
      places->back().last = t;
    }
    previous = best;
  }
  result.confidence = kept > 0 ? static_cast<float>(confidence_sum / static_cast<double>(kept)) : 0;
  return result;
}

namespace {

// Byte offset of each character of the UTF-8 text.
std::vector<std::size_t> char_offsets(const std::string& text) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets.push_back(i);
  }
  return offsets;
}

// The print's body, the rows of its small letters: the first and the last
// row of `rows` (the ink of each row of a line) holding at least 0.4 of the
// busiest row's ink `busiest`. The last is the baseline.
std::pair<int, int> body_rows(const cv::Mat& rows, double busiest) {
  int top = -1, baseline = -1;
  for (int y = 0; y < rows.rows; ++y) {
    if (rows.at<int>(y) < 0.4 * busiest) continue;
    if (top < 0) top = y;
    baseline = y;
  }
  return {top, baseline};
}

// The marks of ink of a line image as the model saw it (8-bit grey; ink by
// Otsu's threshold), and its print's body (see body_rows).
struct LineMarks {
  cv::Mat stats, centroids;  // per mark, as cv::connectedComponentsWithStats gives them
  int count = 0;             // marks, the background (0) included
  int body_top = -1, baseline = -1;

  int left(int m) const { return stats.at<int>(m, cv::CC_STAT_LEFT); }
  int top(int m) const { return stats.at<int>(m, cv::CC_STAT_TOP); }
  int width(int m) const { return stats.at<int>(m, cv::CC_STAT_WIDTH); }
  int height(int m) const { return stats.at<int>(m, cv::CC_STAT_HEIGHT); }
  int bottom(int m) const { return top(m) + height(m); }  // one past the last row
  double middle(int m) const { return centroids.at<double>(m, 0); }
  int body() const { return baseline - body_top; }
};

// Whether mark `m` rises from below to near the top of the print's body, as
// a letter's stem does; a stop's lower mark stays in the lower part.
bool reaches_body_top(const LineMarks& marks, int m) {
  return marks.top(m) <= marks.baseline - STEM_REACH * marks.body();
}

LineMarks line_marks(const cv::Mat& gray) {
  cv::Mat ink, rows, labels;
  cv::threshold(gray, ink, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  cv::reduce(ink, rows, 1, cv::REDUCE_SUM, CV_32S);
  double busiest = 0;
  cv::minMaxLoc(rows, nullptr, &busiest);
  LineMarks marks;
  std::tie(marks.body_top, marks.baseline) = body_rows(rows, busiest);
  marks.count =
      cv::connectedComponentsWithStats(ink, labels, marks.stats, marks.centroids, 8, CV_32S);
  return marks;
}

// The character `i` of `text`, whose characters start at `offsets`.
std::string_view char_at(const std::string& text, const std::vector<std::size_t>& offsets,
                         std::size_t i) {
  const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : text.size();
  return std::string_view(text).substr(offsets[i], end - offsets[i]);
}

// The class of `character` in `charset`, or 0 (the blank) when it has none.
std::size_t class_of(const std::vector<std::string>& charset, std::string_view character) {
  const auto found = std::find(charset.begin(), charset.end(), character);
  return found == charset.end() ? 0 : static_cast<std::size_t>(found - charset.begin()) + 1;
}

}  // namespace

std::vector<std::string> zero_letters(const float* scores, std::size_t classes,
                                      const std::vector<std::string>& charset,
                                      const std::string& text,
                                      const std::vector<CharPlace>& places) {
  std::vector<std::string> letters;
  if (text.find('0') == std::string::npos) return letters;
  const std::vector<std::size_t> offsets = char_offsets(text);
  if (offsets.size() != places.size()) return letters;
  const std::size_t small = class_of(charset, "o");
  const std::size_t capital = class_of(charset, "O");
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (char_at(text, offsets, i) != "0") continue;
    std::string letter = place_probability(scores, classes, places[i], capital) >
                                 place_probability(scores, classes, places[i], small)
                             ? "O"
                             : "o";
    const bool same_before = i > 0 && places[i - 1].last + 1 == places[i].first &&
                             char_at(text, offsets, i - 1) == letter;
    const bool same_after = i + 1 < offsets.size() && places[i].last + 1 == places[i + 1].first &&
                            char_at(text, offsets, i + 1) == letter;
    if (same_before || same_after) letter.clear();
    letters.push_back(std::move(letter));
  }
  return letters;
}

std::string read_stops_under_dots(const std::string& text, const std::vector<CharPlace>& places,
                                  const float* scores, std::size_t classes,
                                  const std::vector<std::string>& charset, const cv::Mat& gray,
                                  double step_width) {
  const std::vector<std::size_t> offsets = char_offsets(text);
  if (offsets.size() != places.size() || gray.empty()) return text;
  const std::size_t stop_classes[] = {class_of(charset, ";"), class_of(charset, ":")};
  const std::size_t i_class = class_of(charset, "i"), j_class = class_of(charset, "j");
  // The doubtful dotted letters, and the stop each would be.
  std::vector<std::pair<std::size_t, std::size_t>> doubtful;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const char c = text[offsets[i]];
    if (c != 'i' && c != 'j') continue;
    const std::size_t letter = c == 'i' ? i_class : j_class;
    if (place_probability(scores, classes, places[i], letter) >= DOUBTFUL) continue;
    std::size_t stop = 0;
    double stop_score = RUNNER_UP;
    for (const std::size_t candidate : stop_classes) {
      if (const double s = place_probability(scores, classes, places[i], candidate);
          s >= stop_score) {
        stop = candidate;
        stop_score = s;
      }
    }
    if (stop != 0) doubtful.emplace_back(i, stop);
  }
  if (doubtful.empty()) return text;
  const LineMarks marks = line_marks(gray);
  if (marks.body() < 4) return text;
  std::string fixed = text;
  for (const auto& [i, stop] : doubtful) {
    // The marks read as the character: those whose middle lies within half
    // a step of its steps.
    const double from = (static_cast<double>(places[i].first) - 0.5) * step_width;
    const double to = (static_cast<double>(places[i].last) + 1.5) * step_width;
    int lowest = 0;
    for (int m = 1; m < marks.count; ++m) {
      if (marks.middle(m) >= from && marks.middle(m) < to &&
          (lowest == 0 || marks.bottom(m) > marks.bottom(lowest))) {
        lowest = m;
      }
    }
    if (lowest == 0 || reaches_body_top(marks, lowest)) continue;
    fixed[offsets[i]] = charset[stop - 1][0];  // one byte for another
  }
  return fixed;
}

void repeat_dotted_letters(std::string& text, std::vector<CharPlace>& places, const cv::Mat& gray,
                           double step_width) {
  const std::vector<std::size_t> offsets = char_offsets(text);
  if (offsets.size() != places.size() || gray.empty()) return;
  if (text.find_first_of("ij") == std::string::npos) return;
  const LineMarks marks = line_marks(gray);
  if (marks.body() < 4) return;
  const double body = marks.body();
  // The letters' stems with a dot over each: the stem's middle column, and
  // the letter ("j" where the stem reaches well below the baseline).
  std::vector<int> dots;  // marks small enough to be a dot
  for (int m = 1; m < marks.count; ++m) {
    if (marks.width(m) <= DOT_SIZE * body && marks.height(m) <= DOT_SIZE * body) dots.push_back(m);
  }
  std::vector<std::pair<double, char>> dotted_stems;
  for (int stem = 1; stem < marks.count; ++stem) {
    if (marks.width(stem) > STEM_WIDTH * body || marks.height(stem) < 0.5 * body ||
        !reaches_body_top(marks, stem)) {
      continue;
    }
    for (const int dot : dots) {
      // Above the stem, close to it, over its middle.
      if (marks.bottom(dot) > marks.top(stem) ||
          marks.top(stem) - marks.bottom(dot) > DOT_SIZE * body ||
          marks.middle(dot) < marks.left(stem) - 1 ||
          marks.middle(dot) > marks.left(stem) + marks.width(stem) + 1) {
        continue;
      }
      const bool descends = marks.bottom(stem) > marks.baseline + 0.2 * body;
      dotted_stems.emplace_back(marks.middle(stem), descends ? 'j' : 'i');
      break;
    }
  }
  // Each goes to the character read nearest it. A run of dotted letters
  // read that has more stems than letters is read once a stem.
  const auto middle_of = [&](std::size_t i) {
    return (static_cast<double>(places[i].first + places[i].last) / 2 + 0.5) * step_width;
  };
  std::vector<std::vector<std::pair<double, char>>> stems_of(offsets.size());
  for (const auto& stem : dotted_stems) {
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < offsets.size(); ++i) {
      if (std::abs(middle_of(i) - stem.first) < std::abs(middle_of(nearest) - stem.first)) {
        nearest = i;
      }
    }
    stems_of[nearest].push_back(stem);
  }
  std::string repeated;
  std::vector<CharPlace> repeated_places;
  // A dotted letter read, or an "l" read over a dotted stem between two
  // dotted letters (the middle of "iii" read as "ili").
  const auto is_i_or_j = [&](std::size_t i) {
    return char_at(text, offsets, i) == "i" || char_at(text, offsets, i) == "j";
  };
  const auto is_dotted = [&](std::size_t i) {
    return is_i_or_j(i) || (char_at(text, offsets, i) == "l" && !stems_of[i].empty() && i > 0 &&
                            i + 1 < offsets.size() && is_i_or_j(i - 1) && is_i_or_j(i + 1));
  };
  for (std::size_t i = 0; i < offsets.size();) {
    // A run of dotted letters read, and the stems that go to them.
    std::size_t end = i + 1;
    std::vector<std::pair<double, char>> stems = stems_of[i];
    bool has_l = char_at(text, offsets, i) == "l";
    for (; is_dotted(i) && end < offsets.size() && is_dotted(end); ++end) {
      stems.insert(stems.end(), stems_of[end].begin(), stems_of[end].end());
      has_l = has_l || char_at(text, offsets, end) == "l";
    }
    // Only stems under the run's steps, give or take one: a stem further
    // off belongs to a letter the recognizer did not read at all.
    const double from = (static_cast<double>(places[i].first) - 1.0) * step_width;
    const double to = (static_cast<double>(places[end - 1].last) + 2.0) * step_width;
    std::erase_if(stems, [&](const auto& stem) { return stem.first < from || stem.first >= to; });
    // Read as it stands unless the stems outnumber the letters, or match
    // them with an "l" among the letters.
    if (!is_dotted(i) || stems.size() < end - i || (stems.size() == end - i && !has_l)) {
      for (; i < end; ++i) {
        repeated += char_at(text, offsets, i);
        repeated_places.push_back(places[i]);
      }
      continue;
    }
    // One letter a stem, each read at the step over its stem, in order.
    std::sort(stems.begin(), stems.end());
    std::size_t step = places[i].first;
    for (const auto& [x, letter] : stems) {
      step = std::clamp(static_cast<std::size_t>(std::max(0.0, x / step_width)), step,
                        places[end - 1].last);
      repeated += letter;
      repeated_places.push_back({step, step, false});
    }
    i = end;
  }
  text = std::move(repeated);
  places = std::move(repeated_places);
}

namespace {

// Clears the blobs of grain from `ink` (0 or 1 a pixel): small blobs that do
// not stand on the baseline, the last row of the print's body (the rows
// holding at least 0.4 of the busiest row's ink). The stops and commas a
// line holds stand on it; specks of a scan fall anywhere, and one in a word
// gap would close it. Returns the columns [start, end) of the stops and
// commas left.
std::vector<cv::Range> erase_grain(cv::Mat& ink, const cv::Mat& rows, double busiest,
                                   int ink_height) {
  const int baseline = std::max(0, body_rows(rows, busiest).second);
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  const double small = GRAIN_BLOB * ink_height;
  const double band = BASELINE_BAND * ink_height;
  const double stop = STOP_SIZE * ink_height;
  std::vector<unsigned char> grain(static_cast<std::size_t>(count), 0);
  std::vector<cv::Range> stops;
  bool any = false;
  for (int k = 1; k < count; ++k) {
    const int left = stats.at<int>(k, cv::CC_STAT_LEFT);
    const int width = stats.at<int>(k, cv::CC_STAT_WIDTH);
    const int height = stats.at<int>(k, cv::CC_STAT_HEIGHT);
    const int bottom = stats.at<int>(k, cv::CC_STAT_TOP) + height - 1;
    const bool on_baseline = std::abs(bottom - baseline) <= band;
    if (width <= small && height <= small && !on_baseline) {
      grain[static_cast<std::size_t>(k)] = 1;
      any = true;
    } else if (on_baseline && width <= stop && height <= stop) {
      stops.emplace_back(left, left + width);
    }
  }
  if (!any) return stops;
  for (int y = 0; y < ink.rows; ++y) {
    const int* label = labels.ptr<int>(y);
    unsigned char* pixel = ink.ptr<unsigned char>(y);
    for (int x = 0; x < ink.cols; ++x) {
      if (grain[static_cast<std::size_t>(label[x])]) pixel[x] = 0;
    }
  }
  return stops;
}

}  // namespace

std::string restore_spaces(const std::string& text, const std::vector<CharPlace>& places,
                           const cv::Mat& gray, double step_width) {
  if (places.size() < 2 || gray.empty()) return text;
  // Grain of a scan, smoothed away, leaves the blanks between words blank.
  cv::Mat smooth, ink;
  cv::medianBlur(gray, smooth, 3);
  cv::threshold(smooth, ink, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  // Ink per column, and the height of the print: the rows that hold a fair
  // share of the busiest row's ink (grain and specks hold little).
  cv::Mat columns, rows;
  cv::reduce(ink, rows, 1, cv::REDUCE_SUM, CV_32S);
  double busiest = 0;
  cv::minMaxLoc(rows, nullptr, &busiest);
  int ink_height = 0;
  for (int y = 0; y < rows.rows; ++y) {
    if (rows.at<int>(y) >= 0.08 * busiest) ++ink_height;
  }
  if (ink_height < 4) return text;
  const std::vector<cv::Range> stops = erase_grain(ink, rows, busiest, ink_height);
  cv::reduce(ink, columns, 0, cv::REDUCE_SUM, CV_32S);
  // A column counts as blank when it holds no more ink than grain would.
  const int blank_level = std::max(0, static_cast<int>(0.06 * ink_height));
  // A speck of grain in a blank (a few columns of faint ink, narrower and
  // fainter than any stroke of a letter or stop) does not end it.
  const int speck_width = std::max(1, static_cast<int>(SPECK_WIDTH * ink_height));
  const int speck_ink = static_cast<int>(SPECK_INK * ink_height);
  const std::vector<std::size_t> offsets = char_offsets(text);
  if (offsets.size() != places.size()) return text;
  // The widest blank run between the middles of two characters' outer steps
  // (the recognizer may place a character a step early or late), specks
  // inside it counted as blank: its width and its first column.
  // The print's first and last columns: the blank before and after them is
  // the crop's margin, never a word space.
  int print_begin = 0, print_end = columns.cols;
  while (print_begin < print_end && columns.at<int>(print_begin) <= blank_level) ++print_begin;
  while (print_end > print_begin && columns.at<int>(print_end - 1) <= blank_level) --print_end;
  const auto widest_blank = [&](const CharPlace& before, const CharPlace& after) {
    const int from = std::max(
        print_begin, static_cast<int>((static_cast<double>(before.first) + 0.5) * step_width));
    const int to =
        std::min(print_end, static_cast<int>((static_cast<double>(after.last) + 0.5) * step_width));
    int run = 0, widest = 0, speck = 0, start = from;
    for (int x = std::max(0, from); x < to; ++x) {
      const int column_ink = columns.at<int>(x);
      if (column_ink <= blank_level) {
        run += speck + 1;  // a speck followed by blank belongs to the run
      } else if (run > 0 && column_ink <= speck_ink && speck < speck_width) {
        ++speck;
        continue;
      } else {
        run = 0;
      }
      speck = 0;
      if (run > widest) {
        widest = run;
        start = x + 1 - run;
      }
    }
    return std::pair{widest, start};
  };
  const auto blank_between = [&](const CharPlace& before, const CharPlace& after) {
    return widest_blank(before, after).first;
  };
  // The column of the middle of a character's steps.
  const auto middle = [&](const CharPlace& place) {
    return (static_cast<double>(place.first + place.last) / 2 + 0.5) * step_width;
  };
  // Whether the ink from the middle of the character read at `place` to
  // column `end` is one run, a single letter, rather than two letters
  // parted by a blank column.
  const auto one_letter_before = [&](const CharPlace& place, int end) {
    int runs = 0;
    bool inked = false;
    for (int x = std::max(0, static_cast<int>(middle(place) - step_width / 2));
         x < std::min(end, columns.cols); ++x) {
      const bool ink_here = columns.at<int>(x) > blank_level;
      if (ink_here && !inked) ++runs;
      inked = ink_here;
    }
    return runs <= 1;
  };
  // The spaces the recognizer did read show how wide this line's word
  // spaces are (a typewriter face's are twice a proportional face's, and so
  // are the blanks between its narrow letters); a missing space must leave
  // most of that.
  std::vector<int> read_spaces;
  for (std::size_t i = 1; i + 1 < places.size(); ++i) {
    if (places[i].space && !places[i - 1].space && !places[i + 1].space) {
      read_spaces.push_back(blank_between(places[i - 1], places[i + 1]));
    }
  }
  double min_gap = WORD_GAP * ink_height;
  // Figures are parted only where the line read spaces to compare with.
  double min_figure_gap = std::numeric_limits<double>::infinity();
  if (!read_spaces.empty()) {
    std::nth_element(read_spaces.begin(), read_spaces.begin() + read_spaces.size() / 2,
                     read_spaces.end());
    const double read_space = read_spaces[read_spaces.size() / 2];
    min_gap = std::max(min_gap, SHARE_OF_READ_SPACE * read_space);
    min_figure_gap = std::max(min_gap, SHARE_OF_READ_SPACE_BETWEEN_FIGURES * read_space);
  }
  const auto is_digit = [&](std::size_t i) {
    const char c = text[offsets[i]];
    return c >= '0' && c <= '9';
  };
  // Print sets no space before closing punctuation or after an opening
  // bracket; the blank there is the glyph's own ("1," in a wide cell).
  // Whether the character at i repeats the one before it ("ll").
  const auto repeats = [&](std::size_t i) {
    return i > 0 &&
           text.compare(offsets[i - 1], offsets[i] - offsets[i - 1], text, offsets[i],
                        (i + 1 < offsets.size() ? offsets[i + 1] : text.size()) - offsets[i]) == 0;
  };
  const auto may_part = [&](std::size_t i) {
    const char before = text[offsets[i - 1]];
    const char after = text[offsets[i]];
    // A letter read twice ("ll") is parted by a blank step whose place the
    // recognizer may put late, over the next word space.
    if (repeats(i)) return false;
    return std::string_view(",.;:!?)]}%").find(after) == std::string_view::npos &&
           std::string_view("([{").find(before) == std::string_view::npos;
  };
  const auto is_letter = [&](std::size_t i) {
    const char c = text[offsets[i]];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  // A stop read after a letter and before a letter or figure, with no stop
  // on the baseline where it was read and a word gap between its
  // neighbours, is grain read as a stop ("to.revenue", "page.4,815"): it
  // becomes the space.
  const auto grain_stop = [&](std::size_t i) {
    if (i == 0 || i + 1 >= places.size() || text[offsets[i]] != '.' || !is_letter(i - 1) ||
        !(is_letter(i + 1) || is_digit(i + 1))) {
      return false;
    }
    const double from = (static_cast<double>(places[i].first) - 1.0) * step_width;
    const double to = (static_cast<double>(places[i].last) + 2.0) * step_width;
    for (const cv::Range& stop : stops) {
      if (stop.end > from && stop.start < to) return false;
    }
    return blank_between(places[i - 1], places[i + 1]) >= min_gap;
  };
  std::string result;
  bool after_grain = false;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : text.size();
    if (grain_stop(i)) {
      result += ' ';
      after_grain = true;
      continue;
    }
    if (i > 0 && !after_grain && !places[i].space && !places[i - 1].space && may_part(i)) {
      // The second of a doubled letter may be placed late, over the word
      // space after it: the blank is then measured from the first. The
      // space goes after both letters ("all this"), or between them where
      // the blank parts them ("her revenue").
      const bool doubled = repeats(i - 1);
      const auto [gap, gap_start] = widest_blank(places[doubled ? i - 2 : i - 1], places[i]);
      if (gap >= (is_digit(i - 1) && is_digit(i) ? min_figure_gap : min_gap)) {
        // Between them: the second is read past the blank, and the ink
        // before the blank is the first alone.
        if (doubled && middle(places[i - 1]) >= gap_start + gap - step_width / 2 &&
            one_letter_before(places[i - 2], gap_start)) {
          result.insert(result.size() - (offsets[i] - offsets[i - 1]), " ");
        } else {
          result += ' ';
        }
      }
    }
    after_grain = false;
    result.append(text, offsets[i], end - offsets[i]);
  }
  return result;
}

}  // namespace vx::ocr
