// The graph rewrite that runs before a model loads: small graphs built here
// and the PP-OCR test models must compute what they did before, with the
// element-wise steps gone, and bytes that are not a model are left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include <onnxruntime_cxx_api.h>

#include "base/files.h"
#include "ocr_helper/model_graph.h"
#include "ocr_helper/onnx_model.h"
#include "ocr_helper/onnx_proto.h"
#include "ocr_helper/protobuf.h"
#include "ocr_helper/tests/ocr_fixtures.h"

namespace vx::ocr::test {
namespace {

namespace pb = vx::ocr::protobuf;

namespace op = vx::ocr::onnx_proto;

// Nodes are appended as serialised fields in the order of the calls, and ONNX wants a node listed
// after those whose outputs it reads. Call the methods in the order data flows, starting from the
// graph input "x", then wrap the result with model(). Most methods return the name of their
// output, ready to be the next one's input.
struct GraphBuilder {
  std::string nodes;
  std::string initializers;  // GraphProto initializer fields
  // The fixed seed gives the same weights and inputs on every run. All calls to noise draw from
  // this one sequence, so adding a layer changes the values of everything built after it.
  std::mt19937 random{7};

  void node(const std::string& type, const std::vector<std::string>& inputs,
            const std::string& output, const std::vector<std::string>& attributes = {}) {
    pb::write_bytes_field(nodes, op::graph_field::NODE,
                          op::node(type, inputs, {output}, attributes));
  }

  std::string constant(const std::string& name, const std::vector<std::int64_t>& dims,
                       const std::vector<float>& values) {
    // Weights are written as Constant nodes, not as graph initializers. Since arguments are
    // evaluated before the call they belong to, a constant made inside the input list of node() is
    // already in the graph when its reader is appended.
    pb::write_bytes_field(nodes, op::graph_field::NODE, op::constant_node(name, dims, values));
    return name;
  }

  std::string scalar(const std::string& name, float value) { return constant(name, {1}, {value}); }

  std::vector<float> noise(std::size_t count) {
    std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float& v : values) v = spread(random);
    return values;
  }

  // A convolution of `in` with random weights: `channels` in and out,
  // `group` groups, a square kernel with the padding that keeps the size.
  std::string conv(const std::string& in, const std::string& out, std::int64_t channels,
                   std::int64_t group, std::int64_t kernel) {
    // The channels must divide evenly by group. With 8 channels and 8 groups each filter sees one
    // channel, so a 3 x 3 kernel has 8 x 1 x 3 x 3 = 72 weights; with one group a 1 x 1 kernel has
    // 8 x 8 = 64.
    const std::int64_t per_group = channels / group;
    const std::string w =
        constant(out + ".w", {channels, per_group, kernel, kernel},
                 noise(static_cast<std::size_t>(channels * per_group * kernel * kernel)));
    const std::string b =
        constant(out + ".b", {channels}, noise(static_cast<std::size_t>(channels)));
    // Half the kernel rounded down keeps the size for odd kernels only: 3 gives a padding of 1,
    // and 1 gives none.
    const std::int64_t pad = kernel / 2;
    node("Conv", {in, w, b}, out,
         {op::int_attribute("group", group), op::ints_attribute("kernel_shape", {kernel, kernel}),
          op::ints_attribute("pads", {pad, pad, pad, pad})});
    return out;
  }

  std::string scale_and_shift(const std::string& in, const std::string& out, float scale,
                              float shift) {
    // The constant is the first input of Mul but the second input of Add, so a rewrite has to
    // recognise it on either side.
    node("Mul", {scalar(out + ".scale", scale), in}, out + ".scaled");
    node("Add", {out + ".scaled", scalar(out + ".shift", shift)}, out);
    return out;
  }

  // x * clip(x + 3, 0, 6) / 6, with Clip's bounds as attributes (opset 9)
  // or inputs (opset 11).
  std::string hard_swish(const std::string& in, const std::string& out, int opset) {
    node("Add", {in, scalar(out + ".three", 3)}, out + ".plus3");
    if (opset < 11) {
      node("Clip", {out + ".plus3"}, out + ".clip",
           {op::float_attribute("min", 0), op::float_attribute("max", 6)});
    } else {
      node("Clip", {out + ".plus3", scalar(out + ".min", 0), scalar(out + ".max", 6)},
           out + ".clip");
    }
    // The input is read twice, by the Add and by this Mul. Dividing by 6 at the end equals x *
    // clip(x / 6 + 0.5, 0, 1), the HardSigmoid and Mul form the tests expect: for x = 1 both give
    // 4 / 6.
    node("Mul", {in, out + ".clip"}, out + ".product");
    node("Div", {out + ".product", scalar(out + ".six", 6)}, out);
    return out;
  }

