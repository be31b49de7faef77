// The OCR runtime and ocr-run through the built engine, from installing a
// runtime package off a local HTTPS server to reading pages with its helper.
#include <gtest/gtest.h>

#include "base/files.h"
#include "tests/support/https_server.h"
#include "tests/support/ocr_fixtures.h"
#include "tests/support/test_support.h"

namespace vx::test {
namespace {

// A helper that writes "text of page N" and reports one line per page.
const std::string HELPER =
    "#!/bin/sh\n"
    "printf 'text of page %s\\n' \"$4\" > \"${12}\"\n"
    "echo '{\"lineCount\": 1}'\n";

// Gives each test its own models, runtime and output folders, none created here. The folder paths
// come from temp, so temp must stay declared first, and the variables must follow the paths they
// are built from.
class OcrRunCli : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path models = temp / "models";
  fs::path runtime = temp / "runtime";
  fs::path out = temp / "out";
  ScopedEnv models_env{"VORLIX_OCR_MODELS_DIR", models.string()};
  ScopedEnv runtime_env{"VORLIX_OCR_RUNTIME_DIR", runtime.string()};
  ScopedEnv url_env{"VORLIX_OCR_RUNTIME_URL", std::nullopt};
};

TEST_F(OcrRunCli, InstallTheRuntimeThenReadPages) {
  // Asking before anything is installed proves that the later "ready" comes from the install.
  Json status = parse_json(run_engine({"ocr-runtime"}).out);
  EXPECT_EQ(status["details"]["ready"], false);

  const Certificate certificate = make_certificate(temp.path(), "server");
  HttpsTestServer server(temp.path(), certificate);
  // Points OpenSSL's trust store at the test certificate. It must be set before the engine starts,
  // since the child process takes its environment at launch; without it the HTTPS download would
  // fail verification.
  ScopedEnv trust("SSL_CERT_FILE", certificate.cert.string());
  // The helper sits under bin/ in the package but is installed directly in the runtime folder, as
  // the output path below shows.
  write_zip(temp / "package.zip", {{"bin/vorlix-ocr-helper", HELPER}}, 1'000'000);
  server.set_route("/runtime.zip", {{"file", (temp / "package.zip").string()}});

  ProcessResult run =
      run_engine({"ocr-runtime-install", "--url", server.base_url() + "/runtime.zip"});
  ASSERT_TRUE(run.succeeded()) << run.out << run.err;
  const Json installed = parse_json(run.out);
  EXPECT_EQ(installed["output"], (runtime / "vorlix-ocr-helper").string());
  // The details printed are the same data the install saved in runtime.json.
  EXPECT_EQ(installed["details"], parse_json(slurp(runtime / "runtime.json")));
  status = parse_json(run_engine({"ocr-runtime"}).out);
  EXPECT_EQ(status["details"]["ready"], true);

  write_complete_profile(models, "rapidocr-english");
  write_numbered_pdf(temp / "scan.pdf", 3);
  // The grammar's default selection is page 1 alone.
  run = run_engine({"ocr-run", (temp / "scan.pdf").string(), "--output-dir", out.string()});
  ASSERT_TRUE(run.succeeded()) << run.out << run.err;
  EXPECT_EQ(parse_json(run.out)["details"]["pages"], Json::array({1}));
  EXPECT_EQ(slurp(out / "scan-ocr.txt"), "--- Page 1 ---\ntext of page 1\n");

  // An empty --pages overrides the default and selects the whole document. The run writes to the
  // same output files as the one before.
  run = run_engine(
      {"ocr-run", (temp / "scan.pdf").string(), "--output-dir", out.string(), "--pages", ""});
  ASSERT_TRUE(run.succeeded()) << run.out << run.err;
  // The helper reports one line for each page, so three pages add up to a lineCount of 3.
  EXPECT_EQ(run.out, "{\"output\": \"" + (out / "scan-ocr.txt").string() +
                         "\", \"message\": \"OCR text exported for 3 page(s).\", \"details\": "
                         "{\"profile\": \"rapidocr-english\", \"pages\": [1, 2, 3], "
                         "\"pageCount\": 3, \"lineCount\": 3, \"json\": \"" +
                         (out / "scan-ocr.json").string() + "\"}}\n");
}

TEST_F(OcrRunCli, RefusalsCarryTheirMessage) {
  // Names under .invalid never resolve, so this message can only come from the check of the
  // scheme, not from a connection attempt.
  ProcessResult run = run_engine({"ocr-runtime-install", "--url", "http://example.invalid/x"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "OCR runtime package address must use HTTPS\n");

  write_complete_profile(models, "rapidocr-english");
  // The helper's standard error becomes the refusal text: blank lines around it are dropped and
  // the inner line break is kept. Its exit status 1 turns into the engine's 2.
  write_script(runtime / "vorlix-ocr-helper",
               "printf '\\nfirst line of the reason\\nsecond line\\n\\n' >&2\nexit 1\n");
  write_numbered_pdf(temp / "scan.pdf", 1);
  run = run_engine({"ocr-run", (temp / "scan.pdf").string(), "--output-dir", out.string()});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "first line of the reason\nsecond line\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(OcrRunCli, ServeModeKeepsItsInputFromTheHelper) {
  write_complete_profile(models, "rapidocr-english");
  // A helper that reads standard input would swallow the next request if it
  // shared the engine's.
  write_script(runtime / "vorlix-ocr-helper",
               "cat > \"" + (temp / "helper-input.txt").string() + "\"\necho '{}'\n");
  write_numbered_pdf(temp / "scan.pdf", 1);
  const Json first =
      Json::array({"ocr-run", (temp / "scan.pdf").string(), "--output-dir", out.string()});
  // The second request is the probe: it gets an answer only if the helper has left it unread.
  const std::string input = first.dump() + "\n[\"ocr-status\"]\n";
  const ProcessResult run = run_engine({"serve"}, input);
  ASSERT_TRUE(run.succeeded()) << run.err;
  const std::size_t line_end = run.out.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  // The helper replied "{}" and wrote no page text, yet the request succeeds; a missing lineCount
  // is not an error.
  EXPECT_EQ(parse_json(run.out.substr(0, line_end))["ok"], true) << run.out;
  // Everything after the first line must parse as a single JSON answer, so a lost second request
  // or extra output would fail here.
  EXPECT_EQ(parse_json(run.out.substr(line_end + 1))["result"]["message"],
            "Checked local OCR model folder.");
  // cat copies all it can read, so an empty file means the helper met the end of its input at
  // once.
  EXPECT_EQ(slurp(temp / "helper-input.txt"), "");
}

}  // namespace
}  // namespace vx::test
