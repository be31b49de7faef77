/*
 * Parses a serialised ONNX model just deeply enough to rewrite its graph and copies what it
 * doesn't interpret through as encoded bytes. A Graph splits the message into nodes, known float
 * constants and an untouched remainder, runs three pattern rewrites over the nodes, and encodes
 * itself again. The rewrites share one driver, which indexes the readers of each name, lets a step
 * mark nodes as removed or queue new ones, and rebuilds the node list afterwards. simplify_model
 * runs them in a fixed order and gives up with nullopt on a malformed message or when nothing
 * matched; model_operators uses the same parser just to list operators.
 */
#include "ocr_helper/model_graph.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "ocr_helper/onnx_proto.h"
#include "ocr_helper/protobuf.h"

namespace vx::ocr {

namespace {

using protobuf::Field;
using protobuf::MalformedMessage;
using protobuf::Reader;
using protobuf::WireType;

namespace model_field = onnx_proto::model_field;
namespace graph_field = onnx_proto::graph_field;
namespace node_field = onnx_proto::node_field;
namespace attribute_field = onnx_proto::attribute_field;
namespace tensor_field = onnx_proto::tensor_field;
using onnx_proto::constant_node;
using onnx_proto::float_attribute;
using onnx_proto::int_attribute;
using onnx_proto::ints_attribute;
using onnx_proto::TENSOR_FLOAT;

// A float tensor held by the graph (a Constant node's value or an
// initializer), row-major.
struct Tensor {
  std::vector<std::int64_t> dims;
  std::vector<float> values;
};

// The optionals tell an absent value from a zero one: a missing group must default to 1, and a
// missing Clip bound must not pass for 0.
struct Attribute {
  std::string name;
  std::optional<float> f;
  std::optional<std::int64_t> i;
  std::vector<std::int64_t> ints;
  std::string s;
  std::optional<Tensor> tensor;  // a float tensor value
};

// A node is decoded for matching but written back largely from its bytes: encode_node takes
// inputs, outputs, op_type and domain from the members and everything else from rest. Changing
// attributes alone therefore has no effect on the encoded model.
struct Node {
  std::vector<std::string> inputs, outputs;
  std::string op_type, domain;
  std::vector<Attribute> attributes;
  // The node's name, attributes and other fields as they were encoded.
  std::string rest;

  const Attribute* attribute(std::string_view name) const {
    for (const Attribute& a : attributes) {
      if (a.name == name) return &a;
    }
    return nullptr;
  }
  // ONNX spells its default operator set either as an empty domain or as "ai.onnx". An operator of
  // the same name in another domain may compute something else, so it must not match.
  bool is(std::string_view op) const {
    return op_type == op && (domain.empty() || domain == "ai.onnx");
  }
};

// Appends the varints of a repeated integer field, packed or not.
void read_ints(const Field& field, std::vector<std::int64_t>& out) {
  // One field may hold a single varint or a packed run, and both forms append, so repeated fields
  // accumulate in order. The cast turns the unsigned 64-bit pattern back into a negative number
  // where there is one.
  if (field.type == WireType::Varint) {
    out.push_back(static_cast<std::int64_t>(field.value));
  } else if (field.type == WireType::Bytes) {
    Reader packed(field.bytes);
    while (!packed.at_end()) out.push_back(static_cast<std::int64_t>(packed.varint()));
  }
}

// Reads exactly four bytes, so callers check that the length is a multiple of 4 first. Bytes 00 00
// 80 3F give 0x3F800000, which is 1.0f.
std::uint32_t little_endian_word(const char* bytes) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    // Going through uint8_t first matters where char is signed: 0x80 would otherwise be
    // sign-extended and set all the higher bits of the word.
    word |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
  }
  return word;
}

