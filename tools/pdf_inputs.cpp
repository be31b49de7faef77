#include "tools/pdf_inputs.h"

#include <cmath>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/files.h"
#include "base/paths.h"

namespace vx {

void ensure_pdf(const fs::path& path) {
  if (!has_extension(path, ".pdf")) throw ConversionError("Input file must be a PDF");
  if (!path_exists(path)) throw ConversionError("Input file not found: " + path_text(path));
}

void ensure_output_parent(const fs::path& output) { create_parent(output); }

namespace {

// qpdf decrypts only with the standard password handler. A document whose
// encryption dictionary names another handler (public-key certificates,
// /Adobe.PubSec, or any vendor's own) or a revision qpdf does not know is
// still encrypted; it just cannot be opened here.
bool names_unsupported_security_handler(const QPDFExc& error) {
  return error.getErrorCode() == qpdf_e_unsupported && error.getObject() == "encryption dictionary";
}

}  // namespace

PdfDocument open_pdf(const fs::path& path) {
  PdfDocument document;
  document.bytes = read_file(path);
  auto qpdf = std::make_unique<QPDF>();
  qpdf->setSuppressWarnings(true);
  try {
    const std::string description = path_text(path);
    qpdf->processMemoryFile(description.c_str(), document.bytes.data(), document.bytes.size());
  } catch (const QPDFExc& error) {
    // A file that needs a user password cannot be opened without one, yet
    // it still declares encryption: that is all the tools need to know.
    if (error.getErrorCode() == qpdf_e_password || names_unsupported_security_handler(error)) {
      document.encrypted = true;
      return document;
    }
    throw;
  }
  document.encrypted = qpdf->isEncrypted();
  document.qpdf = std::move(qpdf);
  return document;
}

ToolResult pdf_info(const fs::path& input_path) {
  ensure_pdf(input_path);
  PdfDocument document = open_pdf(input_path);
  const std::vector<QPDFObjectHandle> pages =
      document.encrypted ? std::vector<QPDFObjectHandle>{} : document.qpdf->getAllPages();

  ToolResult result;
  result.output = path_text(input_path);
  result.message = "Read local PDF file information.";
  result.details["file"] = path_text(input_path);
  result.details["bytes"] = file_size_bytes(input_path);
  result.details["encrypted"] = document.encrypted;
  result.details["pages"] = pages.size();
  if (!pages.empty()) {
    QPDFPageObjectHelper page(pages.front());
    QPDFObjectHandle box = page.getMediaBox();
    if (!box.isRectangle()) {
      throw std::runtime_error("First page of " + path_text(input_path) +
                               " has no valid media box");
    }
    const QPDFObjectHandle::Rectangle rect = box.getArrayAsRectangle();
    result.details["firstPageSize"] =
        Json::array({std::fabs(rect.urx - rect.llx), std::fabs(rect.ury - rect.lly)});
  }
  return result;
}

}  // namespace vx
