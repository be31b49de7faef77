#include "tools/ocr_run.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/files.h"
#include "base/paths.h"
#include "base/integer.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/text.h"
#include "tools/ocr_catalog.h"
#include "tools/ocr_models.h"
#include "tools/ocr_runtime.h"
#include "tools/pdf_inputs.h"

namespace vx {

namespace {

constexpr std::size_t INVALID_OUTPUT_CHARACTERS = 200;

// UTF-8 text with CR LF and lone CR read as LF. Text that is not UTF-8
// cannot be decoded, which is no refusal of the engine's: it passes through.
std::string decode_text(const std::string& raw, const std::string& what) {
  if (!is_valid_utf8(raw)) throw std::runtime_error(what + " is not valid UTF-8 text");
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text.push_back(raw[i]);
    }
  }
  return text;
}

std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) decode_utf8(text, pos);
  return text.substr(0, pos);
}

std::string with_line_ends(const std::string& text) {
  const std::string_view line_end = text_line_end();
  if (line_end == "\n") return text;
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out.append(line_end);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

const OcrAsset& asset_named(const OcrProfile& profile, std::string_view name) {
  for (const OcrAsset& asset : profile.assets) {
    if (asset.name == name) return asset;
  }
  throw std::logic_error("OCR profile " + profile.key + " has no " + std::string(name));
}

// A decimal whole number with an optional sign, white space around it;
// nothing beyond the 64-bit range.
std::optional<std::int64_t> whole_number(std::string_view text) {
  const auto number = parse_whole_number(text);
  if (!number || number->saturated) return std::nullopt;
  return number->value;
}

// One page's lineCount: absent 0, a whole number itself, a fraction
// truncated toward zero, true and false 1 and 0, a decimal text its number.
std::int64_t page_line_count(const Json& payload, std::size_t page) {
  const std::string where = "OCR helper output for page " + std::to_string(page);
  if (!payload.is_object()) throw std::runtime_error(where + " is not a JSON object");
  const auto found = payload.find("lineCount");
  if (found == payload.end()) return 0;
  const Json& value = *found;
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      if (value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
      }
      break;
    case Json::value_t::number_float: {
      const double truncated = std::trunc(value.get<double>());
      if (std::fabs(truncated) < 9.2e18) return static_cast<std::int64_t>(truncated);
      break;
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::string:
      if (const auto number = whole_number(value.get_ref<const std::string&>())) {
        return *number;
      }
      break;
    default:
      break;
  }
  throw std::runtime_error(where +
                           " has a lineCount that is not a whole number: " + to_json_line(value));
}

}  // namespace

std::vector<std::size_t> selected_page_numbers(const fs::path& input_path,
                                               const std::optional<std::string>& page_spec) {
  const PdfDocument document = open_pdf(input_path);
  if (document.encrypted) throw ConversionError("Encrypted PDF requires a password before OCR");
  const std::size_t page_count = document.qpdf->getAllPages().size();
  std::vector<std::size_t> numbers;
  if (page_spec && !page_spec->empty()) {
    for (const std::size_t index : pdf_excel_local::parse_pages(page_spec, page_count)) {
      numbers.push_back(index + 1);
    }
  } else {
    for (std::size_t index = 0; index < page_count; ++index) numbers.push_back(index + 1);
  }
  return numbers;
}

ToolResult run_ocr(const fs::path& input_path, const fs::path& output_dir,
                   const std::optional<std::string>& page_spec,
                   const std::optional<std::string>& profile_key) {
  ensure_pdf(input_path);
  const OcrProfile& profile = ocr_profile(normalize_ocr_profile(profile_key));
  if (!profile_installed(profile)) {
    throw ConversionError("OCR model is not installed: " + profile.key +
                          ". Download and verify the model first.");
  }
  if (!runtime_ready()) {
    throw ConversionError("OCR runtime is not installed. Install the optional OCR runtime first.");
  }
  // The runtime may count as ready without a helper file (in-process
  // components), yet runs go through the helper alone.
  const fs::path helper = ocr_runtime_executable();
  if (!path_exists(helper)) {
    throw ConversionError("OCR helper executable is missing. Reinstall the optional OCR runtime.");
  }
  const std::vector<std::size_t> pages = selected_page_numbers(input_path, page_spec);

  fs::create_directories(output_dir);
  const std::string stem = path_stem(input_path);
  const std::string input_text = path_text(input_path);
  const std::string detector =
      path_text(profile_asset_path(profile.key, asset_named(profile, "detector")));
  const std::string recognizer =
      path_text(profile_asset_path(profile.key, asset_named(profile, "recognizer")));
  const std::string dictionary =
      path_text(profile_asset_path(profile.key, asset_named(profile, "dictionary")));

  Json payloads = Json::array();
  std::string combined;
  for (const std::size_t page : pages) {
    const std::string number = std::to_string(page);
    const fs::path page_file = output_dir / (stem + "-page-" + number + "-ocr.txt");
    const ProcessResult run = run_process(
        {path_text(helper), "ocr", input_text, "--page", number, "--det-model", detector,
         "--rec-model", recognizer, "--dict-path", dictionary, "--output", path_text(page_file)});
    const std::string out = decode_text(run.out, "OCR helper output");
    const std::string err = decode_text(run.err, "OCR helper error output");
    if (!run.succeeded()) {
      std::string message(trim_white_space(err));
      if (message.empty()) message = trim_white_space(out);
      if (message.empty()) message = "OCR helper failed";
      throw ConversionError(message);
    }
    try {
      payloads.push_back(parse_json(out));
    } catch (const JsonParseError&) {
      throw ConversionError("OCR helper returned invalid output: " +
                            first_characters(out, INVALID_OUTPUT_CHARACTERS));
    }
    std::string text;
    if (path_exists(page_file)) {
      text = decode_text(read_file(page_file), "Page text file " + path_text(page_file));
    }
    if (!combined.empty()) combined.append("\n\n");
    combined.append("--- Page " + number + " ---\n").append(trim_white_space(text));
  }

  const fs::path text_path = output_dir / (stem + "-ocr.txt");
  const fs::path json_path = output_dir / (stem + "-ocr.json");
  write_file(text_path, with_line_ends(std::string(trim_white_space(combined)) + "\n"));
  Json summary = Json::object();
  summary["profile"] = profile.key;
  summary["input"] = input_text;
  summary["pages"] = payloads;
  write_file(json_path, to_json_indented(summary, text_line_end()));

  std::int64_t line_count = 0;
  for (std::size_t i = 0; i < pages.size(); ++i)
    line_count += page_line_count(payloads[i], pages[i]);

  ToolResult result;
  result.output = path_text(text_path);
  result.message = "OCR text exported for " + std::to_string(pages.size()) + " page(s).";
  result.details["profile"] = profile.key;
  result.details["pages"] = pages;
  result.details["pageCount"] = pages.size();
  result.details["lineCount"] = line_count;
  result.details["json"] = path_text(json_path);
  return result;
}

}  // namespace vx
