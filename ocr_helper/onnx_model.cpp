#include "ocr_helper/onnx_model.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/paths.h"
#include "ocr_helper/model_graph.h"

namespace vx::ocr {

namespace {

Ort::SessionOptions session_options(int threads) {
  Ort::SessionOptions options;
  // The full level adds the blocked channel layout for convolutions: a third
  // less time on the recognizer's line-by-line runs, for a few milliseconds
  // more at load.
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  options.SetIntraOpNumThreads(threads);
  options.SetInterOpNumThreads(1);
  options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
  // Idle worker threads sleep instead of spinning: the helper shares the
  // machine with the application that started it.
  options.AddConfigEntry("session.intra_op.allow_spinning", "0");
  // No planned memory pattern: a pattern serves runs of one input shape, and
  // here every line has its own width and the detector runs once a page, so
  // planning only adds memory to fault in (paired medians a page: 2 to 5%
  // less wall time without it).
  options.DisableMemPattern();
  return options;
}

std::string describe_shape(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

}  // namespace

void write_planes(const cv::Mat& bgr, const PixelNormalization& normalization, float* tensor,
                  int plane_width, int plane_height) {
  CV_Assert(bgr.type() == CV_8UC3 && bgr.cols <= plane_width && bgr.rows <= plane_height);
  cv::Mat channels[3];
  cv::split(bgr, channels);
  const std::size_t plane =
      static_cast<std::size_t>(plane_width) * static_cast<std::size_t>(plane_height);
  for (int c = 0; c < 3; ++c) {
    cv::Mat target(bgr.rows, bgr.cols, CV_32FC1, tensor + static_cast<std::size_t>(c) * plane,
                   static_cast<std::size_t>(plane_width) * sizeof(float));
    channels[c].convertTo(target, CV_32F, normalization.scale[c], normalization.shift[c]);
  }
}

int processor_count() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

Ort::Env& onnx_env() {
  static Ort::Env env(ORT_LOGGING_LEVEL_FATAL, "vorlix-ocr-helper");
  return env;
}

OnnxModel::OnnxModel(const std::filesystem::path& path, const std::string& role,
                     std::size_t input_rank, std::size_t output_rank, int threads,
                     std::size_t sessions)
    : path_(path), role_(role) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw std::runtime_error("OCR " + role + " model not found: " + path_text(path));
  }
  std::string bytes;
  try {
    bytes = read_file(path);
  } catch (const std::filesystem::filesystem_error& failure) {
    throw std::runtime_error("Cannot read the OCR " + role + " model " + path_text(path) + ": " +
                             failure.code().message());
  }
  const auto open = [&](const std::string& model) {
    sessions_.emplace_back(onnx_env(), model.data(), model.size(), session_options(threads),
                           shared_weights_);
  };
  const auto open_or_fail = [&](const std::string& model) {
    try {
      open(model);
    } catch (const Ort::Exception& failure) {
      throw std::runtime_error("Cannot load the OCR " + role + " model " + path_text(path) + ": " +
                               failure.what());
    }
  };
  // The simplified graph when there is one; should ONNX Runtime refuse it,
  // the model as it stands, whose failure is then the one reported.
  std::optional<SimplifiedModel> simplified = simplify_model(bytes);
  if (simplified) {
    try {
      open(simplified->model);
    } catch (const Ort::Exception&) {
      simplified.reset();
    }
  }
  if (sessions_.empty()) open_or_fail(bytes);
  // The other sessions run the same graph and share its packed weights.
  while (sessions_.size() < sessions) open_or_fail(simplified ? simplified->model : bytes);
  Ort::Session& first = sessions_.front();
  const auto invalid = [&](const std::string& why) {
    return std::runtime_error("The OCR " + role + " model " + path_text(path) +
                              " is not usable: " + why);
  };
  if (first.GetInputCount() != 1 || first.GetOutputCount() < 1) {
    throw invalid("it must take one input and give at least one output");
  }
  Ort::AllocatorWithDefaultOptions allocator;
  input_name_ = first.GetInputNameAllocated(0, allocator).get();
  output_name_ = first.GetOutputNameAllocated(0, allocator).get();
  // The shape views borrow from the type records, which must outlive them.
  const Ort::TypeInfo input_type = first.GetInputTypeInfo(0);
  const Ort::TypeInfo output_type = first.GetOutputTypeInfo(0);
  const auto input_info = input_type.GetTensorTypeAndShapeInfo();
  const auto output_info = output_type.GetTensorTypeAndShapeInfo();
  input_shape_ = input_info.GetShape();
  output_shape_ = output_info.GetShape();
  if (input_info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
      output_info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    throw invalid("its input and output must be float tensors");
  }
  if (input_shape_.size() != input_rank || output_shape_.size() != output_rank) {
    throw invalid("unexpected tensor shapes " + describe_shape(input_shape_) + " -> " +
                  describe_shape(output_shape_));
  }
}

OnnxModel::Output OnnxModel::run(std::vector<float>& input, const std::vector<int64_t>& shape,
                                 std::size_t session) {
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(),
                                                      shape.data(), shape.size());
  const char* input_names[] = {input_name_.c_str()};
  const char* output_names[] = {output_name_.c_str()};
  Output output;
  try {
    auto values = sessions_[session % sessions_.size()].Run(Ort::RunOptions{nullptr}, input_names,
                                                            &tensor, 1, output_names, 1);
    output.value = std::move(values.front());
  } catch (const Ort::Exception& failure) {
    throw std::runtime_error("The OCR " + role_ + " model " + path_text(path_) +
                             " failed on input " + describe_shape(shape) + ": " + failure.what());
  }
  output.shape = output.value.GetTensorTypeAndShapeInfo().GetShape();
  output.data = output.value.GetTensorData<float>();
  return output;
}

}  // namespace vx::ocr
