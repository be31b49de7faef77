/*
 * Reads PDFs back through qpdf and reduces them to plain values that tests can compare. Each
 * function opens the file afresh and shares no state with the others. A file that qpdf cannot open
 * or parse at all raises an exception instead of giving an empty or false result.
 */
#include "tests/support/pdf_checks.h"

#include <algorithm>

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "tests/support/test_support.h"

namespace vx::test {

namespace {

std::vector<std::string> sorted_keys(QPDFObjectHandle dictionary) {
  std::vector<std::string> keys;
  for (const std::string& key : dictionary.getKeys()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

std::vector<PageFacts> page_facts(const fs::path& path) {
  const std::vector<std::string> texts = page_texts(path);
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processFile(path.c_str());
  std::vector<PageFacts> facts;
  std::size_t index = 0;
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    PageFacts fact;
    // Texts and pages are matched by position; a page without a counterpart gets an empty string.
    fact.text = index < texts.size() ? texts[index] : "";
    ++index;
    QPDFPageObjectHelper helper(page);
    // getAttribute also looks up the page tree for inheritable keys, and false tells it not to
    // copy a shared value into the page. /Contents and /Annots are not inheritable, so they are
    // read from the page directly.
    QPDFObjectHandle rotate = helper.getAttribute("/Rotate", false);
    if (rotate.isInteger()) fact.rotate = rotate.getIntValue();
    QPDFObjectHandle box = helper.getAttribute("/MediaBox", false);
    if (box.isRectangle()) {
      const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
      fact.media_box = std::array<double, 4>{r.llx, r.lly, r.urx, r.ury};
    }
    fact.has_resources = helper.getAttribute("/Resources", false).isDictionary();
    fact.has_crop_box = !helper.getAttribute("/CropBox", false).isNull();
    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isStream()) {
      QPDFObjectHandle filter = contents.getDict().getKey("/Filter");
      // A filter may be a bare name or an array, and a one-element array counts as the same thing.
      // When /Contents is itself an array the flag stays false, even with one stream in it.
      fact.single_flate_content = (filter.isName() && filter.getName() == "/FlateDecode") ||
                                  (filter.isArray() && filter.getArrayNItems() == 1 &&
                                   filter.getArrayItem(0).isNameAndEquals("/FlateDecode"));
    }
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (annots.isArray()) fact.annotations = static_cast<std::size_t>(annots.getArrayNItems());
    facts.push_back(fact);
  }
  return facts;
}

std::vector<std::string> catalog_keys(const fs::path& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  return sorted_keys(pdf.getRoot());
}

std::vector<std::string> trailer_keys(const fs::path& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  return sorted_keys(pdf.getTrailer());
}

bool file_mentions(const fs::path& path, const std::string& text) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processFile(path.c_str());
  // Visits each indirect object on its own, because unparse prints a reference as, say, "5 0 R"
  // and does not follow it.
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (object.isStream()) {
      if (object.getDict().unparse().find(text) != std::string::npos) return true;
      std::string data;
      Pl_String sink("stream", nullptr, data);
      // Undoes general-purpose filters such as Flate, so that the search sees plain bytes; image
      // codecs such as JPEG are left encoded.
      object.pipeStreamData(&sink, 0, qpdf_dl_generalized, true);
      if (data.find(text) != std::string::npos) return true;
    } else if (object.unparse().find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool reads_cleanly(const fs::path& path) {
  QPDF pdf;
  // Only stops the printing of warnings; qpdf still records them for anyWarnings below.
  pdf.setSuppressWarnings(true);
  pdf.processFile(path.c_str());
  // Opening the file does not decode page contents. Running them through a sink brings out stream
  // errors as warnings, and the text itself is thrown away.
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    std::string content;
    Pl_String sink("content", nullptr, content);
    page.pipeContents(&sink);
  }
  return !pdf.anyWarnings();
}

}  // namespace vx::test
