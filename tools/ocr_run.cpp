#include "tools/ocr_run.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/files.h"
#include "base/integer.h"
#include "base/paths.h"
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

// What a run needs once every check has passed.
struct OcrRun {
  const OcrProfile* profile = nullptr;
  fs::path helper;
  std::vector<std::size_t> pages;  // one-based
};

// The checks of a run, in their order; nothing is written before they pass.
OcrRun check_ocr_run(const fs::path& input_path, const std::optional<std::string>& page_spec,
                     const std::optional<std::string>& profile_key) {
  ensure_pdf(input_path);
  OcrRun run;
  run.profile = &ocr_profile(normalize_ocr_profile(profile_key));
  if (!profile_installed(*run.profile)) {
    throw ConversionError("OCR model is not installed: " + run.profile->key +
                          ". Download and verify the model first.");
  }
  if (!runtime_ready()) {
    throw ConversionError("OCR runtime is not installed. Install the optional OCR runtime first.");
  }
  // The runtime may count as ready without a helper file (in-process
  // components), yet runs go through the helper alone.
  run.helper = ocr_runtime_executable();
  if (!path_exists(run.helper)) {
    throw ConversionError("OCR helper executable is missing. Reinstall the optional OCR runtime.");
  }
  run.pages = selected_page_numbers(input_path, page_spec);
  return run;
}

// The parts of the helper's command line that every page shares.
struct HelperCommand {
  std::string helper;
  std::string input;
  std::string detector;
  std::string recognizer;
  std::string dictionary;
};

HelperCommand helper_command(const OcrRun& run, const fs::path& input_path) {
  const OcrProfile& profile = *run.profile;
  const auto asset_text = [&](std::string_view name) {
    return path_text(profile_asset_path(profile.key, asset_named(profile, name)));
  };
  return {path_text(run.helper), path_text(input_path), asset_text("detector"),
          asset_text("recognizer"), asset_text("dictionary")};
}

// One page's outcome: the helper's JSON payload and the text of its page file.
struct PageOcr {
  Json payload;
  std::string text;
};

// Runs the helper on one page. A failing helper is refused with its own
// words; output that is not exactly one JSON value is invalid output.
PageOcr ocr_page(const HelperCommand& command, std::size_t page, const fs::path& page_file) {
  const std::string number = std::to_string(page);
  const ProcessResult run =
      run_process({command.helper, "ocr", command.input, "--page", number, "--det-model",
                   command.detector, "--rec-model", command.recognizer, "--dict-path",
                   command.dictionary, "--output", path_text(page_file)});
  const std::string out = decode_text(run.out, "OCR helper output");
  const std::string err = decode_text(run.err, "OCR helper error output");
  if (!run.succeeded()) {
    std::string message(trim_white_space(err));
    if (message.empty()) message = trim_white_space(out);
    if (message.empty()) message = "OCR helper failed";
    throw ConversionError(message);
  }
  PageOcr result;
  try {
    result.payload = parse_json(out);
  } catch (const JsonParseError&) {
    throw ConversionError("OCR helper returned invalid output: " +
                          first_characters(out, INVALID_OUTPUT_CHARACTERS));
  }
  if (path_exists(page_file)) {
    result.text = decode_text(read_file(page_file), "Page text file " + path_text(page_file));
  }
  return result;
}

// Writes both combined files whole into temporary files first, then puts
// them in place: a failure while writing leaves neither, and no earlier
// copy is touched.
void write_combined_outputs(const fs::path& text_path, std::string_view text,
                            const fs::path& json_path, std::string_view json) {
  AtomicFile text_file(text_path);
  text_file.write(text);
  AtomicFile json_file(json_path);
  json_file.write(json);
  text_file.commit();
  json_file.commit();
}

std::int64_t total_line_count(const Json& payloads, const std::vector<std::size_t>& pages) {
  std::int64_t line_count = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    line_count += page_line_count(payloads[i], pages[i]);
  }
  return line_count;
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
  const OcrRun run = check_ocr_run(input_path, page_spec, profile_key);
  create_folders(output_dir);
  const HelperCommand command = helper_command(run, input_path);
  const std::string stem = path_stem(input_path);

  Json payloads = Json::array();
  std::string combined;
  for (const std::size_t page : run.pages) {
    const fs::path page_file = output_dir / (stem + "-page-" + std::to_string(page) + "-ocr.txt");
    PageOcr result = ocr_page(command, page, page_file);
    payloads.push_back(std::move(result.payload));
    if (!combined.empty()) combined.append("\n\n");
    combined.append("--- Page " + std::to_string(page) + " ---\n")
        .append(trim_white_space(result.text));
  }

  const fs::path text_path = output_dir / (stem + "-ocr.txt");
  const fs::path json_path = output_dir / (stem + "-ocr.json");
  Json summary = Json::object();
  summary["profile"] = run.profile->key;
  summary["input"] = command.input;
  summary["pages"] = payloads;
  write_combined_outputs(text_path, with_line_ends(std::string(trim_white_space(combined)) + "\n"),
                         json_path, to_json_indented(summary, text_line_end()));

  ToolResult result;
  result.output = path_text(text_path);
  result.message = "OCR text exported for " + std::to_string(run.pages.size()) + " page(s).";
  result.details["profile"] = run.profile->key;
  result.details["pages"] = run.pages;
  result.details["pageCount"] = run.pages.size();
  result.details["lineCount"] = total_line_count(payloads, run.pages);
  result.details["json"] = path_text(json_path);
  return result;
}

}  // namespace vx