// The tensor if it holds floats in the message itself; its name in `name`.
std::optional<Tensor> read_tensor(std::string_view message, std::string* name = nullptr) {
  Tensor tensor;
  std::uint64_t data_type = 0;
  bool external = false;
  std::string_view raw;
  Reader reader(message);
  Field field;
  while (reader.next(field)) {
    switch (field.number) {
      case tensor_field::DIMS:
        read_ints(field, tensor.dims);
        break;
      case tensor_field::DATA_TYPE:
        data_type = field.value;
        break;
      case tensor_field::SEGMENT:
        external = true;  // a piece of a larger tensor
        break;
      case tensor_field::FLOAT_DATA:
        if (field.type == WireType::Fixed32) {
          tensor.values.push_back(
              protobuf::float_from_bits(static_cast<std::uint32_t>(field.value)));
        } else if (field.type == WireType::Bytes) {
          // Throwing abandons the whole parse, whereas the nullopt results below just leave this
          // one tensor unknown to the rewrites.
          if (field.bytes.size() % 4 != 0) throw MalformedMessage("bad packed floats");
          for (std::size_t k = 0; k < field.bytes.size(); k += 4) {
            tensor.values.push_back(protobuf::float_from_bits(little_endian_word(&field.bytes[k])));
          }
        }
        break;
      case tensor_field::NAME:
        if (name) *name = std::string(field.bytes);
        break;
      case tensor_field::RAW_DATA:
        raw = field.bytes;
        break;
      case tensor_field::DATA_LOCATION:
        external = external || field.value != 0;
        break;
      default:
        break;
    }
  }
  // A tensor of another type or with its data elsewhere is no error. It stays out of the known
  // constants, so patterns that depend on it don't match, while its encoded bytes are still
  // carried along.
  if (data_type != TENSOR_FLOAT || external) return std::nullopt;
  // Raw data replaces whatever float_data gave. It is converted after the loop because the fields
  // may come in any order, and the data type isn't certain until all have been read.
  if (!raw.empty()) {
    if (raw.size() % 4 != 0) throw MalformedMessage("bad raw float data");
    tensor.values.clear();
    tensor.values.reserve(raw.size() / 4);
    for (std::size_t k = 0; k < raw.size(); k += 4) {
      tensor.values.push_back(protobuf::float_from_bits(little_endian_word(&raw[k])));
    }
  }
  std::int64_t count = 1;
  for (const std::int64_t dim : tensor.dims) {
    // Checks before multiplying, so the product stays within 2^40 and cannot overflow. With dims
    // {2^20, 2^21}, count is 2^20 at the second step and the limit is 2^40 / 2^21 = 2^19, so the
    // tensor is turned down.
    if (dim < 0 || (dim > 0 && count > (std::int64_t{1} << 40) / dim)) return std::nullopt;
    count *= dim;
  }
  // A tensor without dims is a scalar and needs exactly one value, since count starts at 1. This
  // match lets later code index values by dims without further checks.
  if (static_cast<std::uint64_t>(count) != tensor.values.size()) return std::nullopt;
  return tensor;
}

Attribute read_attribute(std::string_view message) {
  Attribute attribute;
  Reader reader(message);
  Field field;
  while (reader.next(field)) {
    switch (field.number) {
      case attribute_field::NAME:
        attribute.name = std::string(field.bytes);
        break;
      case attribute_field::F:
        if (field.type == WireType::Fixed32) {
          attribute.f = protobuf::float_from_bits(static_cast<std::uint32_t>(field.value));
        }
        break;
      case attribute_field::I:
        attribute.i = static_cast<std::int64_t>(field.value);
        break;
      case attribute_field::S:
        attribute.s = std::string(field.bytes);
        break;
      case attribute_field::T:
        // Stays empty for a tensor that read_tensor cannot use, so a Constant node holding
        // integers, for instance, never enters the constant table.
        attribute.tensor = read_tensor(field.bytes);
        break;
      case attribute_field::INTS:
        read_ints(field, attribute.ints);
        break;
      default:
        break;
    }
  }
  return attribute;
}

Node read_node(std::string_view message) {
  Node node;
  Reader reader(message);
  Field field;
  while (reader.next(field)) {
    switch (field.number) {
      case node_field::INPUT:
        node.inputs.emplace_back(field.bytes);
        break;
      case node_field::OUTPUT:
        node.outputs.emplace_back(field.bytes);
        break;
      case node_field::OP_TYPE:
        node.op_type = std::string(field.bytes);
        break;
      case node_field::DOMAIN:
        node.domain = std::string(field.bytes);
        break;
      case node_field::ATTRIBUTE:
        node.attributes.push_back(read_attribute(field.bytes));
        // The attribute is kept twice: decoded for matching, and encoded so that it is written
        // back byte for byte, including the fields read_attribute skips.
        node.rest += field.encoded;
        break;
      default:
        node.rest += field.encoded;
        break;
    }
  }
  return node;
}

