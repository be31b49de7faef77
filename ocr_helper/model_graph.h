// Rewrites a model's graph into fewer, larger steps before ONNX Runtime
// loads it, with the same results up to float rounding. The PP-OCR models
// spend half their time outside their convolutions: every convolution is
// followed by a learnt scale and shift, hard-swish is written as four
// element-wise steps, and another scale and shift follows it. Each of those
// steps is a pass over the whole activation, and the ones ONNX Runtime
// cannot keep in its blocked channel layout also reorder the activation out
// of that layout and back.
//
// Three rewrites, each applied only where it is exact:
// - a constant scale and shift right after a convolution (and only read
//   there) goes into the convolution's weights and bias;
// - x * clip(x + 3, 0, 6) / 6 becomes x * HardSigmoid(x) (two steps, both
//   kept in the blocked layout);
// - a constant scale and shift read only by convolutions goes into the
//   weights of a 1 x 1 convolution without padding, or else becomes a
//   1 x 1 per-channel convolution of its own (one step in the blocked
//   layout). It is never folded into a padded convolution: the padding
//   would then be shifted too.
// The model file itself is never changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::ocr {

struct SimplifiedModel {
  std::string model;  // the serialised ModelProto
  int scales_into_convolutions = 0;
  int hard_swishes = 0;
  int scales_before_convolutions = 0;
};

// The model with its graph simplified, or nullopt when nothing could be
// simplified or the bytes are not an ONNX model this can read (external
// tensor data, a malformed message): the caller then loads it as it is.
std::optional<SimplifiedModel> simplify_model(std::string_view model);

// The operator types of the model's graph nodes, in order. Throws
// std::runtime_error when the bytes are not a readable model.
std::vector<std::string> model_operators(std::string_view model);

}  // namespace vx::ocr
