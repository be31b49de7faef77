#include "ocr_helper/text_recognizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "base/files.h"
#include "base/paths.h"

namespace vx::ocr {

namespace {

// Narrowest input width as a multiple of the height, as in training (320 x 48).
constexpr double MIN_WIDTH_RATIO = 320.0 / 48.0;
// Recognizer sessions at most, one per worker: each is set up on its own
// (a third of a second of a processor for the test models), the weights
// are shared.
constexpr int MAX_SESSIONS = 2;
// Lines are narrowed to this share of their width at the model's height.
// Crops of printed lines are cut close to the ink, so their letters come out
// wider than the training samples' once scaled to the input height; at the
// full width the test models ran words together (nine word spaces in ten
// lost on small print) and misread more letters.
constexpr double WIDTH_SCALE = 0.8;
// Pixels as the PP-OCR recognizers were trained: v / 127.5 - 1.
constexpr PixelNormalization PIXELS = {{1 / 127.5f, 1 / 127.5f, 1 / 127.5f}, {-1, -1, -1}};

}  // namespace

std::vector<std::string> read_dictionary(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw std::runtime_error("OCR dictionary not found: " + path_text(path));
  }
  std::string text;
  try {
    text = read_file(path);
  } catch (const std::filesystem::filesystem_error& failure) {
    throw std::runtime_error("Cannot read the OCR dictionary " + path_text(path) + ": " +
                             failure.code().message());
  }
  std::vector<std::string> charset;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    charset.push_back(std::move(line));
    start = end + 1;
  }
  if (charset.empty()) throw std::runtime_error("OCR dictionary is empty: " + path_text(path));
  return charset;
}

TextRecognizer::TextRecognizer(const std::filesystem::path& model_path,
                               const std::filesystem::path& dictionary_path)
    : model_(model_path, "recognizer", 4, 3, 1,
             static_cast<std::size_t>(std::min(processor_count(), MAX_SESSIONS))),
      dictionary_path_(dictionary_path) {
  const auto& shape = model_.input_shape();
  if (shape[1] != -1 && shape[1] != 3) {
    throw std::runtime_error("The OCR recognizer model " + path_text(model_path) +
                             " does not take three-channel images");
  }
  if (shape[2] > 0) height_ = static_cast<int>(shape[2]);
  if (shape[3] > 0) fixed_width_ = static_cast<int>(shape[3]);
  charset_ = read_dictionary(dictionary_path);
  dictionary_size_ = charset_.size();
  if (const int64_t declared = model_.output_shape()[2]; declared > 0) {
    check_classes(static_cast<std::size_t>(declared));
  }
}

void TextRecognizer::check_classes(std::size_t classes) {
  if (classes_ != 0) return;
  if (classes == dictionary_size_ + 2) {
    charset_.push_back(" ");
  } else if (classes != dictionary_size_ + 1) {
    throw std::runtime_error("The OCR dictionary " + path_text(dictionary_path_) + " has " +
                             std::to_string(dictionary_size_) +
                             " characters, which does not match the recognizer model " +
                             path_text(model_.path()) + " with " + std::to_string(classes) +
                             " classes");
  }
  classes_ = classes;
}

std::vector<Recognition> TextRecognizer::recognize(const std::vector<cv::Mat>& lines) {
  // Each line is read on its own: a batch pads its lines to the widest one,
  // and its activations outgrow the processor's caches; line by line
  // measured a quarter faster on full pages. Lines are shared out among one
  // worker per processor, each running the model on one thread: the model's
  // many small steps leave a run split across threads waiting on each other.
  std::vector<Recognition> results(lines.size());
  if (lines.empty()) return results;
  // Widest lines first, so that no worker is left with a long line at the end.
  std::vector<std::size_t> order(lines.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return lines[a].cols * std::max(1, lines[b].rows) > lines[b].cols * std::max(1, lines[a].rows);
  });
  // A model that does not declare its class count has the first line settle
  // it alone before lines run side by side.
  std::size_t first = 0;
  if (classes_ == 0) {
    results[order[0]] = recognize_line(lines[order[0]], 0);
    first = 1;
  }
  std::atomic<std::size_t> next{first};
  std::mutex failure_lock;
  std::exception_ptr failure;
  const auto work = [&](std::size_t session) {
    for (std::size_t k = next++; k < lines.size(); k = next++) {
      try {
        results[order[k]] = recognize_line(lines[order[k]], session);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure) failure = std::current_exception();
        next = lines.size();
      }
    }
  };
  const std::size_t workers =
      std::min(static_cast<std::size_t>(processor_count()), lines.size() - first);
  {
    // Joined on every path: should starting a worker fail, those already
    // started stop at their next line and are joined before the failure
    // goes on.
    std::vector<std::jthread> helpers;
    try {
      for (std::size_t k = 1; k < workers; ++k) helpers.emplace_back(work, k);
    } catch (...) {
      next = lines.size();
      throw;
    }
    work(0);
  }
  if (failure) std::rethrow_exception(failure);
  return results;
}

Recognition TextRecognizer::recognize_line(const cv::Mat& line, std::size_t session) {
  const double aspect = static_cast<double>(line.cols) / std::max(1, line.rows);
  int scaled = std::max(1, static_cast<int>(std::ceil(height_ * aspect * WIDTH_SCALE)));
  int width = std::max(scaled, static_cast<int>(std::ceil(height_ * MIN_WIDTH_RATIO)));
  if (fixed_width_ > 0) {
    width = fixed_width_;
    scaled = std::min(scaled, width);
  }
  const std::size_t plane = static_cast<std::size_t>(height_) * static_cast<std::size_t>(width);
  // Zero after normalisation is mid grey: the padding right of the line.
  std::vector<float> input(3 * plane, 0.0f);
  cv::Mat resized;
  cv::resize(line, resized, cv::Size(scaled, height_), 0, 0, cv::INTER_LINEAR);
  write_planes(resized, PIXELS, input.data(), width, height_);
  const auto output = model_.run(input, {1, 3, height_, static_cast<int64_t>(width)}, session);
  if (output.shape.size() != 3 || output.shape[0] != 1 || output.shape[1] <= 0 ||
      output.shape[2] <= 0) {
    throw std::runtime_error("The OCR recognizer model gave an output of an unexpected shape");
  }
  const auto steps = static_cast<std::size_t>(output.shape[1]);
  const auto classes = static_cast<std::size_t>(output.shape[2]);
  check_classes(classes);
  std::vector<CharPlace> places;
  Recognition result = ctc_greedy_decode(output.data, steps, classes, charset_, &places);
  result.zero_letters = zero_letters(output.data, classes, charset_, result.text, places);
  cv::Mat gray;
  cv::cvtColor(resized, gray, cv::COLOR_BGR2GRAY);
  const double step_width = static_cast<double>(width) / static_cast<double>(steps);
  result.text =
      read_stops_under_dots(result.text, places, output.data, classes, charset_, gray, step_width);
  repeat_dotted_letters(result.text, places, gray, step_width);
  result.text = restore_spaces(result.text, places, gray, step_width);
  return result;
}

}  // namespace vx::ocr
