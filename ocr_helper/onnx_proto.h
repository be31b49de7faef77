// onnx.proto's field numbers, and writers for the few ONNX messages the
// helper makes: float tensors, attributes and nodes. Each writer returns
// the message's encoded bytes (without a key), ready to be written as a
// field of the message that holds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ocr_helper/protobuf.h"

namespace vx::ocr::onnx_proto {

namespace model_field {
constexpr std::uint32_t IR_VERSION = 1, GRAPH = 7, OPSET_IMPORT = 8;
}
namespace graph_field {
constexpr std::uint32_t NODE = 1, NAME = 2, INITIALIZER = 5, INPUT = 11, OUTPUT = 12,
                        VALUE_INFO = 13;
}
namespace node_field {
constexpr std::uint32_t INPUT = 1, OUTPUT = 2, OP_TYPE = 4, ATTRIBUTE = 5, DOMAIN = 7;
}
namespace attribute_field {
// Each kind of value has its own field number, and TYPE says which of them a reader should look
// at.
constexpr std::uint32_t NAME = 1, F = 2, I = 3, S = 4, T = 5, INTS = 8, TYPE = 20;
}
namespace tensor_field {
constexpr std::uint32_t DIMS = 1, DATA_TYPE = 2, SEGMENT = 3, FLOAT_DATA = 4, NAME = 8,
                        RAW_DATA = 9, DATA_LOCATION = 14;
}
// TensorProto.DataType and AttributeProto.AttributeType values.
constexpr std::uint64_t TENSOR_FLOAT = 1;
// These are values for the TYPE field, not field numbers: a float is stored in field F (2) but
// marked with type 1, and an integer list is stored in INTS (8) but marked with type 7.
constexpr std::uint64_t ATTRIBUTE_FLOAT = 1, ATTRIBUTE_INT = 2, ATTRIBUTE_TENSOR = 4,
                        ATTRIBUTE_INTS = 7;

// A TensorProto of floats, its values as little-endian raw data.
inline std::string float_tensor(std::string_view name, const std::vector<std::int64_t>& dims,
                                const std::vector<float>& values) {
  std::string out;
  // One varint field per dimension. Repeated fields keep their order, so the order written is the
  // shape. Empty `dims` writes none, which ONNX reads as a scalar.
  for (const std::int64_t dim : dims) {
    protobuf::write_varint_field(out, tensor_field::DIMS, static_cast<std::uint64_t>(dim));
  }
  protobuf::write_varint_field(out, tensor_field::DATA_TYPE, TENSOR_FLOAT);
  protobuf::write_bytes_field(out, tensor_field::NAME, name);
  std::string raw;
  // Four bytes a float. The count is not compared with `dims` here, so the caller must pass as
  // many values as their product: {2, 3} takes 6 values and gives 24 raw bytes.
  raw.reserve(values.size() * 4);
  for (const float value : values) protobuf::write_fixed_float(raw, value);
  protobuf::write_bytes_field(out, tensor_field::RAW_DATA, raw);
  return out;
}

inline std::string float_attribute(std::string_view name, float value) {
  std::string out;
  protobuf::write_bytes_field(out, attribute_field::NAME, name);
  protobuf::write_float_field(out, attribute_field::F, value);
  // TYPE must agree with the value field written above, since readers choose the field by it.
  protobuf::write_varint_field(out, attribute_field::TYPE, ATTRIBUTE_FLOAT);
  return out;
}

inline std::string int_attribute(std::string_view name, std::int64_t value) {
  std::string out;
  protobuf::write_bytes_field(out, attribute_field::NAME, name);
  // The cast keeps the two's complement bits, as protobuf's int64 does: -1 becomes 2^64 - 1 and
  // takes ten varint bytes.
  protobuf::write_varint_field(out, attribute_field::I, static_cast<std::uint64_t>(value));
  protobuf::write_varint_field(out, attribute_field::TYPE, ATTRIBUTE_INT);
  return out;
}

inline std::string ints_attribute(std::string_view name, const std::vector<std::int64_t>& values) {
  std::string out;
  protobuf::write_bytes_field(out, attribute_field::NAME, name);
  // Each value gets a key of its own (unpacked), in order: {1, 2} becomes the bytes 40 01 40 02,
  // as the key is 8 << 3 with wire type 0. An empty list leaves only the name and TYPE.
  for (const std::int64_t value : values) {
    protobuf::write_varint_field(out, attribute_field::INTS, static_cast<std::uint64_t>(value));
  }
  protobuf::write_varint_field(out, attribute_field::TYPE, ATTRIBUTE_INTS);
  return out;
}

// `tensor` is an encoded TensorProto.
inline std::string tensor_attribute(std::string_view name, std::string_view tensor) {
  std::string out;
  protobuf::write_bytes_field(out, attribute_field::NAME, name);
  // The encoded tensor goes in unchanged behind its key and length, without a check that it is
  // well formed.
  protobuf::write_bytes_field(out, attribute_field::T, tensor);
  protobuf::write_varint_field(out, attribute_field::TYPE, ATTRIBUTE_TENSOR);
  return out;
}

// A NodeProto of the default domain; `attributes` are encoded AttributeProtos.
inline std::string node(std::string_view op_type, const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs,
                        const std::vector<std::string>& attributes = {}) {
  std::string out;
  // ONNX matches inputs and outputs to an operator's parameters by position, so the order of both
  // lists matters. Nodes are linked by name: an input takes the output that bears the same name.
  for (const std::string& input : inputs) {
    protobuf::write_bytes_field(out, node_field::INPUT, input);
  }
  for (const std::string& output : outputs) {
    protobuf::write_bytes_field(out, node_field::OUTPUT, output);
  }
  protobuf::write_bytes_field(out, node_field::OP_TYPE, op_type);
  for (const std::string& attribute : attributes) {
    protobuf::write_bytes_field(out, node_field::ATTRIBUTE, attribute);
  }
  return out;
}

// A Constant node giving the float tensor `name`.
inline std::string constant_node(const std::string& name, const std::vector<std::int64_t>& dims,
                                 const std::vector<float>& values) {
  // Other nodes reach the constant through the node's output name. The operator takes no inputs
  // and expects its tensor under the attribute name "value".
  return node("Constant", {}, {name},
              {tensor_attribute("value", float_tensor(name, dims, values))});
}

}  // namespace vx::ocr::onnx_proto
