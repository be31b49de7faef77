#include "ocr_helper/orientation.h"

#include <algorithm>
#include <numeric>

#include <opencv2/imgproc.hpp>

namespace vx::ocr {

namespace {

// A box counts as a line along one direction when it is this many times
// longer that way than the other.
constexpr float LINE_ASPECT = 2.0f;
// Pages read with at least this mean confidence are taken as upright
// without further reading (upright print reads at 0.9 and above; text
// upside down well below).
constexpr double UPRIGHT_CONFIDENCE = 0.85;
// Lines read both ways to decide, and the margin of mean confidence by which
// the turned reading must win.
constexpr std::size_t PROBE_LINES = 5;
constexpr double TURNED_MARGIN = 0.05;

double mean_confidence(const std::vector<Recognition>& texts) {
  if (texts.empty()) return 0;
  double sum = 0;
  for (const Recognition& text : texts) sum += text.confidence;
  return sum / static_cast<double>(texts.size());
}

}  // namespace

bool is_sideways(const std::vector<TextBox>& boxes) {
  std::size_t across = 0, upright = 0;
  for (const TextBox& box : boxes) {
    const auto& c = box.corners;
    const float width = static_cast<float>(cv::norm(c[1] - c[0]));
    const float height = static_cast<float>(cv::norm(c[3] - c[0]));
    if (width >= LINE_ASPECT * height) ++across;
    if (height >= LINE_ASPECT * width) ++upright;
  }
  return upright >= 3 && upright > 2 * across;
}

void turn_page(cv::Mat& image, std::vector<TextBox>& boxes, int rotation) {
  const float width = static_cast<float>(image.cols);
  const float height = static_cast<float>(image.rows);
  for (TextBox& box : boxes) {
    for (cv::Point2f& point : box.corners) {
      const cv::Point2f old = point;
      switch (rotation) {
        case cv::ROTATE_90_CLOCKWISE:
          point = {height - 1 - old.y, old.x};
          break;
        case cv::ROTATE_180:
          point = {width - 1 - old.x, height - 1 - old.y};
          break;
        default:
          point = {old.y, width - 1 - old.x};
          break;
      }
    }
    box.corners = order_corners(box.corners);
  }
  cv::rotate(image, image, rotation);
}

std::vector<std::size_t> probe_lines(const std::vector<cv::Mat>& crops) {
  std::vector<std::size_t> order(crops.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::size_t probes = std::min(PROBE_LINES, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(probes), order.end(),
                    [&](std::size_t a, std::size_t b) { return crops[a].cols > crops[b].cols; });
  order.resize(probes);
  return order;
}

bool reads_better_turned(TextRecognizer& recognizer, const std::vector<cv::Mat>& probes,
                         const std::vector<Recognition>& texts) {
  if (probes.empty() || mean_confidence(texts) >= UPRIGHT_CONFIDENCE) return false;
  std::vector<cv::Mat> turned(probes.size());
  for (std::size_t i = 0; i < probes.size(); ++i) cv::rotate(probes[i], turned[i], cv::ROTATE_180);
  return mean_confidence(recognizer.recognize(turned)) > mean_confidence(texts) + TURNED_MARGIN;
}

}  // namespace vx::ocr
