// ocr-run with small helper programs (shell scripts written by each test)
// standing in for the runtime's helper.
#include <gtest/gtest.h>

#include <functional>

#include "base/files.h"
#include "tests/support/https_server.h"
#include "tests/support/ocr_fixtures.h"
#include "tests/support/test_support.h"
#include "tools/ocr_run.h"

namespace vx::test {
namespace {

// Arguments of the helper's command line in a shell script: $4 is the page
// number and ${12} the page text file.
class OcrRun : public ::testing::Test {
 protected:
  // Members are built in the order written and destroyed in reverse. The paths derive from temp,
  // and the two environment overrides read models and runtime, so temp has to stay first and the
  // overrides last. Moving an override above its path would read a string that does not exist yet.
  TempDir temp;
  fs::path models = temp / "models";
  fs::path runtime = temp / "runtime";
  fs::path helper = runtime / "vorlix-ocr-helper";
  // Just a path: nothing creates this folder up front. That lets a test take its absence after a
  // refusal as proof that nothing was written. Tests that need older files in it create it
  // themselves.
  fs::path out = temp / "out";
  // run_ocr takes no parameter for the model or runtime folder, so these two variables are how the
  // test folders reach it.
  ScopedEnv models_env{"VORLIX_OCR_MODELS_DIR", models.string()};
  ScopedEnv runtime_env{"VORLIX_OCR_RUNTIME_DIR", runtime.string()};

  // With the English model in place from the start, the helper is the one piece a test still has
  // to supply. Without use_helper, a run stops at the check for the runtime.
  void SetUp() override { write_complete_profile(models, "rapidocr-english"); }

  // May be called repeatedly in one test; the next run_ocr then uses the newest script, which is
  // how the table-driven tests below change the helper's behaviour.
  void use_helper(const std::string& script) { write_script(helper, script); }

