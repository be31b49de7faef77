// The page editing tools called directly: pages written and their order,
// what each copied page carries, refusals and their order, and the files
// left behind.
#include "tools/page_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <zlib.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "tests/support/pdf_checks.h"
#include "tests/support/raw_pdf.h"
#include "tests/support/test_support.h"

namespace vx::test {
namespace {

std::vector<std::string> texts_of(const fs::path& path) {
  std::vector<std::string> texts;
  for (const PageFacts& page : page_facts(path)) texts.push_back(page.text);
  return texts;
}

std::vector<std::string> numbered(std::initializer_list<int> numbers,
                                  const std::string& prefix = "Page ") {
  std::vector<std::string> texts;
  for (const int n : numbers) texts.push_back(prefix + std::to_string(n));
  return texts;
}

// A fixture whose pages are labelled "{prefix}{n}".
void write_labelled(const fs::path& path, int count, const std::string& prefix) {
  std::vector<FixturePage> pages;
  for (int i = 1; i <= count; ++i) pages.push_back(text_page(prefix + std::to_string(i)));
  write_pdf(path, pages);
}

// Runs `call` and returns the ConversionError message it raises ("" when it
// returns normally).
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const ConversionError& error) {
    return error.what();
  }
  return "";
}

// Expects `call` to fail with an error that is not a refusal and names `file`.
void expect_library_failure(const std::function<void()>& call, const std::string& file) {
  try {
    call();
    ADD_FAILURE() << "no failure";
  } catch (const ConversionError& error) {
    ADD_FAILURE() << "refused: " << error.what();
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
  }
}

// Each tool called the same way: one input, one output, a page selection.
struct Tool {
  std::string name;
  std::function<ToolResult(const fs::path&, const fs::path&, const std::optional<std::string>&)>
      run;
  std::string encrypted_message;  // for merge, followed by the path
};

std::vector<Tool> every_tool() {
  return {
      {"merge",
       [](const fs::path& in, const fs::path& out, const std::optional<std::string>&) {
         return merge_pdfs({in, in}, out);
       },
       "Encrypted PDF requires a password before merging: "},
      {"extract", select_pages, "Encrypted PDF requires a password before page extraction"},
      {"delete",
       [](const fs::path& in, const fs::path& out, const std::optional<std::string>& pages) {
         return delete_pages(in, out, pages ? pages : std::optional<std::string>("1"));
       },
       "Encrypted PDF requires a password before deleting pages"},
      {"rotate",
       [](const fs::path& in, const fs::path& out, const std::optional<std::string>& pages) {
         return rotate_pages(in, out, pages, 90);
       },
       "Encrypted PDF requires a password before rotating pages"},
      {"compress",
       [](const fs::path& in, const fs::path& out, const std::optional<std::string>&) {
         return compress_pdf(in, out);
       },
       "Encrypted PDF requires a password before compression"},
  };
}

TEST(MergePdfs, WritesEveryPageOfEachInputInOrder) {
  TempDir dir;
  write_labelled(dir / "a.pdf", 3, "A");
  write_labelled(dir / "b.pdf", 2, "B");
  const ToolResult result =
      merge_pdfs({dir / "a.pdf", dir / "b.pdf", dir / "a.pdf"}, dir / "out.pdf");
  EXPECT_EQ(result.output, (dir / "out.pdf").string());
  EXPECT_EQ(result.message, "Merged 3 PDFs into 8 pages.");
  EXPECT_EQ(result.details, Json({{"files", 3}, {"pages", 8}}));
  EXPECT_EQ(texts_of(dir / "out.pdf"),
            (std::vector<std::string>{"A1", "A2", "A3", "B1", "B2", "A1", "A2", "A3"}));
  EXPECT_TRUE(reads_cleanly(dir / "out.pdf"));
}