  std::string model(const std::string& output, std::int64_t channels, int opset,
                    const std::vector<std::string>& more_outputs = {}) const {
    const auto value_info = [&](const std::string& name) {
      std::string shape, dim;
      for (const std::int64_t size :
           {std::int64_t{1}, channels, std::int64_t{-1}, std::int64_t{-1}}) {
        // A negative size is written as the named dimension "n" instead of a number, so the model
        // leaves height and width open and can be run on pictures of different sizes.
        std::string d;
        if (size > 0)
          pb::write_varint_field(d, 1, static_cast<std::uint64_t>(size));
        else
          pb::write_bytes_field(d, 2, "n");
        pb::write_bytes_field(shape, 1, d);
      }
      std::string tensor_type, type, info;
      pb::write_varint_field(tensor_type, 1, 1);
      pb::write_bytes_field(tensor_type, 2, shape);
      pb::write_bytes_field(type, 1, tensor_type);
      pb::write_bytes_field(info, 1, name);
      pb::write_bytes_field(info, 2, type);
      return info;
    };
    // The nodes are copied, so the builder is left unchanged. Any initializers must have been
    // added before this call.
    std::string graph = nodes + initializers;
    pb::write_bytes_field(graph, op::graph_field::NAME, "test");
    pb::write_bytes_field(graph, op::graph_field::INPUT, value_info("x"));
    pb::write_bytes_field(graph, op::graph_field::OUTPUT, value_info(output));
    // Naming an inner value as an output obliges a rewrite to keep it available with its old
    // contents.
    for (const auto& name : more_outputs) {
      pb::write_bytes_field(graph, op::graph_field::OUTPUT, value_info(name));
    }
    std::string opset_import, model;
    pb::write_varint_field(opset_import, 2, static_cast<std::uint64_t>(opset));
    pb::write_varint_field(model, op::model_field::IR_VERSION, 7);
    pb::write_bytes_field(model, op::model_field::GRAPH, graph);
    pb::write_bytes_field(model, op::model_field::OPSET_IMPORT, opset_import);
    return model;
  }
};

// Every output of the model (bytes as they are, no rewrite) on `input`.
std::vector<std::vector<float>> run_model(const std::string& model, std::vector<float> input,
                                          const std::vector<std::int64_t>& shape) {
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  Ort::Session session(onnx_env(), model.data(), model.size(), options);
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // The tensor refers to the vector's memory without copying it, so input has to stay alive and
  // keep its size until Run returns.
  Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(),
                                                      shape.data(), shape.size());
  Ort::AllocatorWithDefaultOptions allocator;
  const auto input_name = session.GetInputNameAllocated(0, allocator);
  // The library's strings are owned here, while output_names holds bare pointers to them. Growing
  // this vector moves the owning pointers but not the characters, so the earlier pointers stay
  // valid.
  std::vector<Ort::AllocatedStringPtr> names;
  std::vector<const char*> output_names;
  for (std::size_t k = 0; k < session.GetOutputCount(); ++k) {
    names.push_back(session.GetOutputNameAllocated(k, allocator));
    output_names.push_back(names.back().get());
  }
  const char* input_names[] = {input_name.get()};
  auto values = session.Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1, output_names.data(),
                            output_names.size());
  std::vector<std::vector<float>> outputs;
  for (auto& value : values) {
    // The data belongs to the output value, so it is copied out before the values are destroyed at
    // the end of the function.
    const float* data = value.GetTensorData<float>();
    outputs.emplace_back(data, data + value.GetTensorTypeAndShapeInfo().GetElementCount());
  }
  return outputs;
}

float largest_difference(const std::vector<std::vector<float>>& a,
                         const std::vector<std::vector<float>>& b) {
  // Different sizes are reported as failures here, and the loops then cover only the common part
  // to stay in range. The returned difference says nothing about missing values: with nothing to
  // compare it is 0.
  EXPECT_EQ(a.size(), b.size());
  float largest = 0;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
    EXPECT_EQ(a[k].size(), b[k].size());
    for (std::size_t i = 0; i < std::min(a[k].size(), b[k].size()); ++i) {
      largest = std::max(largest, std::abs(a[k][i] - b[k][i]));
    }
  }
  return largest;
}

std::size_t count_of(const std::vector<std::string>& operators, const std::string& op) {
  return static_cast<std::size_t>(std::count(operators.begin(), operators.end(), op));
}

