// Which way up a page's text stands, and turning a page with its boxes.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "ocr_helper/text_detector.h"
#include "ocr_helper/text_recognizer.h"

namespace vx::ocr {

// Whether the page's lines run up or down it (a page scanned sideways): of
// the boxes clearly longer one way than the other, most stand upright.
bool is_sideways(const std::vector<TextBox>& boxes);

// Turns the image by `rotation` (cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180 or
// cv::ROTATE_90_COUNTERCLOCKWISE) and moves the boxes with it, their corners
// put back in TextBox order.
void turn_page(cv::Mat& image, std::vector<TextBox>& boxes, int rotation);

// The lines that decide which way up a page stands: the indices of its few
// widest line crops.
std::vector<std::size_t> probe_lines(const std::vector<cv::Mat>& crops);

// Whether the page is upside down, given its probe lines' crops and their
// readings as they stand. Only lines read with low confidence are checked:
// they are read turned over, and the page counts as upside down when they
// read clearly better that way.
bool reads_better_turned(TextRecognizer& recognizer, const std::vector<cv::Mat>& probes,
                         const std::vector<Recognition>& texts);

}  // namespace vx::ocr
