#include "ocr_helper/helper.h"

#include <chrono>
#include <cmath>
#include <cstdio>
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
#include "ocr_helper/orientation.h"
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

double rounded_ms(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

// Seconds spent in each step of a page, for the JSON record and --timings.
struct Timings {
  Clock::time_point start = Clock::now();
  double load = 0, render = 0, detect = 0, orient = 0, crop = 0, recognize = 0, layout = 0;

  // Runs `step`, adding its time to `slot`.
  template <typename Step>
  auto time(double& slot, Step&& step) {
    const auto begin = Clock::now();
    struct Add {
      double& slot;
      Clock::time_point begin;
      ~Add() { slot += std::chrono::duration<double>(Clock::now() - begin).count(); }
    } add{slot, begin};
    return step();
  }

  double total() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
};

struct PageRequest {
  std::filesystem::path input;
  int page_number = 0;
  std::filesystem::path det_model, rec_model, dictionary, output;
};

struct Models {
  std::unique_ptr<TextDetector> detector;
  std::unique_ptr<TextRecognizer> recognizer;
};

void check_input(const std::filesystem::path& input) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(input, error)) {
    throw std::runtime_error("Input PDF not found: " + path_text(input));
  }
}

// Renders the page and finds its lines while the models load: the
// recognizer, the slower to load, loads while the detector runs. Failures
// are reported in the order of the steps: the page, then the detector, then
// the recognizer.
struct DetectedPage {
  RenderedPage page;
  std::vector<TextBox> boxes;
};

DetectedPage detect_while_loading(const PageRequest& request, Models& models, Timings& timings) {
  const auto begin = Clock::now();
  auto recognizer_load = std::async(std::launch::async, [&] {
    return std::make_unique<TextRecognizer>(request.rec_model, request.dictionary);
  });
  auto detector_load = std::async(
      std::launch::async, [&] { return std::make_unique<TextDetector>(request.det_model); });
  DetectedPage detected;
  try {
    detected.page = timings.time(timings.render, [&] {
      return render_page(request.input, request.page_number, RENDER_SCALE, RENDER_MAX_SIDE);
    });
    models.detector = detector_load.get();
    // Loading as it shows in the page's time: what rendering did not cover.
    timings.load = std::chrono::duration<double>(Clock::now() - begin).count() - timings.render;
    detected.boxes =
        timings.time(timings.detect, [&] { return models.detector->detect(detected.page.image); });
  } catch (...) {
    if (detector_load.valid()) detector_load.wait();
    recognizer_load.wait();
    throw;
  }
  models.recognizer = timings.time(timings.load, [&] { return recognizer_load.get(); });
  return detected;
}

// The image's crops of the boxes, one per box.
std::vector<cv::Mat> crop_lines(const cv::Mat& image, const std::vector<TextBox>& boxes) {
  std::vector<cv::Mat> crops;
  crops.reserve(boxes.size());
  for (const TextBox& box : boxes) crops.push_back(crop_text(image, box));
  return crops;
}

// Reads the page's lines the way up they stand: a page turned sideways
// shows mostly tall boxes, and is turned back first; its widest lines are
// read first, and if they read with low confidence that the lines turned
// over beat, the page is upside down: it is turned and searched for lines
// again (the detector misses some lines upside down) before it is read.
// Otherwise the other lines are read and the probes' readings kept.
std::vector<Recognition> read_upright(RenderedPage& page, std::vector<TextBox>& boxes,
                                      const Models& models, Timings& timings) {
  TextRecognizer& recognizer = *models.recognizer;
  timings.time(timings.orient, [&] {
    if (!is_sideways(boxes)) return;
    turn_page(page.image, boxes, cv::ROTATE_90_CLOCKWISE);
  });
  std::vector<cv::Mat> crops =
      timings.time(timings.crop, [&] { return crop_lines(page.image, boxes); });
  const std::vector<std::size_t> probes = probe_lines(crops);
  std::vector<cv::Mat> probe_crops;
  for (const std::size_t i : probes) probe_crops.push_back(crops[i]);
  const std::vector<Recognition> probe_texts =
      timings.time(timings.recognize, [&] { return recognizer.recognize(probe_crops); });
  const bool upside_down = timings.time(
      timings.orient, [&] { return reads_better_turned(recognizer, probe_crops, probe_texts); });
  if (upside_down) {
    turn_page(page.image, boxes, cv::ROTATE_180);
    boxes = timings.time(timings.detect, [&] { return models.detector->detect(page.image); });
    crops = timings.time(timings.crop, [&] { return crop_lines(page.image, boxes); });
    return timings.time(timings.recognize, [&] { return recognizer.recognize(crops); });
  }
  std::vector<bool> probed(crops.size(), false);
  for (const std::size_t i : probes) probed[i] = true;
  std::vector<cv::Mat> rest;
  for (std::size_t i = 0; i < crops.size(); ++i) {
    if (!probed[i]) rest.push_back(crops[i]);
  }
  const std::vector<Recognition> rest_texts =
      timings.time(timings.recognize, [&] { return recognizer.recognize(rest); });
  std::vector<Recognition> texts(crops.size());
  for (std::size_t k = 0; k < probes.size(); ++k) texts[probes[k]] = probe_texts[k];
  for (std::size_t i = 0, k = 0; i < crops.size(); ++i) {
    if (!probed[i]) texts[i] = rest_texts[k++];
  }
  return texts;
}

