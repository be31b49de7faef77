/*
 * Makes PDF pages and scan-like images with known text, starts the helper on a file, and scores
 * what was read against that text. The one-channel 8-bit image that degrade_like_scan returns has
 * the layout write_image_pdf embeds, and the list from helper_args is what run_helper expects
 * after its own two leading arguments. Both scores run the same two-row edit distance, one over
 * code points and one over words. The functions share no mutable state; the model paths all derive
 * from one compile-time folder.
 */
#include "ocr_helper/tests/ocr_fixtures.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/files.h"
#include "base/text.h"

#if defined(__SANITIZE_ADDRESS__)
// The graph tests run ONNX Runtime in this process. It comes prebuilt,
// without the sanitizer; the few bytes it keeps until the process ends are
// not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
// Keeps the leak checker from printing its table of matched suppressions when the process ends.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace vx::ocr::test {

fs::path models_dir() { return VORLIX_OCR_TEST_MODELS_DIR; }
fs::path det_model() { return models_dir() / "ch_PP-OCRv4_det_infer.onnx"; }
fs::path rec_model() { return models_dir() / "ch_PP-OCRv4_rec_infer.onnx"; }
fs::path dictionary() { return models_dir() / "ppocr_keys_v1.txt"; }

// The error_code overloads make a missing or unreadable path count as absent instead of throwing.
bool models_present() {
  std::error_code error;
  return fs::is_regular_file(det_model(), error) && fs::is_regular_file(rec_model(), error) &&
         fs::is_regular_file(dictionary(), error);
}

// PDF y runs upwards, so the first baseline lies 36 points plus one font size below the top edge:
// height 792 at size 12 gives y = 744, and each further line is 19.2 lower. Nothing wraps or stops
// at the page edges.
vx::test::FixturePage text_lines_page(const std::vector<std::string>& lines, double width,
                                      double height, double font_size, const std::string& font) {
  std::string content = "BT /" + font + " " + std::to_string(font_size) + " Tf 36 " +
                        std::to_string(height - 36 - font_size) + " Td " +
                        std::to_string(font_size * 1.6) + " TL\n";
  for (const std::string& line : lines) {
    std::string escaped;
    for (const char c : line) {
      // Brackets delimit a PDF string and a backslash starts an escape, so each needs a backslash
      // before it to be shown as text.
      if (c == '(' || c == ')' || c == '\\') escaped += '\\';
      escaped += c;
    }
    content += "(" + escaped + ") Tj T*\n";
  }
  content += "ET\n";
  vx::test::FixturePage page;
  page.content = content;
  page.media_box = std::array<double, 4>{0, 0, width, height};
  return page;
}

cv::Mat degrade_like_scan(const cv::Mat& bgr, double angle_degrees) {
  cv::Mat gray;
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  const cv::Point2f center(static_cast<float>(gray.cols) / 2, static_cast<float>(gray.rows) / 2);
  cv::warpAffine(gray, gray, cv::getRotationMatrix2D(center, angle_degrees, 1.0), gray.size(),
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
  cv::GaussianBlur(gray, gray, cv::Size(3, 3), 0.9);
  // Paper is grey-white, ink dark grey rather than black.
  gray.convertTo(gray, CV_32F, (215.0 - 50.0) / 255.0, 50.0);
  // The fixed seed gives the same grain and specks on each run, but both draw from this one
  // generator: an added or moved draw changes all that follow.
  cv::RNG random(20261214);
  cv::Mat grain(gray.size(), CV_32F);
  random.fill(grain, cv::RNG::NORMAL, 0.0, 14.0);
  gray += grain;
  // One speck for every 2000 pixels: 1000 x 1400 gets 700, and an image below 2000 pixels gets
  // none. The upper bounds of uniform are exclusive, so the radius is 0 or 1.
  for (int i = 0; i < gray.rows * gray.cols / 2000; ++i) {
    const int x = random.uniform(0, gray.cols);
    const int y = random.uniform(0, gray.rows);
    cv::circle(gray, cv::Point(x, y), random.uniform(0, 2), cv::Scalar(random.uniform(40, 120)),
               cv::FILLED);
  }
  cv::Mat result;
  // The sums stayed in floating point until here; this conversion rounds them and clamps grain
  // that went outside 0 to 255.
  gray.convertTo(result, CV_8U);
  return result;
}

void write_image_pdf(const fs::path& path, const cv::Mat& gray, double width, double height) {
  QPDF pdf;
  pdf.emptyPDF();
  std::string pixels;
  pixels.reserve(static_cast<std::size_t>(gray.rows * gray.cols));
  // Copied row by row because a cv::Mat may pad its rows, while the PDF image data must be packed
  // without gaps.
  for (int y = 0; y < gray.rows; ++y) {
    pixels.append(reinterpret_cast<const char*>(gray.ptr<unsigned char>(y)),
                  static_cast<std::size_t>(gray.cols));
  }
  QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf, pixels);
  image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(gray.cols));
  image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(gray.rows));
  image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
  image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  // A PDF image fills the unit square, so the matrix scales it to the page size; an image of other
  // proportions is stretched.
  const std::string content =
      "q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /Im1 Do Q\n";
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
  page.replaceKey("/MediaBox",
                  QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im1", image);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  pdf.addPage(page, false);
  QPDFWriter writer(pdf, path.c_str());
  // A fixed file identifier keeps it from differing between runs.
  writer.setStaticID(true);
  writer.write();
}