TEST(MergePdfs, FileNamedTwiceGivesSeparateCopies) {
  TempDir dir;
  write_numbered_pdf(dir / "a.pdf", 3);
  const ToolResult result = merge_pdfs({dir / "a.pdf", dir / "a.pdf"}, dir / "out.pdf");
  EXPECT_EQ(result.details, Json({{"files", 2}, {"pages", 6}}));
  QPDF pdf;
  pdf.processFile((dir / "out.pdf").c_str());
  std::set<QPDFObjGen> pages;
  std::set<QPDFObjGen> contents;
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    pages.insert(page.getObjGen());
    contents.insert(page.getKey("/Contents").getObjGen());
  }
  EXPECT_EQ(pages.size(), 6U);
  EXPECT_EQ(contents.size(), 6U);
}

TEST(MergePdfs, DocumentsWithoutPagesGiveAnEmptyDocument) {
  TempDir dir;
  write_pdf(dir / "empty.pdf", {});
  const ToolResult result = merge_pdfs({dir / "empty.pdf", dir / "empty.pdf"}, dir / "out.pdf");
  EXPECT_EQ(result.message, "Merged 2 PDFs into 0 pages.");
  EXPECT_EQ(result.details, Json({{"files", 2}, {"pages", 0}}));
  EXPECT_TRUE(page_facts(dir / "out.pdf").empty());
}

TEST(MergePdfs, RefusalsInOrderAndNothingWritten) {
  TempDir dir;
  write_numbered_pdf(dir / "a.pdf", 2);
  FixtureOptions locked;
  locked.encrypt = true;
  write_numbered_pdf(dir / "locked.pdf", 1, locked);
  std::ofstream(dir / "junk.pdf") << "junk";
  const fs::path out = dir / "new" / "out.pdf";
  struct Case {
    std::vector<fs::path> inputs;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{dir / "missing.pdf"}, "Merge requires at least two PDF files"},
      {{}, "Merge requires at least two PDF files"},
      {{dir / "a.pdf", dir / "b.txt"}, "Input file must be a PDF"},
      {{dir / "a.pdf", dir / "b.pdf"}, "Input file not found: " + (dir / "b.pdf").string()},
      {{dir / "a.pdf", dir / "locked.pdf", dir / "missing.pdf"},
       "Encrypted PDF requires a password before merging: " + (dir / "locked.pdf").string()},
      // The first failing input decides; the inputs after it are not looked at.
      {{dir / "missing.pdf", dir / "locked.pdf"},
       "Input file not found: " + (dir / "missing.pdf").string()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal([&] { merge_pdfs(c.inputs, out); }), c.message);
  }
  expect_library_failure([&] { merge_pdfs({dir / "a.pdf", dir / "junk.pdf"}, out); }, "junk.pdf");
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(SelectPages, WritesSelectedPagesInAscendingOrder) {
  TempDir dir;
  write_numbered_pdf(dir / "five.pdf", 5);
  struct Case {
    std::optional<std::string> selection;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"3,1,3", numbered({1, 3})},
      {"", numbered({1, 2, 3, 4, 5})},
      {"4-99", numbered({4, 5})},
  };
  for (const Case& c : cases) {
    const ToolResult result = select_pages(dir / "five.pdf", dir / "out.pdf", c.selection);
    EXPECT_EQ(result.message, "Saved " + std::to_string(c.texts.size()) + " selected page(s).");
    EXPECT_EQ(result.details, Json({{"pages", c.texts.size()}}));
    EXPECT_EQ(texts_of(dir / "out.pdf"), c.texts) << *c.selection;
  }
}

TEST(SelectPages, LeavesOutWhatNoWrittenPageUses) {
  TempDir dir;
  write_numbered_pdf(dir / "three.pdf", 3);
  select_pages(dir / "three.pdf", dir / "out.pdf", "2");
  EXPECT_TRUE(file_mentions(dir / "out.pdf", "Page 2"));
  EXPECT_FALSE(file_mentions(dir / "out.pdf", "Page 1"));
  EXPECT_FALSE(file_mentions(dir / "out.pdf", "Page 3"));
}

TEST(SelectPages, DocumentWithoutPages) {
  TempDir dir;
  write_pdf(dir / "empty.pdf", {});
  EXPECT_EQ(select_pages(dir / "empty.pdf", dir / "out.pdf", "").details, Json({{"pages", 0}}));
  EXPECT_TRUE(page_facts(dir / "out.pdf").empty());
  EXPECT_EQ(refusal([&] { select_pages(dir / "empty.pdf", dir / "x.pdf", "1"); }),
            "No valid pages selected");
}

