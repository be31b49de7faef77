// One ONNX model run with ONNX Runtime's C++ API: a single float tensor in,
// a single float tensor out, with the names and shapes the model declares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>
#include <opencv2/core.hpp>

namespace vx::ocr {

// The process's ONNX Runtime environment: warnings are not printed, only
// failures (which are also thrown).
Ort::Env& onnx_env();

// Workers to read a page with: one per processor, up to four. (ONNX
// Runtime's own default counts physical cores and leaves a two-thread
// machine with one.)
int processor_count();

// How a model wants its pixels: channel c of each 8-bit pixel value v
// becomes v * scale[c] + shift[c], channels in stored (B, G, R) order.
struct PixelNormalization {
  float scale[3];
  float shift[3];
};

// Writes the 8-bit BGR image into `tensor`, laid out as the models take it:
// one plane per channel, each `plane_width` floats a row and `plane_height`
// rows (at least the image's), the image at the top left of each plane.
// What lies beyond the image in a plane is left as it was.
void write_planes(const cv::Mat& bgr, const PixelNormalization& normalization, float* tensor,
                  int plane_width, int plane_height);

class OnnxModel {
 public:
  // Loads the model file at `path`. `role` names it in messages ("detector",
  // "recognizer"). Throws std::runtime_error with a message for the user when
  // the file is missing, unreadable or not a model with one float input of
  // rank `input_rank` and a float output of rank `output_rank`. `threads`
  // workers share each run; run() may also be called from several threads
  // at once. `sessions` sessions of the model are opened, sharing its packed
  // weights: two threads running one session took 10 to 15% more time a run
  // than each on its own.
  OnnxModel(const std::filesystem::path& path, const std::string& role, std::size_t input_rank,
            std::size_t output_rank, int threads, std::size_t sessions = 1);

  // Shapes as declared by the model; -1 marks a dimension fixed at run time.
  const std::vector<int64_t>& input_shape() const { return input_shape_; }
  const std::vector<int64_t>& output_shape() const { return output_shape_; }
  const std::filesystem::path& path() const { return path_; }

  struct Output {
    Ort::Value value{nullptr};
    const float* data = nullptr;
    std::vector<int64_t> shape;
  };

  // Runs the model on `input` laid out as `shape` (row-major), on session
  // `session` (modulo the sessions opened). The output's data lives as long
  // as the returned value.
  Output run(std::vector<float>& input, const std::vector<int64_t>& shape, std::size_t session = 0);

  std::size_t session_count() const { return sessions_.size(); }

 private:
  std::filesystem::path path_;
  std::string role_;
  Ort::PrepackedWeightsContainer shared_weights_;  // outlives the sessions
  std::vector<Ort::Session> sessions_;
  std::string input_name_;
  std::string output_name_;
  std::vector<int64_t> input_shape_;
  std::vector<int64_t> output_shape_;
};

}  // namespace vx::ocr