// Constants only carry weights and scalars, whose number changes when steps are merged. Without
// them the list shows just the operators that compute.
std::vector<std::string> without_constants(std::vector<std::string> operators) {
  std::erase(operators, "Constant");
  return operators;
}

// Each graph is a convolution, a scale and shift, a hard swish, a second scale and shift, and a
// last convolution. A scale and shift after a convolution can move into it, as s(wx + b) + t =
// (sw)x + (sb + t). Once the first convolution's output is also a graph output, that would change
// a result others see, so Mul and Add must stay.
TEST(ModelGraph, SimplifiedGraphsComputeTheSame) {
  constexpr std::int64_t C = 8;
  struct Case {
    const char* name;
    int opset;
    std::int64_t last_kernel;           // the convolution after the second scale and shift
    bool share_first_output;            // the first convolution's output is also a graph output
    std::vector<std::string> expected;  // operators after the rewrite, constants left out
  } cases[] = {
      // The shift before a padded convolution must not go into its bias: at
      // the borders the padding would be shifted too.
      {"padded convolution after", 9, 3, false, {"Conv", "HardSigmoid", "Mul", "Conv", "Conv"}},
      {"1 x 1 convolution after", 11, 1, false, {"Conv", "HardSigmoid", "Mul", "Conv"}},
      {"shared output kept", 11, 1, true, {"Conv", "Mul", "Add", "HardSigmoid", "Mul", "Conv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphBuilder g;
    const std::string first = g.conv("x", "conv1", C, C, 3);
    const std::string shifted = g.scale_and_shift(first, "affine1", 1.7f, 0.4f);
    const std::string swished = g.hard_swish(shifted, "swish", c.opset);
    const std::string ready = g.scale_and_shift(swished, "affine2", 0.6f, -0.8f);
    // The 1 x 1 convolution mixes all channels in one group, while the padded one works on each
    // channel separately.
    const std::string last = g.conv(ready, "conv2", C, c.last_kernel == 1 ? 1 : C, c.last_kernel);
    const std::vector<std::string> more =
        c.share_first_output ? std::vector<std::string>{first} : std::vector<std::string>{};
    const std::string model = g.model(last, C, c.opset, more);
    const auto simplified = simplify_model(model);
    // The result is read through below, so a missing one has to end the test here.
    ASSERT_TRUE(simplified);
    EXPECT_EQ(without_constants(model_operators(simplified->model)), c.expected);
    const std::vector<std::int64_t> shape = {1, C, 5, 9};
    // Height 5 and width 9 differ, so mixing up the two would show, and both are small enough that
    // the padded border makes up a good part of the output.
    const auto input = g.noise(static_cast<std::size_t>(C * 5 * 9));
    const auto before = run_model(model, input, shape);
    const auto after = run_model(simplified->model, input, shape);
    // Merged weights are rounded differently from separate steps, so the outputs agree closely but
    // need not be equal bit for bit.
    EXPECT_LT(largest_difference(before, after), 1e-4f);
  }
}

// The weights a rewrite adds take names nothing in the graph has, graph
// initializers included.
TEST(ModelGraph, AddedWeightsTakeFreshNames) {
  GraphBuilder g;
  const std::string conv = g.conv("x", "conv", 4, 4, 3);
  const std::string out = g.scale_and_shift(conv, "affine", 2.0f, 0.5f);
  // These names are occupied by unrelated one-element tensors, which no node reads. A weight added
  // under either name would clash with them.
  for (const char* taken : {"conv/weights", "conv/bias"}) {
    pb::write_bytes_field(g.initializers, op::graph_field::INITIALIZER,
                          op::float_tensor(taken, {1}, {1.0f}));
  }
  const std::string model = g.model(out, 4, 11);
  const auto simplified = simplify_model(model);
  ASSERT_TRUE(simplified);
  const std::vector<std::int64_t> shape = {1, 4, 6, 6};
  const auto input = g.noise(4 * 6 * 6);
  EXPECT_LT(largest_difference(run_model(model, input, shape),
                               run_model(simplified->model, input, shape)),
            1e-4f);
}

TEST(ModelGraph, BytesThatAreNotAModelAreLeftAlone) {
  GraphBuilder g;
  g.conv("x", "conv", 4, 4, 3);
  // A valid model in which no step can be merged, so it is turned down for a different reason than
  // the damaged inputs. Its first half serves as the cut-off case.
  const std::string plain = g.model("conv", 4, 11);  // nothing to simplify
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "not a model at all"},
      {"cut short", plain.substr(0, plain.size() / 2)},
      {"varint past the end", std::string("\x08\xff\xff", 3)},
      {"group wire type", std::string("\x0b", 1)},
      {"nothing to simplify", plain},
  };
  for (const auto& c : cases) EXPECT_FALSE(simplify_model(c.bytes)) << c.name;
  // Listing the operators of the same text throws, whereas simplify_model reports it through an
  // empty result. The last check shows that the plain model itself is readable.
  EXPECT_THROW(model_operators("not a model at all"), std::runtime_error);
  EXPECT_EQ(without_constants(model_operators(plain)), std::vector<std::string>{"Conv"});
}

