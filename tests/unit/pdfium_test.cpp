/*
 * Opens small PDFs through the PDFium wrapper and checks page counts, page width and the error
 * codes for a missing password and a missing file. Fixtures are written first, then the lock is
 * held for all the PDFium calls.
 */
#include "base/pdfium.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace vx::pdfium {
namespace {

TEST(Pdfium, OpensDocumentsAndReportsPasswordsByCode) {
  test::TempDir dir;
  test::write_numbered_pdf(dir / "two.pdf", 2);
  test::FixtureOptions locked;
  locked.encrypt = true;
  locked.user_password = "secret";
  test::write_numbered_pdf(dir / "locked.pdf", 1, locked);
  test::FixtureOptions open_encrypted;
  open_encrypted.encrypt = true;
  test::write_numbered_pdf(dir / "open.pdf", 3, open_encrypted);

  // Declared before the documents and pages, so it is released after they are destroyed.
  auto guard = lock();
  {
    ScopedDocument document = open_document(dir / "two.pdf");
    EXPECT_EQ(api().FPDF_GetPageCount(document.get()), 2);
    // Page indexes start at 0: 1 is the second of two pages, and 2 is past the end.
    ScopedPage page = load_page(document.get(), 1);
    EXPECT_FLOAT_EQ(api().FPDF_GetPageWidthF(page.get()), 612.0f);
    EXPECT_THROW(load_page(document.get(), 2), PdfiumError);
  }
  // An empty user password opens without one.
  EXPECT_EQ(api().FPDF_GetPageCount(open_document(dir / "open.pdf").get()), 3);
  try {
    open_document(dir / "locked.pdf");
    ADD_FAILURE() << "opened without the password";
  } catch (const PdfiumError& error) {
    EXPECT_EQ(error.code(), ERR_PASSWORD);
    EXPECT_NE(std::string(error.what()).find("password"), std::string::npos) << error.what();
  }
  // The temporary document lives until the full expression ends, so get() stays valid during the
  // count.
  EXPECT_EQ(api().FPDF_GetPageCount(open_document(dir / "locked.pdf", "secret").get()), 1);
  try {
    open_document(dir / "missing.pdf");
    ADD_FAILURE() << "opened a missing file";
  } catch (const PdfiumError& error) {
    EXPECT_EQ(error.code(), ERR_FILE);
  }
}

}  // namespace
}  // namespace vx::pdfium
