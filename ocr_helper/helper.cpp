#include "ocr_helper/helper.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <variant>

#include "base/args.h"
#include "base/files.h"
#include "base/integer.h"
#include "base/json.h"
#include "base/paths.h"
#include "ocr_helper/page_render.h"
#include "ocr_helper/reading_order.h"
#include "ocr_helper/text_detector.h"
#include "ocr_helper/text_fixes.h"
#include "ocr_helper/text_recognizer.h"

namespace vx::ocr {

namespace {

constexpr const char* PROG = "vorlix-ocr-helper";
// Pages are read at 216 pixels per inch, and at most 2400 pixels on a side.
// The recognizer sees every line at the same height whatever the page's
// resolution, so a finer page costs little there and keeps the strokes and
// word gaps of small print (9 points) clear: at 144 pixels per inch the test
// models lost one word space in ten and confused more letters.
constexpr double RENDER_SCALE = 3.0;
constexpr int RENDER_MAX_SIDE = 2400;
// Recognitions less certain than this are noise rather than text.
constexpr float MIN_CONFIDENCE = 0.5f;

const args::Command& ocr_command() {
  static const args::Command command{
      "ocr",
      "Read the text of one PDF page.",
      "input",
      args::Arity::One,
      "the PDF file",
      {
          {"--page", "page", true, std::nullopt, {}, true, "page number, from 1"},
          {"--det-model", "det_model", true, std::nullopt, {}, false, "text detector (.onnx)"},
          {"--rec-model", "rec_model", true, std::nullopt, {}, false, "text recognizer (.onnx)"},
          {"--dict-path", "dict_path", true, std::nullopt, {}, false, "recognizer dictionary"},
          {"--output", "output", true, std::nullopt, {}, false, "page text file to write"},
      }};
  return command;
}

using Clock = std::chrono::steady_clock;

double milliseconds_rounded(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

double seconds_since(Clock::time_point start) {
  return milliseconds_rounded(std::chrono::duration<double>(Clock::now() - start).count());
}

Json read_page(const std::filesystem::path& input, int page_number,
               const std::filesystem::path& det_model, const std::filesystem::path& rec_model,
               const std::filesystem::path& dictionary, const std::filesystem::path& output) {
  const auto start = Clock::now();
  std::error_code error;
  if (!std::filesystem::is_regular_file(input, error)) {
    throw std::runtime_error("Input PDF not found: " + path_text(input));
  }
  // The two models load while the page renders. Failures are reported in
  // the order of the steps: the page, then the detector, then the recognizer.
  auto step = Clock::now();
  auto detector_load = std::async(std::launch::async, [&] {
    return std::make_unique<TextDetector>(det_model);
  });
  auto recognizer_load = std::async(std::launch::async, [&] {
    return std::make_unique<TextRecognizer>(rec_model, dictionary);
  });
  const auto finish_loading = [&] {
    detector_load.wait();
    recognizer_load.wait();
  };
  const RenderedPage page = [&] {
    try {
      return render_page(input, page_number, RENDER_SCALE, RENDER_MAX_SIDE);
    } catch (...) {
      finish_loading();
      throw;
    }
  }();
  const double render_seconds = seconds_since(step);
  std::unique_ptr<TextDetector> detector;
  try {
    detector = detector_load.get();
  } catch (...) {
    recognizer_load.wait();
    throw;
  }
  const std::unique_ptr<TextRecognizer> recognizer = recognizer_load.get();
  // Loading as it shows in the page's time: what rendering did not cover.
  const double load_seconds = milliseconds_rounded(seconds_since(step) - render_seconds);

  step = Clock::now();
  const std::vector<TextBox> boxes = detector->detect(page.image);
  const double detect_seconds = seconds_since(step);

  step = Clock::now();
  std::vector<cv::Mat> crops;
  crops.reserve(boxes.size());
  for (const TextBox& box : boxes) crops.push_back(crop_text(page.image, box));
  const std::vector<Recognition> texts = recognizer->recognize(crops);
  std::vector<PlacedText> pieces;
  double confidence_sum = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (texts[i].text.empty() || texts[i].confidence < MIN_CONFIDENCE) continue;
    PlacedText piece;
    piece.left = std::min(boxes[i].corners[0].x, boxes[i].corners[3].x);
    piece.right = std::max(boxes[i].corners[1].x, boxes[i].corners[2].x);
    piece.top = std::min(boxes[i].corners[0].y, boxes[i].corners[1].y);
    piece.bottom = std::max(boxes[i].corners[2].y, boxes[i].corners[3].y);
    piece.text = fix_letter_zeros(texts[i].text);
    pieces.push_back(std::move(piece));
    confidence_sum += texts[i].confidence;
  }
  const std::size_t piece_count = pieces.size();
  const std::vector<std::string> lines = arrange_lines(std::move(pieces));
  const double recognize_seconds = seconds_since(step);

  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  try {
    write_file(output, text);
  } catch (const std::filesystem::filesystem_error& failure) {
    throw std::runtime_error("Cannot write the page text file " + path_text(output) + ": " +
                             failure.code().message());
  }

  const double mean_confidence =
      piece_count > 0 ? confidence_sum / static_cast<double>(piece_count) : 0.0;
  Json result = Json::object();
  result["page"] = page_number;
  result["pageCount"] = page.page_count;
  result["width"] = std::round(page.width_pt * 1000.0) / 1000.0;
  result["height"] = std::round(page.height_pt * 1000.0) / 1000.0;
  result["imageWidth"] = page.image.cols;
  result["imageHeight"] = page.image.rows;
  result["boxCount"] = boxes.size();
  result["lineCount"] = lines.size();
  result["meanConfidence"] = std::round(mean_confidence * 10000.0) / 10000.0;
  result["seconds"] = Json{{"load", load_seconds},
                           {"render", render_seconds},
                           {"detect", detect_seconds},
                           {"recognize", recognize_seconds},
                           {"total", seconds_since(start)}};
  return result;
}

}  // namespace

int helper_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const args::Command& command = ocr_command();
  const std::string prog = std::string(PROG) + " ocr";
  if (args.empty() || args.front() != "ocr") {
    if (!args.empty() && (args.front() == "-h" || args.front() == "--help")) {
      out << args::help_text(command, prog);
      return 0;
    }
    return args::usage_error(args::usage_line(command, prog), PROG,
                             args.empty() ? "a command is required (ocr)"
                                          : "unknown command: " + args.front(),
                             err)
        .status;
  }
  const std::vector<std::string> words(args.begin() + 1, args.end());
  const args::Streams streams{out, err};
  const args::Outcome outcome = args::parse_command(command, words, prog, streams);
  if (const auto* end = std::get_if<args::ParseEnd>(&outcome)) return end->status;
  const auto& values = std::get<args::Values>(outcome);
  const std::string& page_text = values.options.at("page");
  const std::int64_t page_number = parse_whole_number(page_text).value_or(WholeNumber{}).value;
  if (page_number < 1 || page_number > 1000000000) {
    err << "Page number must be 1 or more: " << page_text << "\n";
    return 1;
  }
  try {
    const Json result = read_page(values.positionals.at(0), static_cast<int>(page_number),
                                  values.options.at("det_model"), values.options.at("rec_model"),
                                  values.options.at("dict_path"), values.options.at("output"));
    out << to_json_line(result) << "\n";
    out.flush();
    return 0;
  } catch (const std::exception& failure) {
    err << failure.what() << "\n";
    return 1;
  }
}

}  // namespace vx::ocr