TEST(ModelGraph, TestModelsComputeTheSame) {
  if (!models_present()) GTEST_SKIP() << "The PP-OCR test models are not in " << models_dir();
  const struct {
    fs::path path;
    std::vector<std::int64_t> shape;
  } cases[] = {
      {rec_model(), {1, 3, 48, 320}},
      {det_model(), {1, 3, 96, 160}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    const std::string model = read_file(c.path);
    const auto simplified = simplify_model(model);
    ASSERT_TRUE(simplified);
    // These are lower bounds and not exact counts. They make sure each kind of rewrite really
    // takes place, since a model left almost as it was would pass the comparison of outputs
    // without proving anything.
    EXPECT_GT(simplified->scales_into_convolutions, 20);
    EXPECT_GT(simplified->hard_swishes, 20);
    EXPECT_GT(simplified->scales_before_convolutions, 10);
    const auto operators = model_operators(simplified->model);
    EXPECT_EQ(count_of(operators, "Clip"), 0u);
    // Constants are counted on both sides here. The operators must fall below three quarters of
    // the original number: from 400, for example, to fewer than 300.
    EXPECT_LT(operators.size(), model_operators(model).size() * 3 / 4);
    // A smooth picture with edges, as a page's would be.
    std::vector<float> input(static_cast<std::size_t>(c.shape[1] * c.shape[2] * c.shape[3]));
    for (std::size_t i = 0; i < input.size(); ++i) {
      // The remainder is the column, so every row and channel gets the same vertical stripes,
      // repeating about every 44 columns (7 times two pi).
      const auto x = static_cast<double>(i % static_cast<std::size_t>(c.shape[3]));
      input[i] = static_cast<float>(std::sin(x / 7.0) > 0.3 ? 0.9 : -0.8);
    }
    const auto before = run_model(model, input, c.shape);
    const auto after = run_model(simplified->model, input, c.shape);
    // The limit is ten times that of the small graphs, because rounding differences add up over
    // many more layers.
    EXPECT_LT(largest_difference(before, after), 1e-3f);
  }
}

// Sessions opened side by side share the model's packed weights; each
// computes what the first does, run from two threads at once.
TEST(OnnxModelSessions, EverySessionComputesTheSame) {
  if (!models_present()) GTEST_SKIP() << "The PP-OCR test models are not in " << models_dir();
  OnnxModel model(rec_model(), "recognizer", 4, 3, 1, 2);
  ASSERT_EQ(model.session_count(), 2u);
  const std::vector<std::int64_t> shape = {1, 3, 48, 320};
  std::vector<float> input(3 * 48 * 320);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = std::sin(static_cast<double>(i % 320) / 5.0) > 0.2 ? 0.9f : -0.7f;
  }
  const auto values = [](const OnnxModel::Output& output) {
    // An output carries a pointer and a shape but no length, so the number of values is the
    // product of the dimensions.
    std::size_t count = 1;
    for (const auto d : output.shape) count *= static_cast<std::size_t>(d);
    return std::vector<float>(output.data, output.data + count);
  };
  std::vector<float> copy = input;
  const auto first = values(model.run(copy, shape, 0));
  // All four places exist before a thread starts, and each thread writes only its own, so no lock
  // is needed and the vector never moves under them.
  std::vector<std::vector<float>> results(4);
  {
    // A jthread joins when it is destroyed, so the end of this inner block waits for all four runs
    // before the results are read.
    std::vector<std::jthread> threads;
    for (std::size_t k = 0; k < results.size(); ++k) {
      // The index is captured by value because the loop changes it while the threads run. With two
      // sessions, runs 0 and 2 share one and 1 and 3 the other.
      threads.emplace_back([&, k] {
        std::vector<float> own = input;
        results[k] = values(model.run(own, shape, k));  // 2 and 3 wrap round
      });
    }
  }
  for (std::size_t k = 0; k < results.size(); ++k) {
    // The values must be exactly equal to the first run's, with no tolerance.
    EXPECT_EQ(results[k], first) << "session " << k;
  }
}

}  // namespace
}  // namespace vx::ocr::test