// Writes the interpreted fields first and the rest after them. Protobuf lets different fields come
// in any order; only the order within inputs and within outputs carries meaning, and that is kept.
std::string encode_node(const Node& node) {
  std::string out;
  for (const std::string& input : node.inputs)
    protobuf::write_bytes_field(out, node_field::INPUT, input);
  for (const std::string& output : node.outputs) {
    protobuf::write_bytes_field(out, node_field::OUTPUT, output);
  }
  protobuf::write_bytes_field(out, node_field::OP_TYPE, node.op_type);
  if (!node.domain.empty()) protobuf::write_bytes_field(out, node_field::DOMAIN, node.domain);
  out += node.rest;
  return out;
}

// Builds a node in the same two-sided form as read_node: each encoded attribute is decoded into
// attributes and also appended to rest, because encode_node writes only the latter.
Node make_node(std::string op_type, std::vector<std::string> inputs, std::string output,
               const std::vector<std::string>& encoded_attributes = {}) {
  Node node;
  node.op_type = std::move(op_type);
  node.inputs = std::move(inputs);
  node.outputs = {std::move(output)};
  for (const std::string& attribute : encoded_attributes) {
    node.attributes.push_back(read_attribute(attribute));
    protobuf::write_bytes_field(node.rest, node_field::ATTRIBUTE, attribute);
  }
  return node;
}

// An operand pair of an element-wise step with one constant scalar side.
struct ScalarOperand {
  std::string other;
  float value;
};

class Graph {
 public:
  // Copies all it needs out of the message, so the graph doesn't depend on the caller's buffer
  // afterwards. Fields other than nodes go to rest_ even when they are also decoded, so
  // initializers, inputs and outputs are written back unchanged.
  explicit Graph(std::string_view message) {
    Reader reader(message);
    Field field;
    while (reader.next(field)) {
      if (field.number == graph_field::NODE) {
        nodes_.push_back(read_node(field.bytes));
        continue;
      }
      rest_ += field.encoded;
      if (field.number == graph_field::INITIALIZER) {
        std::string name;
        auto tensor = read_tensor(field.bytes, &name);
        if (tensor) constants_[name] = std::move(*tensor);
        // The name is recorded even if the tensor wasn't usable, because fresh_name must avoid
        // every name seen here.
        names_.insert(name);
      } else if (field.number == graph_field::INPUT || field.number == graph_field::OUTPUT ||
                 field.number == graph_field::VALUE_INFO) {
        Reader info(field.bytes);
        Field name;
        while (info.next(name)) {
          if (name.number != 1) continue;  // ValueInfoProto.name
          names_.emplace(name.bytes);
          if (field.number == graph_field::OUTPUT) graph_outputs_.emplace(name.bytes);
        }
      }
    }
    for (const Node& node : nodes_) {
      if (node.is("Constant") && node.outputs.size() == 1) {
        const Attribute* value = node.attribute("value");
        // Constant nodes and initializers end up in one table, so the rewrites needn't care which
        // way the model stores a weight or a scalar.
        if (value && value->tensor) constants_[node.outputs[0]] = *value->tensor;
      }
      for (const std::string& name : node.inputs) names_.insert(name);
      for (const std::string& name : node.outputs) names_.insert(name);
    }
  }

  const std::vector<Node>& nodes() const { return nodes_; }

  // Folds a constant scale and shift that only a convolution's output feeds.
  int fold_scales_into_convolutions() {
    // The Mul and the Add are each optional, but the Mul must come first. With weight 2, bias 1,
    // scale 3 and shift 4, 3 * (2x + 1) + 4 = 6x + 7, so the weight becomes 6 and the bias 7.
    return rewrite([this](std::size_t i) {
      Node& conv = nodes_[i];
      const auto weights = convolution_weights(conv);
      if (!weights) return false;
      std::string output = conv.outputs[0];
      float scale = 1, shift = 0;
      std::vector<std::size_t> folded;
      // Being the only reader is what makes the fold legal: anything else reading the
      // convolution's output would suddenly see scaled values. When a Mul is folded, output moves
      // on to its result, so the Add is sought there.
      if (const auto mul = only_reader(output, "Mul")) {
        if (const auto operand = scalar_operand(nodes_[*mul]);
            operand && operand->other == output) {
          scale = operand->value;
          folded.push_back(*mul);
          output = nodes_[*mul].outputs[0];
        }
      }
      if (const auto add = only_reader(output, "Add")) {
        if (const auto operand = scalar_operand(nodes_[*add]);
            operand && operand->other == output) {
          shift = operand->value;
          folded.push_back(*add);
          output = nodes_[*add].outputs[0];
        }
      }
      if (folded.empty()) return false;
      // Works on copies, since another convolution may use the same weight tensor. A missing bias
      // becomes zeros, which gives the shift somewhere to go.
      Tensor w = *weights->first, b = bias_of(*weights);
      for (float& v : w.values) v *= scale;
      for (float& v : b.values) v = v * scale + shift;
      conv.inputs = {conv.inputs[0], add_constant(conv.outputs[0] + "/weights", std::move(w)),
                     add_constant(conv.outputs[0] + "/bias", std::move(b))};
      // The convolution takes over the name of the last folded step, so downstream readers need no
      // change. This comes after the new constants are named, as those names are built from the
      // old output.
      conv.outputs[0] = output;
      for (const std::size_t k : folded) removed_[k] = true;
      return true;
    });
  }

