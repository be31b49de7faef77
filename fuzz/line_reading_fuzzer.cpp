// What the OCR helper makes of one line the recognizer has read: CTC
// decoding, the letters each zero would be, stops read as dotted letters,
// dotted letters read once for two, word spaces, and the text fixes. The
// input describes the scores of each time step (a class, its probability
// and a runner-up, as probabilities or as raw scores) and the marks of ink
// on the line image, or gives the image's pixels outright. Every step must
// keep the characters and their places in step with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ocr_helper/line_reading.h"
#include "ocr_helper/text_fixes.h"

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The characters the corrections look at, a few others, a two-byte one and
// a full-width one.
const std::vector<std::string> CHARSET = {
    "0", "o", "O", "i", "j", "l", ";", ":", "a", "1", ".", ",", "(", "\xC3\xA9", "\xEF\xBC\x89",
    " "};

std::size_t char_count(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

void check_places(const std::string& text, const std::vector<vx::ocr::CharPlace>& places,
                  std::size_t steps) {
  if (places.size() != char_count(text)) std::abort();
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (places[i].first > places[i].last || places[i].last >= steps) std::abort();
    if (i > 0 && places[i - 1].last > places[i].first) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::uint8_t flags = in.next();
  const bool raw_scores = flags & 1;
  const std::size_t steps = 1 + in.next() % 48;
  const std::size_t classes = CHARSET.size() + 1;
  const int height = 8 + in.next() % 57;
  // Steps of a few pixels to a dozen, as the model's stride and the line's
  // narrowing give them.
  const int step_pixels = 2 + in.next() % 11;
  const int width = static_cast<int>(steps) * step_pixels;

  std::vector<float> scores(steps * classes, raw_scores ? -4.0f : 0.0f);
  for (std::size_t t = 0; t < steps; ++t) {
    float* row = scores.data() + t * classes;
    const std::size_t best = in.next() % classes;
    const std::size_t second = in.next() % classes;
    const float share = static_cast<float>(in.next()) / 255.0f;
    if (raw_scores) {
      row[best] = 8.0f * share;
      row[second] += 4.0f * share;
    } else {
      row[best] += share;
      row[second] += (1.0f - share) / 2;
      row[0] += (1.0f - share) / 2;
    }
  }

  cv::Mat gray(height, width, CV_8UC1, cv::Scalar(255));
  if (flags & 2) {
    for (int y = 0; y < height && !in.empty(); ++y) {
      for (int x = 0; x < width && !in.empty(); ++x) gray.at<std::uint8_t>(y, x) = in.next();
    }
  } else {
    while (!in.empty()) {
      const int left = in.next() % width, top = in.next() % height;
      const int mark_width = 1 + in.next() % 12, mark_height = 1 + in.next() % height;
      cv::rectangle(gray, cv::Rect(left, top, mark_width, mark_height), cv::Scalar(0), cv::FILLED);
    }
  }

  std::vector<vx::ocr::CharPlace> places;
  vx::ocr::Recognition read =
      vx::ocr::ctc_greedy_decode(scores.data(), steps, classes, CHARSET, &places);
  check_places(read.text, places, steps);
  read.zero_letters = vx::ocr::zero_letters(scores.data(), classes, CHARSET, read.text, places);
  std::size_t zeros = 0;
  for (const char c : read.text) zeros += c == '0';
  if (read.zero_letters.size() != zeros) std::abort();

  const double step_width = static_cast<double>(width) / static_cast<double>(steps);
  read.text = vx::ocr::read_stops_under_dots(read.text, places, scores.data(), classes, CHARSET,
                                             gray, step_width);
  check_places(read.text, places, steps);
  vx::ocr::repeat_dotted_letters(read.text, places, gray, step_width);
  check_places(read.text, places, steps);
  const std::string spaced = vx::ocr::restore_spaces(read.text, places, gray, step_width);
  const std::string fixed = vx::ocr::fix_full_width_forms(vx::ocr::fix_figure_zeros(
      vx::ocr::fix_figure_ones(vx::ocr::fix_letter_zeros(spaced, read.zero_letters))));
  (void)fixed;
  return 0;
}