  // The stem of the name decides the output names: the default gives scan-ocr.txt, scan-ocr.json
  // and scan-page-1-ocr.txt, which the tests spell out.
  fs::path pdf(int pages, const std::string& name = "scan.pdf") {
    const fs::path path = temp / name;
    write_numbered_pdf(path, pages);
    return path;
  }
};

// Each page covers a different kind of helper output: page 1 writes text with CRLF line ends and
// surrounding blanks, page 2 writes no text file at all, and page 3 has a bare carriage return
// inside its text.
TEST_F(OcrRun, ThreePagesLayoutOfBothFiles) {
  // The doubled backslashes leave \r and \n for the shell's printf to turn into bytes. The braces
  // in ${12} are needed because $12 would mean $1 followed by the digit 2.
  use_helper(
      "case \"$4\" in\n"
      "  1) printf '  first line\\r\\nsecond line \\r\\n\\n' > \"${12}\";"
      "     printf '{\"lineCount\": 2, \"page\": 1, \"text\": \"first\"}' ;;\n"
      "  2) printf '\\n{\"page\": 2, \"boxes\": [], \"meta\": {}}\\n\\n' ;;\n"
      "  3) printf 'third\\rpage' > \"${12}\"; printf '{\"z\": 1.5, \"a\": null}' ;;\n"
      "esac\n");
  const fs::path input = pdf(3);
  // An empty page selection means the whole document, and the short form "eng" resolves to the
  // rapidocr-english profile seen in the details.
  const ToolResult result = run_ocr(input, out, "", "eng");
  EXPECT_EQ(result.output, (out / "scan-ocr.txt").string());
  EXPECT_EQ(result.message, "OCR text exported for 3 page(s).");
  // Comparing the serialised line pins the order of the keys as well as their values. The total of
  // 2 comes from page 1 alone, since the payloads of pages 2 and 3 carry no lineCount and add 0.
  EXPECT_EQ(to_json_line(result.details),
            "{\"profile\": \"rapidocr-english\", \"pages\": [1, 2, 3], \"pageCount\": 3, "
            "\"lineCount\": 2, \"json\": \"" +
                (out / "scan-ocr.json").string() + "\"}");
  // A block is a header line followed by the page's trimmed text, and blocks are joined by a blank
  // line. Page 2 has no text, so its header's newline and the two joining newlines stand together
  // as three. Both \r\n and the lone \r come out as \n.
  EXPECT_EQ(slurp(out / "scan-ocr.txt"),
            "--- Page 1 ---\nfirst line\nsecond line\n\n--- Page 2 ---\n\n\n--- Page 3 ---\n"
            "third\npage\n");
  // Payloads are laid out afresh but keep the helper's key order, so "z" stays ahead of "a". Empty
  // arrays and objects stay on one line, and the file ends without a newline.
  EXPECT_EQ(slurp(out / "scan-ocr.json"),
            "{\n"
            "  \"profile\": \"rapidocr-english\",\n"
            "  \"input\": \"" +
                input.string() +
                "\",\n"
                "  \"pages\": [\n"
                "    {\n"
                "      \"lineCount\": 2,\n"
                "      \"page\": 1,\n"
                "      \"text\": \"first\"\n"
                "    },\n"
                "    {\n"
                "      \"page\": 2,\n"
                "      \"boxes\": [],\n"
                "      \"meta\": {}\n"
                "    },\n"
                "    {\n"
                "      \"z\": 1.5,\n"
                "      \"a\": null\n"
                "    }\n"
                "  ]\n"
                "}");
  EXPECT_TRUE(fs::exists(out / "scan-page-1-ocr.txt"));
  // Page files come from the helper, not from run_ocr. A page for which the helper wrote nothing
  // still gets its block in the combined text but leaves no file of its own.
  EXPECT_FALSE(fs::exists(out / "scan-page-2-ocr.txt"));
}

// The count includes the program name: $0 is the helper's path, and twelve arguments follow it,
// ending with the page text file as ${12}.
TEST_F(OcrRun, TheThirteenArguments) {
  // The arguments go to a side file because standard output is parsed as the page's payload. The
  // closing echo '{}' keeps that payload valid, so the run succeeds.
  use_helper("printf '%s\\n' \"$0\" \"$@\" > \"" + (temp / "args.txt").string() +
             "\"\necho '{}'\n");
  // The upper-case extension must pass the PDF check, and the stem must keep its capital letter in
  // the output names.
  const fs::path input = pdf(4, "Scan.PDF");
  // Doubled separators and "." components reach the helper in normal form.
  const fs::path messy_input = fs::path(temp.path().string() + "//./Scan.PDF");
  // This must collapse to out/sub, a folder that does not exist yet, so the run also has to create
  // both levels.
  const fs::path messy_out = fs::path(out.string() + "/./sub//");
  // No profile is given, yet the model paths below lie under rapidocr-english, which makes it the
  // default.
  const ToolResult result = run_ocr(messy_input, messy_out, "4", std::nullopt);
  const std::string english = (models / "rapidocr-english").string();
  EXPECT_EQ(slurp(temp / "args.txt"), helper.string() + "\nocr\n" + input.string() +
                                          "\n--page\n4\n--det-model\n" + english +
                                          "/detection/v5/det.onnx\n--rec-model\n" + english +
                                          "/languages/english/rec.onnx\n--dict-path\n" + english +
                                          "/languages/english/dict.txt\n--output\n" +
                                          (out / "sub" / "Scan-page-4-ocr.txt").string() + "\n");
  EXPECT_EQ(result.output, (out / "sub" / "Scan-ocr.txt").string());
  EXPECT_EQ(result.details["json"], (out / "sub" / "Scan-ocr.json").string());
  EXPECT_TRUE(fs::exists(out / "sub" / "Scan-ocr.json"));
  // With a single page and no text, the combined file is the header and one newline. The joined
  // text loses its trailing blanks before the final newline is added, or there would be two.
  EXPECT_EQ(slurp(out / "sub" / "Scan-ocr.txt"), "--- Page 4 ---\n");
}

// The helper appends its page number on each call, so order.txt records the real sequence of runs.
// A selection of "3,1" must give 1 and then 3, in the calls and in the details alike.
TEST_F(OcrRun, PagesRunInAscendingOrder) {
  use_helper("echo \"$4\" >> \"" + (temp / "order.txt").string() + "\"\necho '{}'\n");
  const ToolResult result = run_ocr(pdf(3), out, "3,1", std::nullopt);
  EXPECT_EQ(slurp(temp / "order.txt"), "1\n3\n");
  EXPECT_EQ(result.details["pages"], Json::array({1, 3}));
  EXPECT_EQ(result.details["pageCount"], 2);
  EXPECT_EQ(result.message, "OCR text exported for 2 page(s).");
}

// Numbers are cut towards zero, so 2.9 counts as 2 and -2.5 as -2; rounding down would make the
// last one -3 and the total 11. A string of digits is read as its number, true is 1, false is 0,
// and a missing key adds 0.
TEST_F(OcrRun, LineCountRules) {
  use_helper(
      "case \"$4\" in\n"
      "  1) echo '{\"lineCount\": 4}' ;;\n"
      "  2) echo '{\"lineCount\": 2.9}' ;;\n"
      "  3) echo '{\"lineCount\": \"7\"}' ;;\n"
      "  4) echo '{\"other\": 5}' ;;\n"
      "  5) echo '{\"lineCount\": true}' ;;\n"
      "  6) echo '{\"lineCount\": -2.5}' ;;\n"
      "  7) echo '{\"lineCount\": false}' ;;\n"
      "esac\n");
  // 4 + 2 + 7 + 0 + 1 - 2 + 0
  EXPECT_EQ(run_ocr(pdf(7), out, "", std::nullopt).details["lineCount"], 12);
}

// The line counts are added up after the combined text and the JSON are on disk. A payload that is
// valid JSON but has an unusable lineCount therefore fails late, with both files present, and as
// an ordinary runtime error instead of a user-facing ConversionError.
TEST_F(OcrRun, LineCountThatIsNoWholeNumberFailsAfterBothFiles) {
  const std::string cases[] = {"null", "[1]", "{}", "\"seven\"", "\"7.5\""};
  for (const std::string& value : cases) {
    // Files left by the previous value would satisfy the existence checks below, so every round
    // starts without the folder.
    fs::remove_all(out);
    use_helper("echo '{\"lineCount\": " + value + "}'\n");
    try {
      run_ocr(pdf(1), out, std::nullopt, std::nullopt);
      ADD_FAILURE() << value << ": no failure";
    } catch (const ConversionError& error) {
      // This handler has to stand before the wider one, which could otherwise swallow a refusal
      // and let the test pass.
      ADD_FAILURE() << value << ": refused as " << error.what();
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(fs::exists(out / "scan-ocr.txt")) << value;
    EXPECT_TRUE(fs::exists(out / "scan-ocr.json")) << value;
  }
  // A payload that is an array, not an object, is still stored as the page's entry before the
  // count fails. The folder is not cleared here, so the content check is what proves that the JSON
  // was written again.
  use_helper("echo '[1, 2]'\n");
  EXPECT_THROW(run_ocr(pdf(1), out, std::nullopt, std::nullopt), std::runtime_error);
  EXPECT_EQ(parse_json(slurp(out / "scan-ocr.json"))["pages"], parse_json("[[1, 2]]"));
}

TEST_F(OcrRun, HelperFailures) {
  // For a helper that exits with an error or is killed, the message is its trimmed standard error.
  // If that is blank, trimmed standard output is used, and if both are blank, the general text
  // "OCR helper failed". Inner line ends are brought to \n, while inner indentation stays.
  const struct {
    std::string script;
    // For a helper that exits with 0 but prints no single valid JSON value, the output is quoted
    // as it came, with leading blanks and trailing newlines kept. A number too large for a double,
    // such as 1e400, also counts as invalid.
    std::string message;
  } cases[] = {
      {"printf '\\n\\n  Model failed to load:\\n  det.onnx  \\n\\n' >&2\n"
       "echo 'ignored' \nexit 1\n",
       "Model failed to load:\n  det.onnx"},
      {"printf '\\n only on standard output \\n' \nexit 3\n", "only on standard output"},
      {"printf ' \\n\\t' >&2\nexit 2\n", "OCR helper failed"},
      {"kill -9 $$\n", "OCR helper failed"},
      {"printf 'windows\\r\\nline ends\\r\\n' >&2\nexit 1\n", "windows\nline ends"},
      {"exit 0\n", "OCR helper returned invalid output: "},
      {"printf '{\"a\": 1}\\n{\"b\": 2}\\n'\n",
       "OCR helper returned invalid output: {\"a\": 1}\n{\"b\": 2}\n"},
      {"printf '  not json'\n", "OCR helper returned invalid output:   not json"},
      // Exactly one value: nothing after a NUL byte, no byte-order mark. (A
      // message ends at a NUL byte: the quote stops there.)
      {"printf '{\"a\": 1}\\000{\"b\": 2}'\n", "OCR helper returned invalid output: {\"a\": 1}"},
      {"printf '{\"a\": 1}\\000'\n", "OCR helper returned invalid output: {\"a\": 1}"},
      {"printf '\\357\\273\\277{\"a\": 1}'\n",
       "OCR helper returned invalid output: \xEF\xBB\xBF{\"a\": 1}"},
      {"printf '{\"lineCount\": 1e400}'\n",
       "OCR helper returned invalid output: {\"lineCount\": 1e400}"},
  };
  for (const auto& c : cases) {
    use_helper(c.script);
    EXPECT_EQ(refusal_of([&] { run_ocr(pdf(1), out, std::nullopt, std::nullopt); }), c.message)
        << c.script;
  }
}

// The 80,000 brackets are well-formed JSON nested 40,000 deep. They have to be refused as invalid
// output, because a parser that recursed once per level could run out of stack. The message quotes
// the first 200 characters, which are all opening brackets.
TEST_F(OcrRun, DeeplyNestedOutputIsInvalidOutput) {
  write_file(temp / "deep.json", std::string(40000, '[') + std::string(40000, ']'));
  use_helper("cat \"" + (temp / "deep.json").string() + "\"\n");
  EXPECT_EQ(refusal_of([&] { run_ocr(pdf(1), out, std::nullopt, std::nullopt); }),
            "OCR helper returned invalid output: " + std::string(200, '['));
  // The payload is refused while the page is being handled, before the summary file is written.
  EXPECT_FALSE(fs::exists(out / "scan-ocr.json"));
}

// The limit counts characters, not bytes. All 150 accented letters and 50 of the x's are quoted,
// which is 350 bytes; a cut at 200 bytes would stop after 100 accented letters and show no x.
TEST_F(OcrRun, InvalidOutputQuotesTheFirst200Characters) {
  // 150 two-byte characters, then 100 ASCII letters: 250 characters.
  std::string printed;
  for (int i = 0; i < 150; ++i) printed += "\u00e9";
  printed += std::string(100, 'x');
  write_file(temp / "printed.txt", printed);
  use_helper("cat \"" + (temp / "printed.txt").string() + "\"\n");
  std::string expected = "OCR helper returned invalid output: ";
  for (int i = 0; i < 150; ++i) expected += "\u00e9";
  expected += std::string(50, 'x');
  EXPECT_EQ(refusal_of([&] { run_ocr(pdf(1), out, std::nullopt, std::nullopt); }), expected);
}

// A failing page ends the run at once. Page 1's own file stays, page 3 is never started, and the
// combined files are written after the last page, so an older combined text survives unchanged.
TEST_F(OcrRun, FailureOnPageTwoOfThree) {
  fs::create_directories(out);
  write_file(out / "scan-ocr.txt", "older combined text");
  use_helper(
      "if [ \"$4\" = 2 ]; then echo 'page two is unreadable' >&2; exit 1; fi\n"
      "echo \"text of $4\" > \"${12}\"\necho '{}'\n");
  EXPECT_EQ(refusal_of([&] { run_ocr(pdf(3), out, "", std::nullopt); }), "page two is unreadable");
  EXPECT_EQ(slurp(out / "scan-page-1-ocr.txt"), "text of 1\n");
  EXPECT_FALSE(fs::exists(out / "scan-page-3-ocr.txt"));
  EXPECT_EQ(slurp(out / "scan-ocr.txt"), "older combined text");
  EXPECT_FALSE(fs::exists(out / "scan-ocr.json"));
}

TEST_F(OcrRun, LargeOutputOnBothStreams) {
  // Megabytes on standard error first, then on standard output: reading one
  // stream to its end before the other would block the helper for ever.
  use_helper(
      "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
      "head -c 3000000 /dev/zero | tr '\\0' ' '\n"
      "head -c 2000000 /dev/zero | tr '\\0' e >&2\n"
      "echo '{\"lineCount\": 1}'\n");
  // The three million spaces are legal white space ahead of the JSON value, and text on standard
  // error is no failure while the exit status is 0.
  EXPECT_EQ(run_ocr(pdf(1), out, std::nullopt, std::nullopt).details["lineCount"], 1);
}

TEST_F(OcrRun, TextOutsideAscii) {
  write_file(temp / "page.txt", "Gr\u00fc\u00dfe \u6f22\u5b57 \U0001F600\n");
  write_file(temp / "payload.json", "{\"text\": \"Gr\u00fc\u00dfe \U0001F600\"}");
  use_helper("cp \"" + (temp / "page.txt").string() + "\" \"${12}\"\ncat \"" +
             (temp / "payload.json").string() + "\"\n");
  run_ocr(pdf(1), out, std::nullopt, std::nullopt);
  EXPECT_EQ(slurp(out / "scan-ocr.txt"),
            "--- Page 1 ---\nGr\u00fc\u00dfe \u6f22\u5b57 \U0001F600\n");
  const std::string summary = slurp(out / "scan-ocr.json");
  EXPECT_NE(summary.find("\"text\": \"Gr\\u00fc\\u00dfe \\ud83d\\ude00\""), std::string::npos)
      << summary;
}

// Bytes that are not UTF-8 cannot be quoted in a user message, so the failure must surface as
// another runtime error. The inner try is there because a ConversionError would need to be told
// apart from the type that EXPECT_THROW looks for.
TEST_F(OcrRun, OutputThatIsNotUtf8PassesThrough) {
  use_helper("printf '\\377\\376 {}'\n");
  EXPECT_THROW(
      try { run_ocr(pdf(1), out, std::nullopt, std::nullopt); } catch (const ConversionError&) {
        FAIL() << "refused";
      },
      std::runtime_error);
}

// Page files are not removed before the helper runs. If the helper writes none, whatever already
// lies at that path is taken as the page's text, while the line count still comes from the new
// payload.
TEST_F(OcrRun, EarlierPageFileIsReadWhenTheHelperWritesNone) {
  fs::create_directories(out);
  write_file(out / "scan-page-1-ocr.txt", "from an earlier run");
  use_helper("echo '{\"lineCount\": 4}'\n");
  const ToolResult result = run_ocr(pdf(1), out, std::nullopt, std::nullopt);
  EXPECT_EQ(slurp(out / "scan-ocr.txt"), "--- Page 1 ---\nfrom an earlier run\n");
  EXPECT_EQ(result.details["lineCount"], 4);
}

// The script's cat returns when its input ends, so the helper must be given an input that is at
// its end from the start. An input left open and silent would hang the run; any data in it would
// make the script exit with 1.
TEST_F(OcrRun, HelperReadsNothingFromStandardInput) {
  use_helper("if [ -n \"$(cat)\" ]; then exit 1; fi\necho '{}'\n");
  EXPECT_EQ(run_ocr(pdf(1), out, std::nullopt, std::nullopt).details["pageCount"], 1);
}

TEST_F(OcrRun, DocumentWithoutPages) {
  use_helper("echo run >> \"" + (temp / "runs.txt").string() + "\"\necho '{}'\n");
  write_pdf(temp / "empty.pdf", {});
  const ToolResult result = run_ocr(temp / "empty.pdf", out, "", std::nullopt);
  EXPECT_EQ(result.message, "OCR text exported for 0 page(s).");
  EXPECT_EQ(slurp(out / "empty-ocr.txt"), "\n");
  EXPECT_EQ(slurp(out / "empty-ocr.json"),
            "{\n  \"profile\": \"rapidocr-english\",\n  \"input\": \"" +
                (temp / "empty.pdf").string() + "\",\n  \"pages\": []\n}");
  EXPECT_FALSE(fs::exists(temp / "runs.txt"));
  EXPECT_EQ(refusal_of([&] { run_ocr(temp / "empty.pdf", out, "1", std::nullopt); }),
            "No valid pages selected");
}

TEST_F(OcrRun, HelperThatCannotBeStartedPassesThrough) {
  use_helper("echo '{}'\n");
  // Without the execute bit the helper is still a non-empty file, so it passes the installation
  // check and fails when it is started. That error reaches the caller as std::system_error, not as
  // a refusal.
  fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THROW(run_ocr(pdf(1), out, std::nullopt, std::nullopt), std::system_error);
}

// The inputs carry several faults at once, so the message shows which check comes first. The order
// is file extension, existence, profile name, installed model, installed runtime, encryption and
// page selection.
TEST_F(OcrRun, PreconditionsInOrderAndNothingWritten) {
  const fs::path plain = pdf(2);
  FixtureOptions encrypted;
  // No user password is set, yet run_ocr refuses the file: for OCR the encryption itself counts,
  // not whether a password is needed to open it.
  encrypted.encrypt = true;
  write_numbered_pdf(temp / "locked.pdf", 2, encrypted);
  const fs::path locked = temp / "locked.pdf";
  write_file(temp / "notes.txt", "x");
  const auto run = [&](const fs::path& input, const std::optional<std::string>& pages,
                       const std::string& profile) {
    return refusal_of([&] { run_ocr(input, out, pages, profile); });
  };

  EXPECT_EQ(run(temp / "notes.txt", "1", "klingon"), "Input file must be a PDF");
  EXPECT_EQ(run(temp / "missing.pdf", "1", "klingon"),
            "Input file not found: " + (temp / "missing.pdf").string());
  EXPECT_EQ(run(locked, "0", "klingon"), "Unknown OCR profile: klingon");
  EXPECT_EQ(run(locked, "0", "latin"),
            "OCR model is not installed: rapidocr-latin. Download and verify the model first.");
  EXPECT_EQ(run(locked, "0", "english"),
            "OCR runtime is not installed. Install the optional OCR runtime first.");
  fs::create_directories(runtime);
  // An empty helper file counts as no helper, so the message is the same as for a missing folder.
  write_file(helper, "");
  EXPECT_EQ(run(locked, "0", "english"),
            "OCR runtime is not installed. Install the optional OCR runtime first.");
  use_helper("echo '{}'\n");
  // From here on the runtime counts as installed, so the checks after it can be reached.
  EXPECT_EQ(run(locked, "0", "english"), "Encrypted PDF requires a password before OCR");
  // Page 0 is valid syntax but selects nothing, while "1,x" in the next check fails as syntax. The
  // two give different messages.
  EXPECT_EQ(run(plain, "0", "english"), "No valid pages selected");
  EXPECT_EQ(run(plain, "1,x", "english"), "Page range must use numbers such as 1-5 or 1,3,5");
  EXPECT_FALSE(fs::exists(out));
}

TEST(OcrPageSelection, NumbersAreOneBased) {
  TempDir temp;
  write_numbered_pdf(temp / "five.pdf", 5);
  EXPECT_EQ(selected_page_numbers(temp / "five.pdf", std::nullopt),
            (std::vector<std::size_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(selected_page_numbers(temp / "five.pdf", ""),
            (std::vector<std::size_t>{1, 2, 3, 4, 5}));
  // The parts expand to 5, 2, 3, 2; the result is sorted and free of duplicates.
  EXPECT_EQ(selected_page_numbers(temp / "five.pdf", "5,2-3,2"),
            (std::vector<std::size_t>{2, 3, 5}));
}

}  // namespace
}  // namespace vx::test