  // x * clip(x + 3, 0, 6) / 6 into x * HardSigmoid(x).
  int simplify_hard_swishes() {
    return rewrite([this](std::size_t i) {
      const Node& add = nodes_[i];
      const auto operand = add.is("Add") ? scalar_operand(add) : std::nullopt;
      // The comparison is exact on purpose: a nearby constant would be a different function. The
      // Add is the anchor of the pattern, and the Clip, Mul and Div are then found by following
      // single readers.
      if (!operand || operand->value != 3.0f) return false;
      const std::string& x = operand->other;
      const auto clip = only_reader(add.outputs[0], "Clip");
      if (!clip || !clips_to(nodes_[*clip], 0.0f, 6.0f)) return false;
      const auto mul = only_reader(nodes_[*clip].outputs[0], "Mul");
      if (!mul) return false;
      const Node& product = nodes_[*mul];
      const std::string& clipped = nodes_[*clip].outputs[0];
      // The product must multiply the same x that went into the Add, in either operand order. x
      // itself may have any number of readers, since it survives the rewrite.
      if (product.inputs.size() != 2 ||
          !((product.inputs[0] == x && product.inputs[1] == clipped) ||
            (product.inputs[1] == x && product.inputs[0] == clipped))) {
        return false;
      }
      const auto div = only_reader(product.outputs[0], "Div");
      // Division isn't commutative, so the product has to be the first operand. A divisor that
      // isn't a known scalar gives nullopt, which compares unequal to 6 and is rejected here too.
      if (!div || nodes_[*div].inputs.size() != 2 || nodes_[*div].inputs[0] != product.outputs[0] ||
          scalar(nodes_[*div].inputs[1]) != 6.0f) {
        return false;
      }
      const std::string result = nodes_[*div].outputs[0];
      const std::string gate = fresh_name(result + "/gate");
      // HardSigmoid is clip(x / 6 + 0.5, 0, 1), equal to clip(x + 3, 0, 6) / 6: for x = 1 both
      // give 2/3. The new nodes take the Div's place, where x is already computed, and the last
      // one keeps the Div's output name for its readers.
      inserted_[*div].push_back(
          make_node("HardSigmoid", {x}, gate,
                    {float_attribute("alpha", 1.0f / 6.0f), float_attribute("beta", 0.5f)}));
      inserted_[*div].push_back(make_node("Mul", {x, gate}, result));
      for (const std::size_t k : {i, *clip, *mul, *div}) removed_[k] = true;
      return true;
    });
  }

