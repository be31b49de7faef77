// PP-OCR text detection (DB, differentiable binarisation): finds the text
// boxes of an image.
#pragma once

#include <array>
#include <filesystem>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr_helper/onnx_model.h"

namespace vx::ocr {

// A text box as four corners in image pixels, in the order top left, top
// right, bottom right, bottom left of the text it holds.
struct TextBox {
  std::array<cv::Point2f, 4> corners;
  float score = 0;  // mean text probability inside the box
};

struct DetectorSettings {
  // The detector reads the image at this scale first (on a page rendered at
  // 216 pixels per inch, 130 per inch), with its longer side at most
  // `max_side` pixels. At 86 per inch the lines of a grainy 9-point scan
  // turned by a degree ran into each other (96% of characters read, against
  // 99% here); the recognizer's work does not change.
  float scale = 0.6f;
  int max_side = 1600;
  // Lines found lower than this (median box height, in the detector's
  // pixels; 9-point print gives about 18) are too small to part cleanly
  // from their neighbours: the image is read again at a scale that brings
  // them to `small_target`, with its longer side within `small_max_side`.
  float small_height = 15;
  float small_target = 20;
  int small_max_side = 2400;
  float threshold = 0.3f;      // probability above which a pixel counts as text
  float box_threshold = 0.6f;  // mean probability a box must reach
  float unclip_ratio = 1.6f;   // how far a shrunk text region is grown back
  float min_size = 3;          // shortest side of a box, in input pixels
  std::size_t max_candidates = 1000;
};

class TextDetector {
 public:
  // Throws std::runtime_error (see OnnxModel) when the model cannot serve.
  explicit TextDetector(const std::filesystem::path& model_path, DetectorSettings settings = {});

  // Text boxes of an 8-bit BGR image, in its pixel coordinates.
  std::vector<TextBox> detect(const cv::Mat& bgr);

 private:
  // Boxes found with the image scaled by `ratio`.
  std::vector<TextBox> detect_at(const cv::Mat& bgr, double ratio);

  OnnxModel model_;
  DetectorSettings settings_;
};

// The box's corners put in the order of TextBox::corners.
std::array<cv::Point2f, 4> order_corners(const std::array<cv::Point2f, 4>& corners);

// The image inside a box, warped upright; a box much taller than wide is
// turned so that its text runs left to right.
cv::Mat crop_text(const cv::Mat& image, const TextBox& box);

}  // namespace vx::ocr
