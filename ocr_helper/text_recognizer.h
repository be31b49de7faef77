// PP-OCR text recognition (CRNN/SVTR with CTC): reads the text of cropped
// line images.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ocr_helper/line_reading.h"
#include "ocr_helper/onnx_model.h"

namespace vx::ocr {

// The characters of a recognizer's dictionary file: one per line, UTF-8,
// line ends (LF or CR LF) removed. Throws std::runtime_error with a message
// for the user when the file is missing, unreadable or empty.
std::vector<std::string> read_dictionary(const std::filesystem::path& path);

class TextRecognizer {
 public:
  // Loads the model and its dictionary. The model's classes must be the
  // blank, the dictionary's characters and, unless the dictionary already
  // fills them, a space. Throws std::runtime_error with a message for the
  // user otherwise.
  TextRecognizer(const std::filesystem::path& model_path,
                 const std::filesystem::path& dictionary_path);

  // Reads each 8-bit BGR line image; results in the order of `lines`.
  std::vector<Recognition> recognize(const std::vector<cv::Mat>& lines);

  int input_height() const { return height_; }

 private:
  // Reads one line on the model's session `session`.
  Recognition recognize_line(const cv::Mat& line, std::size_t session);
  void check_classes(std::size_t classes);

  OnnxModel model_;  // a session per worker, up to two
  std::filesystem::path dictionary_path_;
  std::vector<std::string> charset_;
  std::size_t dictionary_size_ = 0;
  std::size_t classes_ = 0;  // 0 until known
  int height_ = 48;
  int fixed_width_ = 0;  // 0: width follows the lines' aspect ratio
};

}  // namespace vx::ocr