  // A constant scale and shift whose result only convolutions read.
  int fold_scales_before_convolutions() {
    return rewrite([this](std::size_t i) {
      const Node& mul = nodes_[i];
      const auto scale = mul.is("Mul") ? scalar_operand(mul) : std::nullopt;
      if (!scale) return false;
      const auto add = only_reader(mul.outputs[0], "Add");
      if (!add) return false;
      const auto shift = scalar_operand(nodes_[*add]);
      if (!shift || shift->other != mul.outputs[0]) return false;
      const std::string& output = nodes_[*add].outputs[0];
      // The name would vanish in the first case below, and a graph output has a reader outside the
      // nodes.
      if (graph_outputs_.contains(output)) return false;
      const auto found = readers_.find(output);
      if (found == readers_.end() || found->second.empty()) return false;
      std::vector<std::size_t> convolutions;
      for (const std::size_t k : found->second) {
        // Every reader must take the value as its data input. One reader of another kind rules out
        // the rewrite, as it would still need the scaled and shifted value.
        if (!convolution_weights(nodes_[k]) || nodes_[k].inputs[0] != output) return false;
        if (std::find(convolutions.begin(), convolutions.end(), k) == convolutions.end()) {
          convolutions.push_back(k);
        }
      }
      // Into the weights of a lone 1 x 1 convolution without padding.
      Node& first = nodes_[convolutions[0]];
      const auto weights = *convolution_weights(first);
      const Tensor& w = *weights.first;
      // Without padding and with a 1 x 1 kernel, each output sees only real input values, so the
      // shift contributes a constant. Both sizes are compared because a convolution listed once
      // may still read the name more than once.
      if (convolutions.size() == 1 && found->second.size() == 1 && w.dims[2] == 1 &&
          w.dims[3] == 1 && unpadded(first)) {
        Tensor scaled = w, b = bias_of(weights);
        const std::size_t per_output = w.values.size() / static_cast<std::size_t>(w.dims[0]);
        // The shift reaches each output multiplied by the sum of that output's weights, which must
        // be the weights before scaling. With weights {1, 4}, scale 2 and shift 3, the bias gains
        // 3 * 5 = 15 and the weights become {2, 8}.
        for (std::size_t o = 0; o < b.values.size(); ++o) {
          double sum = 0;
          for (std::size_t k = 0; k < per_output; ++k) sum += w.values[o * per_output + k];
          b.values[o] += static_cast<float>(shift->value * sum);
        }
        for (float& v : scaled.values) v *= scale->value;
        first.inputs = {scale->other,
                        add_constant(first.outputs[0] + "/weights", std::move(scaled)),
                        add_constant(first.outputs[0] + "/bias", std::move(b))};
        removed_[i] = removed_[*add] = true;
        return true;
      }
      // Otherwise one 1 x 1 convolution per channel, kept in the blocked layout.
      const std::int64_t channels = w.dims[1] * group_of(first);
      for (const std::size_t k : convolutions) {
        const auto other = *convolution_weights(nodes_[k]);
        if (other.first->dims[1] * group_of(nodes_[k]) != channels) return false;
      }
      // Keeps a malformed group or shape from asking for negative or huge allocations just below.
      if (channels <= 0 || channels > 65536) return false;
      const auto count = static_cast<std::size_t>(channels);
      Tensor per_channel{{channels, 1, 1, 1}, std::vector<float>(count, scale->value)};
      Tensor shifts{{channels}, std::vector<float>(count, shift->value)};
      // With group equal to the channel count, each channel is scaled and shifted by itself. The
      // node keeps the Add's output name, so the reading convolutions stay as they are and any
      // padding is still applied after the shift.
      inserted_[*add].push_back(make_node(
          "Conv",
          {scale->other, add_constant(output + "/scale", std::move(per_channel)),
           add_constant(output + "/shift", std::move(shifts))},
          output, {int_attribute("group", channels), ints_attribute("kernel_shape", {1, 1})}));
      removed_[i] = removed_[*add] = true;
      return true;
    });
  }

  // The graph as a GraphProto: new constants first, then the nodes left in
  // their order (constants nothing reads any more dropped), then every other
  // field as it was.
  std::string encode() const {
    std::unordered_set<std::string> read(graph_outputs_.begin(), graph_outputs_.end());
    for (const Node& node : nodes_) read.insert(node.inputs.begin(), node.inputs.end());
    std::string out;
    // Constants go first because ONNX wants nodes in topological order, and a new weight may be
    // read by the very first node.
    for (const auto& [name, tensor] : added_) {
      protobuf::write_bytes_field(out, graph_field::NODE,
                                  constant_node(name, tensor.dims, tensor.values));
    }
    for (const Node& node : nodes_) {
      if (node.is("Constant") && node.outputs.size() == 1 && !read.contains(node.outputs[0])) {
        continue;
      }
      protobuf::write_bytes_field(out, graph_field::NODE, encode_node(node));
    }
    return out + rest_;
  }

 private:
  using Weights = std::pair<const Tensor*, const Tensor*>;

