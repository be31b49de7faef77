/*
 * Gives tests a private folder, a way to run the engine, and small PDFs to write and read back.
 * Fixture pages are assembled object by object with qpdf, so a test decides whether an attribute
 * sits on the page or on the tree root. Reading back is a plain scan for parentheses that matches
 * the simple text the fixtures draw. Failures of set-up throw, while an absent corpus gives an
 * empty path that callers have to check.
 */
#include "tests/support/test_support.h"

#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include <unistd.h>

#include <gtest/gtest.h>

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "base/files.h"
#include "pdf_excel_local/convert.h"

namespace vx::test {

TempDir::TempDir() {
  // Shared by all instances in the process, and atomic so that two threads never get the same
  // number.
  static std::atomic<int> counter{0};
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        base / ("vorlix-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
                "-" + std::to_string(random() % 1000000));
    // Returns false when the name already exists, which leads to another attempt with a new
    // number; other errors throw at once. A folder left by another run is therefore never adopted.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code error;
  // A test may have taken write permission from the folder, and then its entries could not be
  // deleted. Only the top folder gets its bits back. The error_code overloads keep the destructor
  // from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path_, error);
}

fs::path engine_path() { return VORLIX_ENGINE_PATH; }

ProcessResult run_engine(const std::vector<std::string>& args, const std::string& input) {
  // The executable comes first, as the program's own name in argv; the caller passes only what
  // follows it.
  std::vector<std::string> argv{engine_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, input);
}

fs::path corpus_dir() {
  const fs::path dir = fs::path(VORLIX_CORPUS_DIR);
  std::error_code error;
  if (fs::is_directory(dir, error)) return dir;
  // Outside CI the tests that need the corpus skip; in CI its absence fails
  // them, so that a run cannot pass by testing less.
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") {
    // ADD_FAILURE records the failure without ending the test, so the caller still receives the
    // empty path.
    ADD_FAILURE() << "the shared corpus is required in CI: " << dir;
  }
  return {};
}

namespace {

QPDFObjectHandle rectangle(const std::array<double, 4>& box) {
  return QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(box[0], box[1], box[2], box[3]));
}

QPDFObjectHandle font_resources() {
  return QPDFObjectHandle::parse(
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
      " /F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"
      " /F3 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >>");
}

}  // namespace

void write_pdf(const fs::path& path, const std::vector<FixturePage>& pages,
               const FixtureOptions& options) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle root_pages = pdf.getRoot().getKey("/Pages");
  if (options.inherited_media_box) {
    root_pages.replaceKey("/MediaBox", rectangle(*options.inherited_media_box));
  }
  if (options.inherited_rotate) {
    root_pages.replaceKey("/Rotate", QPDFObjectHandle::newInteger(*options.inherited_rotate));
  }
  // The fonts go either on the root or on each page, never on both, so a test of inheritance
  // cannot pass by finding a copy on the page.
  if (options.inherited_resources) root_pages.replaceKey("/Resources", font_resources());
  QPDFObjectHandle kids = QPDFObjectHandle::newArray();
  for (const FixturePage& fixture : pages) {
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
    page.replaceKey("/Parent", root_pages);
    // A FixturePage has a Letter box by default, which would hide the inherited one; the page's
    // own box is therefore left out whenever the root has one.
    if (fixture.media_box && !options.inherited_media_box) {
      page.replaceKey("/MediaBox", rectangle(*fixture.media_box));
    }
    // Unlike the box, a page's own rotation is written even when the root has one, and then
    // overrides it for that page.
    if (fixture.rotate) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(*fixture.rotate));
    if (!options.inherited_resources) page.replaceKey("/Resources", font_resources());
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, fixture.content));
    kids.appendItem(page);
  }
  root_pages.replaceKey("/Kids", kids);
  root_pages.replaceKey("/Count",
                        QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
  if (options.with_outline_and_info) {
    QPDFObjectHandle outlines =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 0 >>"));
    pdf.getRoot().replaceKey("/Outlines", outlines);
    pdf.getRoot().replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [0 << /S /r >>] >>"));
    pdf.getTrailer().replaceKey(
        "/Info", pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Fixture title) >>")));
  }
  QPDFWriter writer(pdf, path.c_str());
  // A constant /ID keeps one changing value out of the output.
  writer.setStaticID(true);
  if (options.encrypt) {
    // The six flags grant every permission and printing is full, so only the passwords restrict
    // access; the last flag encrypts the metadata as well.
    writer.setR6EncryptionParameters(options.user_password.c_str(), options.owner_password.c_str(),
                                     true, true, true, true, true, true, qpdf_r3p_full, true);
  }
  writer.write();
}

FixturePage text_page(const std::string& label) {
  FixturePage page;
  page.content = "BT /F1 24 Tf 72 700 Td (" + label + ") Tj ET\n";
  return page;
}

void write_numbered_pdf(const fs::path& path, int count, const FixtureOptions& options) {
  std::vector<FixturePage> pages;
  for (int i = 1; i <= count; ++i) pages.push_back(text_page("Page " + std::to_string(i)));
  write_pdf(path, pages, options);
}

std::vector<std::string> page_texts(const fs::path& path) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processFile(path.c_str());
  std::vector<std::string> texts;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    std::string content;
    Pl_String sink("content", nullptr, content);
    // The sink has no next pipeline: it only appends to `content`, which then holds the decoded
    // page content, even if that is split over several streams.
    page.pipeContents(&sink);
    // The fixtures draw plain strings without escapes: "(text) Tj".
    std::string text;
    // For "(Page 1) Tj" this takes "Page 1"; several strings on a page are joined by one space.
    // Setting open to the closing parenthesis makes the next search start after it. An escaped or
    // nested parenthesis would end a string early.
    for (std::size_t open = content.find('('); open != std::string::npos;
         open = content.find('(', open + 1)) {
      const std::size_t close = content.find(')', open);
      if (close == std::string::npos) break;
      if (!text.empty()) text += ' ';
      text += content.substr(open + 1, close - open - 1);
      open = close;
    }
    texts.push_back(text);
  }
  return texts;
}

std::string slurp(const fs::path& path) { return read_file(path); }

std::string refusal_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const pdf_excel_local::ConversionError& error) {
    return error.what();
  }
  // A fixed text instead of an empty one, so that a comparison with an expected message shows
  // plainly that nothing was refused.
  return "(no refusal)";
}

}  // namespace vx::test
