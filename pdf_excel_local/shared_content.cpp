#include "pdf_excel_local/shared_content.h"

#include <exception>
#include <fstream>
#include <iterator>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace pdf_excel_local {

namespace {

// An object by its identity when it is indirect (the same stream or
// dictionary), else by its written form (which names the indirect objects
// inside it by their numbers).
std::string describe(QPDFObjectHandle object) {
  if (object.isIndirect()) return object.getObjGen().unparse(' ') + " R";
  return object.unparse();
}

}  // namespace

std::vector<std::string> page_content_keys(const std::filesystem::path& path,
                                           std::size_t page_count) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    // qpdf reads a file by many small seeks and reads; from memory it reads
    // the cross-reference data and the page tree several times faster.
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    const std::string data((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) return {};
    const std::string file_name = path.string();
    pdf.processMemoryFile(file_name.c_str(), data.data(), data.size());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pages.size() != page_count) return {};
    std::vector<std::string> keys;
    keys.reserve(pages.size());
    for (QPDFPageObjectHelper& page : pages) {
      QPDFObjectHandle dictionary = page.getObjectHandle();
      std::string key = describe(dictionary.getKey("/Contents"));
      for (const char* name : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"}) {
        key += '|';
        key += describe(page.getAttribute(name, false));
      }
      key += '|';
      key += describe(dictionary.getKey("/UserUnit"));
      keys.push_back(std::move(key));
    }
    if (pdf.anyWarnings()) return {};
    return keys;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace pdf_excel_local
