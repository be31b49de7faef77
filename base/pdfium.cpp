/*
 * Loads libpdfium.so on first use, keeps its functions in one process-wide table and wraps
 * document and page handles so that they close themselves. open_library finds the file, load_api
 * resolves the functions and initialises the library, and api() hands the table to the loaders and
 * deleters below. None of these takes the mutex itself: callers hold lock() across each call and
 * until the handles are destroyed.
 */
#include "base/pdfium.h"

#include <vector>

#include "base/paths.h"
#include "base/platform.h"

namespace vx::pdfium {

namespace {

// Built on the first call, so it is ready even for code that runs during static initialisation. It
// is recursive, so a thread that already holds it can call lock() again without deadlock.
std::recursive_mutex& mutex() {
  static std::recursive_mutex instance;
  return instance;
}

SharedLibrary open_library() {
  // PDFium exports its own FreeType and operator new; binding its symbols to
  // itself first keeps a FreeType elsewhere in the process from changing its
  // output. The sanitizer build does without (no other FreeType is loaded
  // there).
  std::vector<std::filesystem::path> candidates;
  // With an empty folder the candidate would be the bare name libpdfium.so, which path_exists
  // looks up in the current directory but the loader in its library search path.
  if (const auto dir = executable_dir(); !dir.empty()) candidates.push_back(dir / "libpdfium.so");
  candidates.emplace_back(std::filesystem::path(VORLIX_PDFIUM_DIR) / "libpdfium.so");
  std::string errors;
  for (const auto& candidate : candidates) {
    if (!path_exists(candidate)) continue;
    try {
      return SharedLibrary::load(candidate, SharedLibrary::Binding::OwnSymbolsFirst);
    } catch (const std::runtime_error& failure) {
      errors += std::string("; ") + failure.what();
    }
  }
  throw std::runtime_error("Cannot load the PDF renderer libpdfium.so" + errors);
}

Api load_api() {
  const SharedLibrary handle = open_library();
  Api loaded;
#define VX_PDFIUM_RESOLVE(name, ret, params)                            \
  loaded.name = reinterpret_cast<ret(*) params>(handle.symbol(#name));  \
  if (loaded.name == nullptr) {                                         \
    throw std::runtime_error("libpdfium.so lacks the function " #name); \
  }
  // Every function is resolved before FPDF_InitLibrary runs, so a library that lacks one is
  // refused before it is initialised.
  VX_PDFIUM_FUNCTIONS(VX_PDFIUM_RESOLVE)
#undef VX_PDFIUM_RESOLVE
  loaded.FPDF_InitLibrary();
  return loaded;
}

}  // namespace

std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex()); }

const Api& api() {
  // A failed load throws out of the initialiser and is tried again next time.
  static const Api loaded = load_api();
  return loaded;
}

std::string error_text(unsigned long code) {
  switch (code) {
    case ERR_SUCCESS:
      return "Success";
    case ERR_FILE:
      return "File not found or could not be opened";
    case ERR_FORMAT:
      return "File not in PDF format or corrupted";
    case ERR_PASSWORD:
      return "Incorrect password error";
    case ERR_SECURITY:
      return "Unsupported security scheme error";
    case ERR_PAGE:
      return "Page not found or content error";
    default:
      return "Unknown error";
  }
}

void DocumentCloser::operator()(FPDF_DOCUMENT document) const {
  api().FPDF_CloseDocument(document);
}
void PageCloser::operator()(FPDF_PAGE page) const { api().FPDF_ClosePage(page); }
void TextPageCloser::operator()(FPDF_TEXTPAGE text_page) const {
  api().FPDFText_ClosePage(text_page);
}
void BitmapDestroyer::operator()(FPDF_BITMAP bitmap) const { api().FPDFBitmap_Destroy(bitmap); }
void PageObjectDestroyer::operator()(FPDF_PAGEOBJECT object) const {
  api().FPDFPageObj_Destroy(object);
}

ScopedDocument open_document(const std::filesystem::path& path, const char* password) {
  const Api& pdf = api();
  ScopedDocument document(pdf.FPDF_LoadDocument(path.c_str(), password));
  if (!document) {
    // Read straight after the failed load, since a later PDFium call may replace the code.
    const unsigned long code = pdf.FPDF_GetLastError();
    throw PdfiumError(
        "Failed to load document " + path_text(path) + " (PDFium: " + error_text(code) + ")", code);
  }
  return document;
}

ScopedPage load_page(FPDF_DOCUMENT document, int index) {
  const Api& pdf = api();
  ScopedPage page(pdf.FPDF_LoadPage(document, index));
  if (!page) {
    // The message counts pages from one, so index 0 is reported as page 1. The code is ERR_PAGE
    // whatever the cause, as FPDF_GetLastError is not asked.
    throw PdfiumError("Failed to load page " + std::to_string(index + 1) +
                          " (PDFium: " + error_text(ERR_PAGE) + ")",
                      ERR_PAGE);
  }
  return page;
}

}  // namespace vx::pdfium
