// The graph rewrite the OCR helper runs on a model before loading it. An
// input whose first byte is even is taken as the model file itself; an odd
// one describes a graph of convolutions, scales, shifts and hard-swishes,
// written out as a model first, so that the rewrites themselves are
// exercised and not only the reading. Either way the rewrite returns nothing
// or a model that reads back, with no more nodes than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ocr_helper/model_graph.h"
#include "ocr_helper/onnx_proto.h"
#include "ocr_helper/protobuf.h"

namespace {

namespace pb = vx::ocr::protobuf;
namespace op = vx::ocr::onnx_proto;

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  // A float of a few simple values and arbitrary ones.
  float number() {
    const std::uint8_t pick = next();
    if (pick < 64) return static_cast<float>(pick % 8);  // 0 to 7: 3 and 6 among them
    return (static_cast<float>(next()) - 128.0f) / 32.0f;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr std::int64_t CHANNELS = 4;

struct Builder {
  std::string nodes;
  std::vector<std::string> values{"x"};
  int count = 0;

  std::string fresh() { return "v" + std::to_string(count++); }

  void node(const std::string& type, const std::vector<std::string>& inputs,
            const std::string& output, const std::vector<std::string>& attributes = {}) {
    pb::write_bytes_field(nodes, op::graph_field::NODE,
                          op::node(type, inputs, {output}, attributes));
  }

  std::string constant(const std::vector<std::int64_t>& dims, Bytes& in) {
    std::size_t count_of = 1;
    for (const auto d : dims) count_of *= static_cast<std::size_t>(d);
    std::vector<float> values_of(count_of);
    for (float& value : values_of) value = in.number();
    const std::string name = fresh();
    pb::write_bytes_field(nodes, op::graph_field::NODE, op::constant_node(name, dims, values_of));
    return name;
  }

  std::string pick(Bytes& in) { return values[in.next() % values.size()]; }

  void step(Bytes& in) {
    const std::string from = in.next() % 2 ? values.back() : pick(in);
    const std::string out = fresh();
    switch (in.next() % 6) {
      case 0: {  // a convolution, depthwise or full, 1 x 1 or 3 x 3
        const bool depthwise = in.next() % 2;
        const std::int64_t kernel = in.next() % 2 ? 3 : 1;
        const std::int64_t pad = kernel == 3 && in.next() % 2 ? 1 : 0;
        const std::int64_t group = depthwise ? CHANNELS : 1;
        const std::string w = constant({CHANNELS, CHANNELS / group, kernel, kernel}, in);
        std::vector<std::string> inputs = {from, w};
        if (in.next() % 2) inputs.push_back(constant({CHANNELS}, in));
        node("Conv", inputs, out,
             {op::int_attribute("group", group),
              op::ints_attribute("kernel_shape", {kernel, kernel}),
              op::ints_attribute("pads", {pad, pad, pad, pad})});
        if (pad == 0 && kernel == 3) return;  // a smaller output: not reused
        break;
      }
      case 1:
        node("Mul",
             in.next() % 2 ? std::vector{from, constant({1}, in)}
                           : std::vector{constant({1}, in), from},
             out);
        break;
      case 2:
        node("Add", {from, constant({1}, in)}, out);
        break;
      case 3:
        node("Div", {from, constant({1}, in)}, out);
        break;
      case 4:  // Clip, bounds as inputs or as attributes
        if (in.next() % 2) {
          node("Clip", {from, constant({1}, in), constant({1}, in)}, out);
        } else {
          node("Clip", {from}, out,
               {op::float_attribute("min", in.number()), op::float_attribute("max", in.number())});
        }
        break;
      default:
        node("Mul", {from, pick(in)}, out);
        break;
    }
    values.push_back(out);
  }

  std::string model(Bytes& in) const {
    std::string graph = nodes;
    std::string info;
    pb::write_bytes_field(info, 1, values.back());
    pb::write_bytes_field(graph, op::graph_field::OUTPUT, info);
    if (in.next() % 4 == 0 && values.size() > 2) {  // a second graph output
      std::string more;
      pb::write_bytes_field(more, 1, values[values.size() / 2]);
      pb::write_bytes_field(graph, op::graph_field::OUTPUT, more);
    }
    std::string model;
    pb::write_varint_field(model, op::model_field::IR_VERSION, 7);
    pb::write_bytes_field(model, op::model_field::GRAPH, graph);
    return model;
  }
};

std::size_t node_count(const std::string& model) {
  const auto operators = vx::ocr::model_operators(model);
  std::size_t count = 0;
  for (const auto& op : operators) count += op != "Constant";
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string model;
  if (data[0] % 2 == 0) {
    model.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    Bytes in(data + 1, size - 1);
    Builder builder;
    for (int steps = 0; steps < 40 && !in.empty(); ++steps) builder.step(in);
    model = builder.model(in);
  }
  const auto simplified = vx::ocr::simplify_model(model);
  if (!simplified) return 0;
  // What the rewrite writes must read back, and it only ever removes steps.
  if (node_count(simplified->model) > node_count(model)) std::abort();
  vx::ocr::simplify_model(simplified->model);
  return 0;
}