  // Runs `step` on every node in order, then drops the nodes it removed and
  // puts in the ones it added. Returns how many times it rewrote.
  int rewrite(const std::function<bool(std::size_t)>& step) {
    // The index holds one entry per use, so a node that reads a name twice is listed twice. It is
    // a snapshot taken before the first step and is not updated as steps change inputs.
    readers_.clear();
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
      for (const std::string& input : nodes_[k].inputs) readers_[input].push_back(k);
    }
    // Steps mark and queue instead of editing nodes_ directly, because the indexes in readers_ and
    // the references steps hold into nodes_ must stay valid until the pass ends.
    removed_.assign(nodes_.size(), false);
    inserted_.assign(nodes_.size(), {});
    int count = 0;
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
      if (!removed_[k] && step(k)) ++count;
    }
    std::vector<Node> kept;
    kept.reserve(nodes_.size());
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
      if (!removed_[k]) kept.push_back(std::move(nodes_[k]));
      // Inserted nodes go exactly where the node they are attached to stood, even if that one is
      // removed. A step must therefore attach them at a position after all their inputs and before
      // their readers.
      for (Node& node : inserted_[k]) kept.push_back(std::move(node));
    }
    nodes_ = std::move(kept);
    return count;
  }

  // The node that alone reads `name`, once, if it is an `op_type` node still
  // in the graph; `name` must not be a graph output.
  std::optional<std::size_t> only_reader(const std::string& name, std::string_view op_type) const {
    // A graph output counts as a further reader, since the caller of the model receives it. The
    // single-entry test also turns down a node such as Mul(y, y), which uses the name twice.
    if (graph_outputs_.contains(name)) return std::nullopt;
    const auto found = readers_.find(name);
    if (found == readers_.end() || found->second.size() != 1) return std::nullopt;
    const std::size_t k = found->second.front();
    if (removed_[k] || !nodes_[k].is(op_type) || nodes_[k].outputs.size() != 1) return std::nullopt;
    return k;
  }

  std::optional<float> scalar(const std::string& name) const {
    const auto found = constants_.find(name);
    // Accepts any one-element tensor whatever its number of dimensions, so {1} and {1, 1, 1} count
    // as scalars along with a shape without dims.
    if (found == constants_.end() || found->second.values.size() != 1) return std::nullopt;
    return found->second.values[0];
  }

  // The second operand is tried first, so when both are constant the first is reported as other.
  // Callers that follow a particular value must compare other with its name.
  std::optional<ScalarOperand> scalar_operand(const Node& node) const {
    if (node.inputs.size() != 2 || node.outputs.size() != 1) return std::nullopt;
    if (const auto value = scalar(node.inputs[1])) return ScalarOperand{node.inputs[0], *value};
    if (const auto value = scalar(node.inputs[0])) return ScalarOperand{node.inputs[1], *value};
    return std::nullopt;
  }

  // Clip's bounds are attributes before opset 11 and inputs since.
  bool clips_to(const Node& clip, float low, float high) const {
    // An unknown bound yields nullopt, which equals neither limit, so a Clip with computed bounds
    // is not taken for a match.
    if (clip.inputs.size() == 3)
      return scalar(clip.inputs[1]) == low && scalar(clip.inputs[2]) == high;
    const Attribute* min = clip.attribute("min");
    const Attribute* max = clip.attribute("max");
    return clip.inputs.size() == 1 && min && max && min->f == low && max->f == high;
  }

  // A 2-D convolution's constant weights and bias (null when it has none).
  std::optional<Weights> convolution_weights(const Node& conv) const {
    if (!conv.is("Conv") || conv.inputs.size() < 2 || conv.inputs.size() > 3 ||
        conv.outputs.size() != 1) {
      return std::nullopt;
    }
    const auto w = constants_.find(conv.inputs[1]);
    // Four dimensions mean a 2-D kernel. A positive output count is also promised here, and the
    // caller that divides by dims[0] relies on it.
    if (w == constants_.end() || w->second.dims.size() != 4 || w->second.dims[0] <= 0) {
      return std::nullopt;
    }
    const Tensor* bias = nullptr;
    if (conv.inputs.size() == 3) {
      const auto b = constants_.find(conv.inputs[2]);
      // A bias that exists but isn't a known constant rejects the convolution. Treating it as
      // absent would silently replace it with zeros.
      if (b == constants_.end() ||
          b->second.values.size() != static_cast<std::size_t>(w->second.dims[0])) {
        return std::nullopt;
      }
      bias = &b->second;
    }
    // The pointers lead into constants_. An unordered_map keeps its elements in place when it
    // grows, so they survive add_constant, which always inserts under a new name.
    return Weights{&w->second, bias};
  }

  static Tensor bias_of(const Weights& weights) {
    if (weights.second) return *weights.second;
    const std::int64_t outputs = weights.first->dims[0];
    return Tensor{{outputs}, std::vector<float>(static_cast<std::size_t>(outputs), 0.0f)};
  }

  static std::int64_t group_of(const Node& conv) {
    const Attribute* group = conv.attribute("group");
    return group && group->i ? *group->i : 1;
  }

  // Looks at both ways of asking for padding. Any auto_pad mode other than the explicit and the
  // unpadded one counts as padded, even where a given kernel would need none.
  static bool unpadded(const Node& conv) {
    const Attribute* pads = conv.attribute("pads");
    if (pads && std::any_of(pads->ints.begin(), pads->ints.end(), [](auto p) { return p != 0; })) {
      return false;
    }
    const Attribute* auto_pad = conv.attribute("auto_pad");
    return !auto_pad || auto_pad->s.empty() || auto_pad->s == "NOTSET" || auto_pad->s == "VALID";
  }

  // The plain base is used if free, otherwise base_1, base_2 and so on. The result is recorded at
  // once, so two calls with the same base give different names.
  std::string fresh_name(const std::string& base) {
    std::string name = base;
    for (int k = 1; names_.contains(name); ++k) name = base + "_" + std::to_string(k);
    names_.insert(name);
    return name;
  }

  std::string add_constant(const std::string& base, Tensor tensor) {
    std::string name = fresh_name(base);
    // Stored twice for two uses: constants_ lets a later rewrite fold into the same convolution
    // again, and added_ is what encode writes out as Constant nodes.
    constants_[name] = tensor;
    added_.emplace_back(name, std::move(tensor));
    return name;
  }

  std::vector<Node> nodes_;
  std::string rest_;
  std::unordered_map<std::string, Tensor> constants_;
  std::unordered_set<std::string> graph_outputs_, names_;
  std::vector<std::pair<std::string, Tensor>> added_;
  // State of the rewrite under way.
  std::unordered_map<std::string, std::vector<std::size_t>> readers_;
  std::vector<bool> removed_;
  std::vector<std::vector<Node>> inserted_;
};