TEST(DeletePages, KeepsTheOtherPagesInOrder) {
  TempDir dir;
  write_numbered_pdf(dir / "five.pdf", 5);
  struct Case {
    std::string selection;
    std::size_t deleted;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"2-3", 2, numbered({1, 4, 5})},
      {"4,9", 1, numbered({1, 2, 3, 5})},
      {"5,1", 2, numbered({2, 3, 4})},
  };
  for (const Case& c : cases) {
    const ToolResult result = delete_pages(dir / "five.pdf", dir / "out.pdf", c.selection);
    EXPECT_EQ(result.message, "Deleted " + std::to_string(c.deleted) + " page(s), kept " +
                                  std::to_string(c.texts.size()) + ".");
    EXPECT_EQ(result.details, Json({{"deleted", c.deleted}, {"pages", c.texts.size()}}));
    EXPECT_EQ(texts_of(dir / "out.pdf"), c.texts) << c.selection;
  }
  EXPECT_FALSE(file_mentions(dir / "out.pdf", "Page 1"));
}

TEST(DeletePages, RefusesToRemoveEveryPage) {
  TempDir dir;
  write_numbered_pdf(dir / "five.pdf", 5);
  write_pdf(dir / "empty.pdf", {});
  const fs::path out = dir / "new" / "sub" / "out.pdf";
  for (const auto& [input, selection] : std::vector<std::pair<fs::path, std::string>>{
           {dir / "five.pdf", "1-5"}, {dir / "five.pdf", ""}, {dir / "empty.pdf", ""}}) {
    EXPECT_EQ(refusal([&] { delete_pages(input, out, selection); }),
              "Delete would remove every page")
        << selection;
  }
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(RotatePages, AddsToThePresentRotation) {
  TempDir dir;
  std::vector<FixturePage> pages;
  for (const std::optional<int> rotate :
       {std::optional<int>(), std::optional<int>(90), std::optional<int>(270),
        std::optional<int>(-90), std::optional<int>(450), std::optional<int>(45)}) {
    FixturePage page = text_page("P");
    page.rotate = rotate;
    pages.push_back(page);
  }
  write_pdf(dir / "in.pdf", pages);
  struct Case {
    std::int64_t degrees;
    std::vector<long long> expected;  // none, 90, 270, -90, 450, 45 (shown as 0)
  };
  const std::vector<Case> cases = {
      {90, {90, 180, 0, 0, 180, 90}},
      {180, {180, 270, 90, 90, 270, 180}},
      {270, {270, 0, 180, 180, 0, 270}},
  };
  for (const Case& c : cases) {
    const ToolResult result =
        rotate_pages(dir / "in.pdf", dir / "out.pdf", std::nullopt, c.degrees);
    EXPECT_EQ(result.message, "Rotated 6 page(s).");
    EXPECT_EQ(result.details, Json({{"rotated", 6}, {"degrees", c.degrees}}));
    std::vector<long long> rotations;
    for (const PageFacts& page : page_facts(dir / "out.pdf"))
      rotations.push_back(page.rotate.value_or(-1));
    EXPECT_EQ(rotations, c.expected) << c.degrees;
  }
}

TEST(RotatePages, TurnsOnlyTheSelectedPages) {
  TempDir dir;
  FixtureOptions options;
  options.inherited_rotate = 270;
  write_numbered_pdf(dir / "four.pdf", 4, options);
  const ToolResult result = rotate_pages(dir / "four.pdf", dir / "out.pdf", "2,4,7", 180);
  EXPECT_EQ(result.message, "Rotated 2 page(s).");
  EXPECT_EQ(result.details, Json({{"rotated", 2}, {"degrees", 180}}));
  const std::vector<PageFacts> pages = page_facts(dir / "out.pdf");
  ASSERT_EQ(pages.size(), 4U);
  const std::vector<long long> expected = {270, 90, 270, 90};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].rotate, expected[i]) << i;
    EXPECT_EQ(pages[i].text, "Page " + std::to_string(i + 1));
  }
}