struct PageText {
  std::vector<std::string> lines;
  double mean_confidence = 0;
};

// The confident readings placed where their boxes lie, put in reading order.
PageText arrange_page(const std::vector<TextBox>& boxes, const std::vector<Recognition>& texts) {
  std::vector<PlacedText> pieces;
  double confidence_sum = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (texts[i].text.empty() || texts[i].confidence < MIN_CONFIDENCE) continue;
    PlacedText piece;
    piece.left = std::min(boxes[i].corners[0].x, boxes[i].corners[3].x);
    piece.right = std::max(boxes[i].corners[1].x, boxes[i].corners[2].x);
    piece.top = std::min(boxes[i].corners[0].y, boxes[i].corners[1].y);
    piece.bottom = std::max(boxes[i].corners[2].y, boxes[i].corners[3].y);
    piece.text = fix_full_width_forms(
        fix_figure_zeros(fix_figure_ones(fix_letter_zeros(texts[i].text, texts[i].zero_letters))));
    pieces.push_back(std::move(piece));
    confidence_sum += texts[i].confidence;
  }
  PageText page;
  if (!pieces.empty()) page.mean_confidence = confidence_sum / static_cast<double>(pieces.size());
  page.lines = arrange_lines(std::move(pieces));
  return page;
}

void write_page_text(const std::filesystem::path& output, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  try {
    write_file(output, text);
  } catch (const std::filesystem::filesystem_error& failure) {
    throw std::runtime_error("Cannot write the page text file " + path_text(output) + ": " +
                             failure.code().message());
  }
}

Json page_record(const PageRequest& request, const RenderedPage& page, std::size_t box_count,
                 const PageText& text, const Timings& timings) {
  Json result = Json::object();
  result["page"] = request.page_number;
  result["pageCount"] = page.page_count;
  result["width"] = std::round(page.width_pt * 1000.0) / 1000.0;
  result["height"] = std::round(page.height_pt * 1000.0) / 1000.0;
  result["imageWidth"] = page.image.cols;
  result["imageHeight"] = page.image.rows;
  result["boxCount"] = box_count;
  result["lineCount"] = text.lines.size();
  result["meanConfidence"] = std::round(text.mean_confidence * 10000.0) / 10000.0;
  // "recognize" covers every step after detection, as it always has.
  result["seconds"] = Json{
      {"load", rounded_ms(timings.load)},
      {"render", rounded_ms(timings.render)},
      {"detect", rounded_ms(timings.detect)},
      {"recognize", rounded_ms(timings.orient + timings.crop + timings.recognize + timings.layout)},
      {"total", rounded_ms(timings.total())}};
  return result;
}

std::string timings_text(const Timings& timings) {
  char text[400];
  std::snprintf(text, sizeof text,
                "timings (s): load %.3f render %.3f detect %.3f orient %.3f crop %.3f "
                "recognize %.3f layout %.3f total %.3f\n",
                timings.load, timings.render, timings.detect, timings.orient, timings.crop,
                timings.recognize, timings.layout, timings.total());
  return text;
}

Json read_page(const PageRequest& request, Timings& timings) {
  check_input(request.input);
  Models models;
  auto [page, boxes] = detect_while_loading(request, models, timings);
  const std::vector<Recognition> texts = read_upright(page, boxes, models, timings);
  const PageText text = timings.time(timings.layout, [&] { return arrange_page(boxes, texts); });
  write_page_text(request.output, text.lines);
  return page_record(request, page, boxes.size(), text, timings);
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
    return args::usage_error(
               args::usage_line(command, prog), PROG,
               args.empty() ? "a command is required (ocr)" : "unknown command: " + args.front(),
               err)
        .status;
  }
  // --timings (not part of the engine's command line) adds the time of each
  // step on standard error.
  std::vector<std::string> words(args.begin() + 1, args.end());
  const bool show_timings = std::erase(words, std::string("--timings")) > 0;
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
    const PageRequest request{values.positionals.at(0),       static_cast<int>(page_number),
                              values.options.at("det_model"), values.options.at("rec_model"),
                              values.options.at("dict_path"), values.options.at("output")};
    Timings timings;
    const Json result = read_page(request, timings);
    out << to_json_line(result) << "\n";
    out.flush();
    if (show_timings) err << timings_text(timings);
    return 0;
  } catch (const std::exception& failure) {
    err << failure.what() << "\n";
    return 1;
  }
}

}  // namespace vx::ocr