ProcessResult run_helper(const std::vector<std::string>& args) {
  std::vector<std::string> argv{VORLIX_OCR_HELPER_PATH, "ocr"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

// Holds neither the program path nor "ocr", as run_helper puts both in front.
std::vector<std::string> helper_args(const fs::path& input, int page, const fs::path& output) {
  return {input.string(),        "--page",      std::to_string(page), "--det-model",
          det_model().string(),  "--rec-model", rec_model().string(), "--dict-path",
          dictionary().string(), "--output",    output.string()};
}

namespace {

std::u32string code_points_without_white_space(std::string_view text) {
  std::u32string result;
  // The loop has no step of its own: decode_utf8 moves pos past the code point it reads.
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_utf8(text, pos);
    if (!is_white_space(c)) result += c;
  }
  return result;
}

}  // namespace

// Reference "a b" against "ac" is one substitution in two code points, so 0.5. An empty reference
// scores 1 only if the reading is empty too.
double character_accuracy(std::string_view reference, std::string_view recognised) {
  const std::u32string a = code_points_without_white_space(reference);
  const std::u32string b = code_points_without_white_space(recognised);
  if (a.empty()) return b.empty() ? 1.0 : 0.0;
  // previous[j] is the distance from the reference prefix of the last finished row to the first j
  // code points of the reading; two rows are enough, since a cell looks back one row at most.
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      current[j] = std::min(
          {previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    // After the swap the finished row is in previous, which is why the result is read from there.
    std::swap(previous, current);
  }
  const double distance = static_cast<double>(previous[b.size()]);
  // A reading much longer than the reference can have a distance above the reference length, so
  // the score is held at 0.
  return std::max(0.0, 1.0 - distance / static_cast<double>(a.size()));
}

// "hello world" read as "helloworld" costs one substitution and one deletion over two words, so it
// scores 0. Case and punctuation count as part of a word.
double word_accuracy(std::string_view reference, std::string_view recognised) {
  const auto words = [](std::string_view text) {
    std::vector<std::string> result;
    std::string word;
    for (const char c : text) {
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        if (!word.empty()) result.push_back(std::move(word));
        // A moved-from string has an unspecified value, so it is cleared before the next word is
        // gathered.
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) result.push_back(std::move(word));
    return result;
  };
  const std::vector<std::string> a = words(reference);
  const std::vector<std::string> b = words(recognised);
  if (a.empty()) return b.empty() ? 1.0 : 0.0;
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      current[j] = std::min(
          {previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(previous, current);
  }
  return std::max(0.0,
                  1.0 - static_cast<double>(previous[b.size()]) / static_cast<double>(a.size()));
}

// "a\n\nb\n" gives "a", "" and "b": blank lines are kept, and a final LF adds no extra line. A CR
// before the LF stays in the line.
std::vector<std::string> file_lines(const fs::path& path) {
  const std::string text = read_file(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace vx::ocr::test