TEST(RotatePages, AngleIsCheckedFirst) {
  TempDir dir;
  for (const std::int64_t degrees : {45, 0, 360, -90, 450}) {
    EXPECT_EQ(refusal([&] { rotate_pages(dir / "missing.txt", dir / "out.pdf", "x", degrees); }),
              "Rotation must be 90, 180, or 270 degrees");
  }
}

TEST(PageTools, PagesCarryWhatTheyInherit) {
  TempDir dir;
  FixtureOptions options;
  options.inherited_media_box = std::array<double, 4>{0, 0, 842, 595};
  options.inherited_rotate = 90;
  options.inherited_resources = true;
  write_numbered_pdf(dir / "in.pdf", 3, options);
  for (const Tool& tool : every_tool()) {
    tool.run(dir / "in.pdf", dir / "out.pdf", "2");
    for (const PageFacts& page : page_facts(dir / "out.pdf")) {
      EXPECT_EQ(page.media_box, (std::array<double, 4>{0, 0, 842, 595})) << tool.name;
      const bool turned = tool.name == "rotate" && page.text == "Page 2";
      EXPECT_EQ(page.rotate, turned ? 180 : 90) << tool.name << " " << page.text;
      EXPECT_TRUE(page.has_resources) << tool.name;
      EXPECT_FALSE(page.text.empty()) << tool.name;
    }
    EXPECT_TRUE(reads_cleanly(dir / "out.pdf")) << tool.name;
  }
}

TEST(PageTools, MediaBoxesKeptPerPage) {
  TempDir dir;
  const std::vector<std::string> labels = {"Letter", "A4", "Offset"};
  std::vector<FixturePage> pages = {text_page(labels[0]), text_page(labels[1]),
                                    text_page(labels[2])};
  pages[1].media_box = std::array<double, 4>{0, 0, 595.276, 841.89};
  pages[2].media_box = std::array<double, 4>{10, 20, 622, 812};
  write_pdf(dir / "in.pdf", pages);
  merge_pdfs({dir / "in.pdf", dir / "in.pdf"}, dir / "out.pdf");
  const std::vector<PageFacts> facts = page_facts(dir / "out.pdf");
  ASSERT_EQ(facts.size(), 6U);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    EXPECT_EQ(facts[i].media_box, pages[i % 3].media_box) << i;
    EXPECT_EQ(facts[i].text, labels[i % 3]) << i;
  }
}

TEST(PageTools, NothingAtDocumentLevelIsCopied) {
  TempDir dir;
  FixtureOptions options;
  options.with_outline_and_info = true;
  write_numbered_pdf(dir / "in.pdf", 3, options);
  for (const Tool& tool : every_tool()) {
    tool.run(dir / "in.pdf", dir / "out.pdf", std::nullopt);
    EXPECT_EQ(catalog_keys(dir / "out.pdf"), (std::vector<std::string>{"/Pages", "/Type"}))
        << tool.name;
    const std::vector<std::string> trailer = trailer_keys(dir / "out.pdf");
    EXPECT_EQ(std::count(trailer.begin(), trailer.end(), "/Info"), 0) << tool.name;
    EXPECT_FALSE(file_mentions(dir / "out.pdf", "Fixture title")) << tool.name;
    EXPECT_FALSE(file_mentions(dir / "out.pdf", "/Outlines")) << tool.name;
  }
}

// Three pages; page 1 links to page 3.
void write_linked(const fs::path& path) {
  write_numbered_pdf(path, 3);
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  QPDFObjectHandle link = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] /Border [0 0 0] >>"));
  QPDFObjectHandle destination = QPDFObjectHandle::newArray();
  destination.appendItem(pages[2]);
  destination.appendItem(QPDFObjectHandle::newName("/Fit"));
  link.replaceKey("/Dest", destination);
  link.replaceKey("/P", pages[0]);
  pages[0].replaceKey("/Annots", QPDFObjectHandle::newArray({link}));
  const std::string temporary = path.string() + ".tmp";
  QPDFWriter writer(pdf, temporary.c_str());
  writer.write();
  fs::rename(temporary, path);
}