// The model's graph field, and the model's other fields around it.
struct ModelParts {
  std::string before, after;
  std::string_view graph;
};

// Keeps the fields on either side of the graph in their encoded form and order. The graph is a
// view into the caller's bytes, so it is valid only as long as they are.
ModelParts split_model(std::string_view model) {
  ModelParts parts;
  bool found = false;
  Reader reader(model);
  Field field;
  while (reader.next(field)) {
    if (field.number == model_field::GRAPH && field.type == WireType::Bytes && !found) {
      parts.graph = field.bytes;
      found = true;
    } else {
      (found ? parts.after : parts.before) += field.encoded;
    }
  }
  if (!found) throw MalformedMessage("no graph");
  return parts;
}

}  // namespace

std::optional<SimplifiedModel> simplify_model(std::string_view model) {
  try {
    const ModelParts parts = split_model(model);
    Graph graph(parts.graph);
    SimplifiedModel result;
    // This has to run first. A scale and shift between two convolutions matches both folding
    // rewrites, and here it disappears into the earlier one at no cost, whereas the last rewrite
    // might have to insert a convolution for it.
    result.scales_into_convolutions = graph.fold_scales_into_convolutions();
    result.hard_swishes = graph.simplify_hard_swishes();
    result.scales_before_convolutions = graph.fold_scales_before_convolutions();
    if (result.scales_into_convolutions + result.hard_swishes + result.scales_before_convolutions ==
        0) {
      return std::nullopt;
    }
    result.model = parts.before;
    protobuf::write_bytes_field(result.model, model_field::GRAPH, graph.encode());
    result.model += parts.after;
    return result;
  } catch (const MalformedMessage&) {
    return std::nullopt;
  }
}

std::vector<std::string> model_operators(std::string_view model) {
  try {
    // The temporary ModelParts may go at once: its graph view points into model, and Graph copies
    // what it reads.
    const Graph graph(split_model(model).graph);
    std::vector<std::string> operators;
    for (const Node& node : graph.nodes()) operators.push_back(node.op_type);
    return operators;
  } catch (const MalformedMessage& failure) {
    throw std::runtime_error(std::string("not an ONNX model: ") + failure.what());
  }
}

}  // namespace vx::ocr
