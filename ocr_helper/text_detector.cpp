/*
 * Finds text boxes in a BGR image with an ONNX probability-map model and cuts each one out as an
 * upright strip. The `detect` method runs `detect_at` once at a coarse scale, measures the median
 * line height, and for small print runs it again at a finer scale. Each pass resizes the image,
 * thresholds the map, fits rotated rectangles to the contours, scores and grows them, then maps
 * them back to image pixels. Corners pass through `order_corners`, and `crop_text` relies on that
 * order to know which sides are the ends of a line.
 */
#include "ocr_helper/text_detector.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace vx::ocr {

namespace {

// ImageNet mean and deviation (0.485, 0.456, 0.406 and 0.229, 0.224, 0.225),
// applied to the channels in stored (B, G, R) order as the PP-OCR detectors
// were trained: v / 255 - mean, over the deviation.
constexpr PixelNormalization PIXELS = {{1 / (255 * 0.229f), 1 / (255 * 0.224f), 1 / (255 * 0.225f)},
                                       {-0.485f / 0.229f, -0.456f / 0.224f, -0.406f / 0.225f}};
// Margin added at both ends of a line's crop, as a share of its height.
constexpr float CROP_END_MARGIN = 0.15f;

// Nearest multiple of 32, but at least 32: 600 / 32 = 18.75 gives 608, and a size of 10, which
// would round to 0, gives 32.
int round_to_32(double size) {
  return std::max(32, static_cast<int>(std::lround(size / 32.0)) * 32);
}

// Mean of the probability map inside the quadrilateral.
float box_score(const cv::Mat& probability, const std::array<cv::Point2f, 4>& corners) {
  float min_x = corners[0].x, max_x = corners[0].x, min_y = corners[0].y, max_y = corners[0].y;
  for (const auto& point : corners) {
    min_x = std::min(min_x, point.x);
    max_x = std::max(max_x, point.x);
    min_y = std::min(min_y, point.y);
    max_y = std::max(max_y, point.y);
  }
  // A rotated rectangle can reach past the map, so its bounds are clamped to keep `region` a valid
  // part of `probability`.
  const int left = std::clamp(static_cast<int>(std::floor(min_x)), 0, probability.cols - 1);
  const int right = std::clamp(static_cast<int>(std::ceil(max_x)), 0, probability.cols - 1);
  const int top = std::clamp(static_cast<int>(std::floor(min_y)), 0, probability.rows - 1);
  const int bottom = std::clamp(static_cast<int>(std::ceil(max_y)), 0, probability.rows - 1);
  cv::Mat mask = cv::Mat::zeros(bottom - top + 1, right - left + 1, CV_8UC1);
  std::vector<cv::Point> polygon;
  for (const auto& point : corners) {
    // The mask covers only the bounding region, so the corners are shifted by its origin.
    polygon.emplace_back(static_cast<int>(std::lround(point.x)) - left,
                         static_cast<int>(std::lround(point.y)) - top);
  }
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(1));
  const cv::Rect region(left, top, right - left + 1, bottom - top + 1);
  return static_cast<float>(cv::mean(probability(region), mask)[0]);
}

std::array<cv::Point2f, 4> rect_corners(const cv::RotatedRect& rect) {
  std::array<cv::Point2f, 4> corners;
  rect.points(corners.data());
  return order_corners(corners);
}

}  // namespace