TEST(PageTools, LinksBetweenCopiedPagesStayLinked) {
  TempDir dir;
  write_linked(dir / "in.pdf");
  select_pages(dir / "in.pdf", dir / "out.pdf", "1,3");
  QPDF pdf;
  pdf.processFile((dir / "out.pdf").c_str());
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  ASSERT_EQ(pages.size(), 2U);
  QPDFObjectHandle link = pages[0].getKey("/Annots").getArrayItem(0);
  EXPECT_EQ(link.getKey("/Dest").getArrayItem(0).getObjGen(), pages[1].getObjGen());
  EXPECT_EQ(link.getKey("/P").getObjGen(), pages[0].getObjGen());

  // A link to a page that is not written points nowhere and drags nothing in.
  select_pages(dir / "in.pdf", dir / "one.pdf", "1");
  EXPECT_EQ(page_facts(dir / "one.pdf").at(0).annotations, 1U);
  EXPECT_FALSE(file_mentions(dir / "one.pdf", "Page 3"));
  EXPECT_TRUE(reads_cleanly(dir / "one.pdf"));
}

TEST(PageTools, EncryptedInputsAreRefused) {
  TempDir dir;
  FixtureOptions empty_password;
  empty_password.encrypt = true;
  FixtureOptions user_password = empty_password;
  user_password.user_password = "secret";
  write_numbered_pdf(dir / "open.pdf", 2, empty_password);
  write_numbered_pdf(dir / "locked.pdf", 2, user_password);
  // Public-key (certificate) encryption, which qpdf cannot decrypt.
  write_pdf_encrypted_with(dir / "certificate.pdf",
                           "<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 4 /R 4 "
                           "/Recipients [<308201>] /StmF /DefaultCryptFilter >>");
  for (const Tool& tool : every_tool()) {
    for (const fs::path& input : {dir / "open.pdf", dir / "locked.pdf", dir / "certificate.pdf"}) {
      std::string expected = tool.encrypted_message;
      if (tool.name == "merge") expected += input.string();
      // Encryption is tested before the page selection.
      EXPECT_EQ(refusal([&] { tool.run(input, dir / "new" / "out.pdf", "a"); }), expected)
          << tool.name;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(PageTools, InputChecksComeFirstAndLeaveNothing) {
  TempDir dir;
  write_numbered_pdf(dir / "two.pdf", 2);
  fs::copy_file(dir / "two.pdf", dir / "two.PDF.bak");
  std::ofstream(dir / "junk.pdf") << "%PDF-1.4 not really";
  const fs::path out = dir / "new" / "out.pdf";
  struct Case {
    fs::path input;
    std::optional<std::string> pages;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir / "missing.txt", "1", "Input file must be a PDF"},
      {dir / "two.PDF.bak", "1", "Input file must be a PDF"},
      {dir / "missing.pdf", "a", "Input file not found: " + (dir / "missing.pdf").string()},
      {dir / "two.pdf", "1,a", "Page range must use numbers such as 1-5 or 1,3,5"},
      {dir / "two.pdf", "3-9", "No valid pages selected"},
  };
  for (const Tool& tool : every_tool()) {
    for (const Case& c : cases) {
      const bool takes_pages = tool.name != "merge" && tool.name != "compress";
      if (!takes_pages && c.input == dir / "two.pdf") continue;
      EXPECT_EQ(refusal([&] { tool.run(c.input, out, c.pages); }), c.message) << tool.name;
    }
    // qpdf's own failure for a file it cannot read passes through unchanged.
    expect_library_failure([&] { tool.run(dir / "junk.pdf", out, "1"); }, "junk.pdf");
  }
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(PageTools, OutputMayReplaceTheInput) {
  TempDir dir;
  for (const Tool& tool : every_tool()) {
    const fs::path path = dir / (tool.name + ".pdf");
    write_numbered_pdf(path, 3);
    const ToolResult result = tool.run(path, path, "2");
    EXPECT_EQ(result.output, path.string());
    std::vector<std::string> expected = numbered({1, 2, 3});
    if (tool.name == "merge") expected = numbered({1, 2, 3, 1, 2, 3});
    if (tool.name == "extract") expected = numbered({2});
    if (tool.name == "delete") expected = numbered({1, 3});
    EXPECT_EQ(texts_of(path), expected) << tool.name;
    EXPECT_TRUE(reads_cleanly(path)) << tool.name;
  }
}

TEST(PageTools, MissingOutputFoldersAreCreated) {
  TempDir dir;
  write_numbered_pdf(dir / "in.pdf", 2);
  for (const Tool& tool : every_tool()) {
    const fs::path out = dir / tool.name / "sub" / "out.pdf";
    tool.run(dir / "in.pdf", out, "1");
    EXPECT_TRUE(fs::is_regular_file(out)) << tool.name;
  }
}

TEST(CompressPdf, JoinsContentStreamsIntoOneFlateStream) {
  TempDir dir;
  write_numbered_pdf(dir / "in.pdf", 2);
  {
    // Split each page's content into three streams, cut between tokens.
    QPDF pdf;
    pdf.processFile((dir / "in.pdf").c_str());
    int n = 1;
    for (QPDFObjectHandle page : pdf.getAllPages()) {
      const std::string label = "Page " + std::to_string(n++);
      page.replaceKey("/Contents",
                      QPDFObjectHandle::newArray(
                          {QPDFObjectHandle::newStream(&pdf, "BT /F1 24 Tf"),
                           QPDFObjectHandle::newStream(&pdf, "72 700 Td (" + label + ")"),
                           QPDFObjectHandle::newStream(&pdf, "Tj ET")}));
    }
    const std::string written = (dir / "split.pdf").string();
    QPDFWriter writer(pdf, written.c_str());
    writer.setCompressStreams(false);
    writer.write();
  }
  const ToolResult result = compress_pdf(dir / "split.pdf", dir / "out.pdf");
  EXPECT_EQ(result.message, "Compressed PDF with local object stream cleanup.");
  EXPECT_EQ(result.details, Json({{"beforeBytes", fs::file_size(dir / "split.pdf")},
                                  {"afterBytes", fs::file_size(dir / "out.pdf")}}));
  const std::vector<PageFacts> pages = page_facts(dir / "out.pdf");
  ASSERT_EQ(pages.size(), 2U);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_TRUE(pages[i].single_flate_content) << i;
    EXPECT_EQ(pages[i].text, "Page " + std::to_string(i + 1));
  }
  EXPECT_TRUE(reads_cleanly(dir / "out.pdf"));
}

TEST(CompressPdf, PageWithUndecodableContentIsLeftAsItWas) {
  TempDir dir;
  write_numbered_pdf(dir / "in.pdf", 2);
  {
    QPDF pdf;
    pdf.processFile((dir / "in.pdf").c_str());
    QPDFObjectHandle page = pdf.getAllPages().at(0);
    QPDFObjectHandle broken = QPDFObjectHandle::newStream(&pdf, "this is not flate data");
    broken.replaceDict(QPDFObjectHandle::parse("<< /Filter /FlateDecode >>"));
    page.replaceKey("/Contents", QPDFObjectHandle::newArray({page.getKey("/Contents"), broken}));
    const std::string written = (dir / "broken.pdf").string();
    QPDFWriter writer(pdf, written.c_str());
    writer.setCompressStreams(false);
    writer.write();
  }
  compress_pdf(dir / "broken.pdf", dir / "out.pdf");
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processFile((dir / "out.pdf").c_str());
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  ASSERT_EQ(pages.size(), 2U);
  EXPECT_TRUE(pages[0].getKey("/Contents").isArray());
  EXPECT_EQ(pages[0].getKey("/Contents").getArrayNItems(), 2);
  // The other page is joined as usual.
  QPDFObjectHandle second = pages[1].getKey("/Contents");
  ASSERT_TRUE(second.isStream());
  EXPECT_TRUE(second.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
  std::string content;
  Pl_String sink("content", nullptr, content);
  second.pipeStreamData(&sink, 0, qpdf_dl_generalized);
  EXPECT_EQ(content, text_page("Page 2").content);
}

TEST(CompressPdf, LargerOutputIsNoFailure) {
  TempDir dir;
  // A minimal hand-written file without a cross-reference table: qpdf
  // recovers it, and the file it writes is larger.
  const std::string tiny =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  std::ofstream(dir / "tiny.pdf") << tiny;
  const ToolResult result = compress_pdf(dir / "tiny.pdf", dir / "out.pdf");
  EXPECT_EQ(result.details["beforeBytes"], tiny.size());
  EXPECT_EQ(result.details["afterBytes"], fs::file_size(dir / "out.pdf"));
  EXPECT_GT(result.details["afterBytes"].get<std::uintmax_t>(), tiny.size());
}

TEST(PageTools, OutputKeepsTheInputVersionAndObjectStreams) {
  TempDir dir;
  write_numbered_pdf(dir / "plain.pdf", 3);
  {
    QPDF pdf;
    pdf.processFile((dir / "plain.pdf").c_str());
    const std::string written = (dir / "in.pdf").string();
    QPDFWriter writer(pdf, written.c_str());
    writer.setMinimumPDFVersion("1.7");
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
  }
  for (const Tool& tool : every_tool()) {
    tool.run(dir / "in.pdf", dir / "out.pdf", "1");
    QPDF pdf;
    pdf.processFile((dir / "out.pdf").c_str());
    EXPECT_EQ(pdf.getPDFVersion(), "1.7") << tool.name;
    bool object_streams = false;
    for (const auto& [object, entry] : pdf.getXRefTable()) object_streams |= entry.getType() == 2;
    EXPECT_TRUE(object_streams) << tool.name;
  }
}

// Trailers that qpdf reads but other readers may not: without /Size (qpdf
// repairs the file), and with the catalog as a direct object. Every tool
// still writes a file that reads cleanly, its catalog an indirect object.
TEST(PageTools, OddTrailersGiveCleanOutputs) {
  TempDir dir;
  const std::string content = "BT /F1 24 Tf 72 700 Td (Sizeless) Tj ET";
  for (const std::string trailer :
       {"<< /Root 1 0 R >>", "<< /Size 6 /Root << /Type /Catalog /Pages 2 0 R >> >>"}) {
    write_raw_pdf(
        dir / "in.pdf",
        {"<< /Type /Catalog /Pages 2 0 R >>",
         "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 612 792] "
         "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
         ">> >> >> >>",
         "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
         "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>"},
        trailer);
    for (const Tool& tool : every_tool()) {
      tool.run(dir / "in.pdf", dir / "out.pdf", "1");
      EXPECT_TRUE(reads_cleanly(dir / "out.pdf")) << tool.name << " " << trailer;
      EXPECT_EQ(texts_of(dir / "out.pdf").at(0), "Sizeless") << tool.name << " " << trailer;
      QPDF pdf;
      pdf.processFile((dir / "out.pdf").c_str());
      EXPECT_TRUE(pdf.getTrailer().getKey("/Root").isIndirect()) << tool.name << " " << trailer;
    }
  }
}

// A page tree whose /Count lies and whose second page has no media box:
// rotate and compress, which keep the input's own objects, write a tree
// that every reader takes the same way, each page with its media box.
TEST(PageTools, DamagedPageTreeIsWrittenAnew) {
  TempDir dir;
  write_raw_pdf(dir / "in.pdf",
                {"<< /Type /Catalog /Pages 2 0 R /PageMode /UseNone >>",
                 "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 1000000 /Rotate 90 >>",
                 "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 7 /MediaBox [0 0 300 400] >>",
                 "<< /Type /Page /Parent 3 0 R >>", "<< /Type /Page /Parent 2 0 R >>"},
                "<< /Size 6 /Root 1 0 R >>");
  for (const Tool& tool : every_tool()) {
    if (tool.name != "rotate" && tool.name != "compress") continue;
    tool.run(dir / "in.pdf", dir / "out.pdf", std::nullopt);
    QPDF pdf;
    pdf.processFile((dir / "out.pdf").c_str());
    QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
    EXPECT_EQ(tree.getKey("/Count").getIntValue(), 2) << tool.name;
    ASSERT_EQ(tree.getKey("/Kids").getArrayNItems(), 2) << tool.name;
    const std::vector<PageFacts> pages = page_facts(dir / "out.pdf");
    ASSERT_EQ(pages.size(), 2U) << tool.name;
    EXPECT_EQ(pages[0].media_box, (std::array<double, 4>{0, 0, 300, 400})) << tool.name;
    EXPECT_EQ(pages[1].media_box, (std::array<double, 4>{0, 0, 612, 792})) << tool.name;
    for (const PageFacts& page : pages) {
      EXPECT_EQ(page.rotate, tool.name == "rotate" ? 180 : 90) << tool.name;
    }
    EXPECT_TRUE(reads_cleanly(dir / "out.pdf")) << tool.name;
  }
}

std::string deflated(const std::string& data, int level = 9) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

// The raw (still encoded) data of every image XObject of page 1, by name.
std::map<std::string, std::string> raw_images(const fs::path& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::map<std::string, std::string> images;
  QPDFObjectHandle xobjects =
      QPDFObjectHandle(pdf.getAllPages().at(0)).getKey("/Resources").getKey("/XObject");
  for (const std::string& name : xobjects.getKeys()) {
    const std::shared_ptr<Buffer> raw = xobjects.getKey(name).getRawStreamData();
    images[name] = std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
  }
  return images;
}

// Streams whose decoding would cost far more than the file could hold are
// written as they are, without the minutes and gigabytes it would take to
// recompress them; ordinary streams beside them are still recompressed.
TEST(CompressPdf, StreamsBeyondBoundedDecodingAreCopiedAsTheyAre) {
  TempDir dir;
  // Stored without compression, so that recompressing it shows.
  const std::string pixels = deflated(std::string(4096, 'x'), 0);
  // 48 MiB of zeros inside two Flate layers: a few hundred bytes.
  const std::string bomb = deflated(deflated(std::string(std::size_t{48} << 20, '\0')));
  struct Image {
    std::string name;
    std::string dictionary;
    std::string data;
    bool kept;  // expected raw data unchanged
  };
  const std::vector<Image> images = {
      {"/Plain", "/Filter /FlateDecode", pixels, false},
      {"/Tiff",
       "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 1000000 "
       "/BitsPerComponent 1 /Columns 1000000 >>",
       pixels, true},
      {"/Png",
       "/Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Colors 1000000 "
       "/BitsPerComponent 8 /Columns 1000000 >>]",
       pixels, true},
      {"/Bits", "/Filter /Fl /DecodeParms << /Predictor 15 /BitsPerComponent 3 >>", pixels, true},
      {"/Bomb", "/Filter [/FlateDecode /FlateDecode]", bomb, true},
  };
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", ""};
  std::string xobjects;
  for (const Image& image : images) {
    xobjects += image.name + " " + std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back(
        "<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace "
        "/DeviceGray /BitsPerComponent 8 " +
        image.dictionary + " /Length " + std::to_string(image.data.size()) + " >>\nstream\n" +
        image.data + "\nendstream");
  }
  // The page's content: a Flate bomb too, beside a plain stream; joining
  // them would decode the bomb, so the page keeps both.
  objects.push_back("<< /Length 8 >>\nstream\nq Q q Q \nendstream");
  const std::string plain_content = std::to_string(objects.size()) + " 0 R";
  objects.push_back("<< /Filter [/FlateDecode /FlateDecode] /Length " +
                    std::to_string(bomb.size()) + " >>\nstream\n" + bomb + "\nendstream");
  const std::string bomb_content = std::to_string(objects.size()) + " 0 R";
  objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << " +
               xobjects + ">> >> /Contents [" + plain_content + " " + bomb_content + "] >>";
  write_raw_pdf(dir / "in.pdf", objects,
                "<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>");

  compress_pdf(dir / "in.pdf", dir / "out.pdf");
  const std::map<std::string, std::string> before = raw_images(dir / "in.pdf");
  const std::map<std::string, std::string> after = raw_images(dir / "out.pdf");
  for (const Image& image : images) {
    EXPECT_EQ(after.at(image.name) == before.at(image.name), image.kept) << image.name;
  }
  QPDF pdf;
  pdf.processFile((dir / "out.pdf").c_str());
  QPDFObjectHandle contents = QPDFObjectHandle(pdf.getAllPages().at(0)).getKey("/Contents");
  ASSERT_TRUE(contents.isArray());
  EXPECT_EQ(contents.getArrayNItems(), 2);
}

}  // namespace
}  // namespace vx::test
