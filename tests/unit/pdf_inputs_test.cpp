/*
 * Covers the checks on input and output paths and the details pdf_info reports, using files made
 * in a fresh temporary directory for each test. Path refusals are compared word for word through
 * refusal_of, so changing a message breaks these tests. The pdf_info tests write a small PDF, read
 * it back and compare the details, down to which keys are absent. Encryption counts as a result to
 * report, while damaged or unreadable files must throw.
 */
#include "tools/pdf_inputs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/paths.h"
#include "tests/support/raw_pdf.h"
#include "tests/support/test_support.h"

namespace vx {
namespace {

using test::FixtureOptions;
using test::FixturePage;
using test::TempDir;

TEST(EnsurePdf, ExtensionBeforeExistence) {
  TempDir dir;
  std::ofstream(dir / "report.PDF") << "x";
  std::ofstream(dir / "notes.txt") << "x";
  std::ofstream(dir / ".pdf") << "x";
  std::ofstream(dir / "report.pdf.bak") << "x";
  std::ofstream(dir / "report") << "x";
  // The file holds just "x", so passing shows that ensure_pdf looks at the name and at existence,
  // not at the content.
  EXPECT_EQ(vx::test::refusal_of([&] { ensure_pdf(dir / "report.PDF"); }), "(no refusal)");
  // A directory with the right extension passes too; pdf_info is where it fails, as the last test
  // shows.
  fs::create_directory(dir / "folder.pdf");
  EXPECT_EQ(vx::test::refusal_of([&] { ensure_pdf(dir / "folder.pdf"); }), "(no refusal)");
  // "missing.txt" proves the order: it does not exist, yet the refusal is about its extension.
  for (const char* name : {"notes.txt", ".pdf", "report.pdf.bak", "report", "missing.txt"}) {
    EXPECT_EQ(vx::test::refusal_of([&] { ensure_pdf(dir / name); }), "Input file must be a PDF")
        << name;
  }
  // The message shows the path as path_text writes it, with "//" and "/./" collapsed.
  EXPECT_EQ(vx::test::refusal_of([] { ensure_pdf("/tmp//nonexistent-vorlix/./x.pdf"); }),
            "Input file not found: /tmp/nonexistent-vorlix/x.pdf");
  // The link itself exists but its target was never created, so the existence check has to follow
  // links.
  fs::create_symlink(dir / "gone.pdf", dir / "dangling.pdf");
  EXPECT_EQ(vx::test::refusal_of([&] { ensure_pdf(dir / "dangling.pdf"); }),
            "Input file not found: " + path_text(dir / "dangling.pdf"));
}

TEST(EnsureOutputParent, CreatesMissingFoldersOnly) {
  TempDir dir;
  ensure_output_parent(dir / "out/sub/result.pdf");
  EXPECT_TRUE(fs::is_directory(dir / "out/sub"));
  EXPECT_FALSE(fs::exists(dir / "out/sub/result.pdf"));
  ensure_output_parent(dir / "out/sub/result.pdf");  // existing folder: fine
  // A bare name has an empty parent path, so there is no folder to create and the call must not
  // throw.
  ensure_output_parent("bare.pdf");
  // A regular file stands where a folder is needed, and the filesystem error comes through
  // unchanged.
  std::ofstream(dir / "file") << "x";
  EXPECT_THROW(ensure_output_parent(dir / "file/sub/x.pdf"), fs::filesystem_error);
}

Json info_details(const fs::path& path) { return pdf_info(path).details; }

TEST(PdfInfo, ReportsSizeEncryptionPagesAndFirstPageSize) {
  TempDir dir;
  test::write_numbered_pdf(dir / "letter.pdf", 3);
  const ToolResult letter = pdf_info(dir / "letter.pdf");
  EXPECT_EQ(letter.output, path_text(dir / "letter.pdf"));
  EXPECT_EQ(letter.message, "Read local PDF file information.");
  // Comparing the whole line fixes the key order and number format too: pages is an integer, while
  // sizes are reals and keep ".0".
  EXPECT_EQ(to_json_line(letter.details),
            "{\"file\": \"" + path_text(dir / "letter.pdf") +
                "\", \"bytes\": " + std::to_string(fs::file_size(dir / "letter.pdf")) +
                ", \"encrypted\": false, \"pages\": 3, \"firstPageSize\": [612.0, 792.0]}");

  // The size is the box's extent, not its upper corner: 622 - 10 = 612 and 812 - 20 = 792.
  FixturePage offset = test::text_page("offset");
  offset.media_box = std::array<double, 4>{10, 20, 622, 812};
  test::write_pdf(dir / "offset.pdf", {offset});
  EXPECT_EQ(to_json_line(info_details(dir / "offset.pdf")["firstPageSize"]), "[612.0, 792.0]");

  // /Rotate does not swap the sides: a page turned by 90 still reports 842 by 595.
  FixturePage rotated = test::text_page("landscape");
  rotated.media_box = std::array<double, 4>{0, 0, 842, 595};
  rotated.rotate = 90;
  test::write_pdf(dir / "rotated.pdf", {rotated});
  EXPECT_EQ(to_json_line(info_details(dir / "rotated.pdf")["firstPageSize"]), "[842.0, 595.0]");

  FixtureOptions inherited;
  inherited.inherited_media_box = std::array<double, 4>{0, 0, 595.276, 841.89};
  test::write_numbered_pdf(dir / "inherited.pdf", 2, inherited);
  EXPECT_EQ(to_json_line(info_details(dir / "inherited.pdf")["firstPageSize"]),
            "[595.276, 841.89]");

  // Without pages the size key is left out rather than set to null, so callers must test for it.
  test::write_pdf(dir / "empty.pdf", {});
  const Json empty = info_details(dir / "empty.pdf");
  EXPECT_EQ(empty["pages"], 0);
  EXPECT_FALSE(empty.contains("firstPageSize"));
}

TEST(PdfInfo, EncryptedDocumentsAreReportedNotRefused) {
  TempDir dir;
  // Even an empty user password, which lets readers open the file without asking, gives 0 pages
  // here although 2 were written. With encrypted true, 0 therefore means not counted.
  for (const std::string& user_password : {std::string(), std::string("secret")}) {
    FixtureOptions options;
    options.encrypt = true;
    options.user_password = user_password;
    const fs::path path = dir / ("enc-" + std::to_string(user_password.size()) + ".pdf");
    test::write_numbered_pdf(path, 2, options);
    const Json details = info_details(path);
    EXPECT_EQ(details["encrypted"], true) << user_password;
    EXPECT_EQ(details["pages"], 0) << user_password;
    EXPECT_FALSE(details.contains("firstPageSize")) << user_password;
  }
}

// Security handlers qpdf cannot use: the document is still encrypted.
TEST(PdfInfo, UnsupportedSecurityHandlersAreReportedAsEncrypted) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> handlers = {
      {"certificate",
       "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 4 /R 4 /Length 128 "
       "/Recipients [<308201>] /CF << /DefaultCryptFilter << /CFM /AESV2 /Recipients [<308201>] "
       ">> >> /StmF /DefaultCryptFilter /StrF /DefaultCryptFilter >>"},
      {"vendor", "<< /Filter /VendorSecurity /V 2 /R 3 /Length 128 >>"},
      {"revision", "<< /Filter /Standard /V 7 /R 9 /O <00> /U <00> /P -4 >>"},
  };
  for (const auto& [name, dictionary] : handlers) {
    const fs::path path = dir / (name + ".pdf");
    test::write_pdf_encrypted_with(path, dictionary);
    const Json details = info_details(path);
    EXPECT_EQ(details["encrypted"], true) << name;
    EXPECT_EQ(details["pages"], 0) << name;
    EXPECT_FALSE(details.contains("firstPageSize")) << name;
  }
  // An /Encrypt entry that is no dictionary at all is damage, not encryption.
  test::write_pdf_encrypted_with(dir / "damaged.pdf", "(not a dictionary)");
  EXPECT_THROW(pdf_info(dir / "damaged.pdf"), std::exception);
}

TEST(PdfInfo, UnreadableFilesFailWithTheLibrarysWords) {
  TempDir dir;
  std::ofstream(dir / "junk.pdf") << "this is not a PDF";
  EXPECT_THROW(pdf_info(dir / "junk.pdf"), std::exception);
  // EXPECT_THROW cannot exclude a type, so the call is repeated: a ConversionError fails the test,
  // another std::exception passes.
  try {
    pdf_info(dir / "junk.pdf");
  } catch (const ConversionError&) {
    ADD_FAILURE() << "an unreadable file is not a refusal";
  } catch (const std::exception&) {
  }
  fs::create_directory(dir / "folder.pdf");
  EXPECT_THROW(pdf_info(dir / "folder.pdf"), std::exception);
}

}  // namespace
}  // namespace vx