// Sorts by x, then splits each side by y. For example (0,10), (100,0), (110,30), (10,40) gives the
// left pair (0,10), (10,40) and the right pair (100,0), (110,30), so the result is (0,10),
// (100,0), (110,30), (10,40).
std::array<cv::Point2f, 4> order_corners(const std::array<cv::Point2f, 4>& corners) {
  std::array<cv::Point2f, 4> by_x = corners;
  std::sort(by_x.begin(), by_x.end(),
            [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
  // The two leftmost corners are the left side, the others the right side;
  // on each side the upper corner comes first.
  const auto [top_left, bottom_left] =
      by_x[0].y <= by_x[1].y ? std::pair{by_x[0], by_x[1]} : std::pair{by_x[1], by_x[0]};
  const auto [top_right, bottom_right] =
      by_x[2].y <= by_x[3].y ? std::pair{by_x[2], by_x[3]} : std::pair{by_x[3], by_x[2]};
  return {top_left, top_right, bottom_right, bottom_left};
}

TextDetector::TextDetector(const std::filesystem::path& model_path, DetectorSettings settings)
    : model_(model_path, "detector", 4, 4, processor_count()), settings_(settings) {
  const auto& shape = model_.input_shape();
  // A dimension of -1 is one the model leaves open, so it is accepted as well as 3.
  if (shape[1] != -1 && shape[1] != 3) {
    throw std::runtime_error("The OCR detector model " + model_path.string() +
                             " does not take three-channel images");
  }
}

std::vector<TextBox> TextDetector::detect(const cv::Mat& bgr) {
  const double longest = std::max(bgr.rows, bgr.cols);
  // The ratio falls below `scale` only for large images: with the defaults, a longest side of 4000
  // gives min(0.6, 1600 / 4000) = 0.4.
  const double ratio = std::min<double>(settings_.scale, settings_.max_side / longest);
  std::vector<TextBox> boxes = detect_at(bgr, ratio);
  const auto& declared = model_.input_shape();
  // A model with a fixed input height or width can't be given a freely chosen finer scale, so the
  // first pass stands.
  if (boxes.empty() || declared[2] > 0 || declared[3] > 0) return boxes;
  std::vector<float> heights;
  heights.reserve(boxes.size());
  for (const TextBox& box : boxes) {
    const auto& c = box.corners;
    // The shorter side counts as the line height whichever way the box lies; `ratio` turns it from
    // image pixels into the detector pixels that `small_height` is given in.
    heights.push_back(
        static_cast<float>(std::min(cv::norm(c[1] - c[0]), cv::norm(c[3] - c[0])) * ratio));
  }
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  const float median = heights[heights.size() / 2];
  if (median >= settings_.small_height) return boxes;
  // With the defaults, a median of 10 at ratio 0.6 asks for 0.6 * 20 / 10 = 1.2; on a longest side
  // of 2400 the second limit holds it to 1.0.
  const double finer = std::min(ratio * settings_.small_target / std::max(1.0f, median),
                                settings_.small_max_side / longest);
  // A gain of less than a fifth does not justify a second run. Otherwise the finer boxes replace
  // the first ones entirely; the two sets are not merged.
  if (finer < ratio * 1.2) return boxes;
  return detect_at(bgr, finer);
}

std::vector<TextBox> TextDetector::detect_at(const cv::Mat& bgr, double ratio) {
  const auto& declared = model_.input_shape();
  const int height =
      declared[2] > 0 ? static_cast<int>(declared[2]) : round_to_32(bgr.rows * ratio);
  const int width = declared[3] > 0 ? static_cast<int>(declared[3]) : round_to_32(bgr.cols * ratio);

  cv::Mat resized;
  cv::resize(bgr, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  std::vector<float> input(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  write_planes(resized, PIXELS, input.data(), width, height);
  const auto output = model_.run(input, {1, 3, height, width});
  // The matrix below wraps the raw output pointer with this height and width, so a different shape
  // would make it read the wrong memory.
  if (output.shape.size() != 4 || output.shape[2] != height || output.shape[3] != width) {
    throw std::runtime_error("The OCR detector model gave a probability map of an unexpected size");
  }
  // No copy is made: the matrix shares the memory of `output` and is only read here.
  const cv::Mat probability(height, width, CV_32FC1, const_cast<float*>(output.data));
  const cv::Mat text_pixels = probability > settings_.threshold;

  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(text_pixels, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  // Width and height are rounded to 32 separately, so each axis needs its own factor back to image
  // pixels.
  const float scale_x = static_cast<float>(bgr.cols) / static_cast<float>(width);
  const float scale_y = static_cast<float>(bgr.rows) / static_cast<float>(height);
  std::vector<TextBox> boxes;
  // The limit takes contours in the order they were found, not by score.
  const std::size_t candidates = std::min(contours.size(), settings_.max_candidates);
  for (std::size_t i = 0; i < candidates; ++i) {
    if (contours[i].size() < 3) continue;
    cv::RotatedRect rect = cv::minAreaRect(contours[i]);
    if (std::min(rect.size.width, rect.size.height) < settings_.min_size) continue;
    // Scored before growing, since the added border lies outside the detected core and would
    // change the mean.
    const float score = box_score(probability, rect_corners(rect));
    if (score < settings_.box_threshold) continue;
    // The detector marks a shrunk core of each text region; grow it back by
    // area * ratio / perimeter on every side.
    const float area = rect.size.width * rect.size.height;
    const float perimeter = 2 * (rect.size.width + rect.size.height);
    // With the default ratio, a 100 by 10 core gives 1000 * 1.6 / 220 = 7.3, so it grows to about
    // 114.5 by 24.5.
    const float distance = area * settings_.unclip_ratio / perimeter;
    rect.size.width += 2 * distance;
    rect.size.height += 2 * distance;
    if (std::min(rect.size.width, rect.size.height) < settings_.min_size + 2) continue;
    TextBox box;
    box.score = score;
    box.corners = rect_corners(rect);
    for (auto& point : box.corners) {
      // Growth can push corners past the image edge. Clamping them one by one may leave a box that
      // is no longer a true rectangle.
      point.x = std::clamp(point.x * scale_x, 0.0f, static_cast<float>(bgr.cols - 1));
      point.y = std::clamp(point.y * scale_y, 0.0f, static_cast<float>(bgr.rows - 1));
    }
    boxes.push_back(box);
  }
  return boxes;
}

cv::Mat crop_text(const cv::Mat& image, const TextBox& box) {
  std::array<cv::Point2f, 4> c = box.corners;
  // Opposite sides can differ in length after clamping, so the longer of each pair sets the crop
  // size.
  float width = std::max(static_cast<float>(cv::norm(c[0] - c[1])),
                         static_cast<float>(cv::norm(c[3] - c[2])));
  float height = std::max(static_cast<float>(cv::norm(c[0] - c[3])),
                          static_cast<float>(cv::norm(c[1] - c[2])));
  // The detector's boxes end tight on the first and last letters; a margin
  // at both ends of the line keeps a closing comma or the stem of a last "l"
  // inside the crop (without it the test models dropped them).
  const float margin = CROP_END_MARGIN * std::min(width, height);
  const bool across = width >= height;  // the text runs along the longer side
  const cv::Point2f run = across ? c[1] - c[0] : c[3] - c[0];
  // The floor of 1 avoids a division by zero when the corners coincide.
  const cv::Point2f step = run * (margin / std::max(1.0f, static_cast<float>(cv::norm(run))));
  if (across) {
    c[0] -= step;
    c[3] -= step;
    c[1] += step;
    c[2] += step;
    width += 2 * margin;
  } else {
    // Here the line runs downwards, so the top pair moves back and the bottom pair forward.
    c[0] -= step;
    c[1] -= step;
    c[3] += step;
    c[2] += step;
    height += 2 * margin;
  }
  const int out_width = std::max(1, static_cast<int>(std::lround(width)));
  const int out_height = std::max(1, static_cast<int>(std::lround(height)));
  const cv::Point2f source[4] = {c[0], c[1], c[2], c[3]};
  const cv::Point2f target[4] = {{0, 0},
                                 {static_cast<float>(out_width), 0},
                                 {static_cast<float>(out_width), static_cast<float>(out_height)},
                                 {0, static_cast<float>(out_height)}};
  cv::Mat crop;
  // The margin may reach outside the image; replicating the border fills it with edge pixels
  // instead of a black bar.
  cv::warpPerspective(image, crop, cv::getPerspectiveTransform(source, target),
                      cv::Size(out_width, out_height), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  // Integer arithmetic sets the limit: a crop 20 wide is turned from a height of 30. The
  // counterclockwise turn brings its top end to the left.
  if (crop.rows >= crop.cols * 3 / 2) cv::rotate(crop, crop, cv::ROTATE_90_COUNTERCLOCKWISE);
  return crop;
}

}  // namespace vx::ocr
