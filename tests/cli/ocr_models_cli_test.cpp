// The OCR model tools run through the built engine.
#include <gtest/gtest.h>

#include "base/files.h"
#include "tests/support/https_server.h"
#include "tests/support/ocr_fixtures.h"
#include "tests/support/test_support.h"

namespace vx::test {
namespace {

// Drives the OCR model tools against a models folder private to each test, passed to the engine
// through an environment variable. Each command is a new process, so whatever one command leaves
// for the next must be on disk. The fixture does not create the folder, which lets tests start
// from nothing installed and check that refusals leave nothing behind.
class OcrModelsCli : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path models = temp / "models";
  // Members initialize in declaration order: temp must precede models, and models must precede the
  // variable that takes its path.
  ScopedEnv models_env{"VORLIX_OCR_MODELS_DIR", models.string()};

  // Uses EXPECT throughout because gtest's ASSERT macros need a function that returns void.
  Json run_ok(const std::vector<std::string>& args) {
    const ProcessResult run = run_engine(args);
    EXPECT_TRUE(run.succeeded()) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    // The first newline must also be the last character, so the output is exactly one line.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    return parse_json(run.out);
  }
};

TEST_F(OcrModelsCli, StatusProfilesAndVerify) {
  Json status = run_ok({"ocr-status"});
  EXPECT_EQ(status["output"], models.string());
  EXPECT_EQ(status["details"]["installedCount"], 0);

  const Json profiles = run_ok({"ocr-profiles"});
  EXPECT_EQ(profiles["details"]["profiles"].size(), 3u);

  write_complete_profile(models, "rapidocr-latin");
  // The short name "Latin" selects the profile with the id "rapidocr-latin".
  const Json verified = run_ok({"ocr-verify", "--profile", "Latin"});
  EXPECT_EQ(verified["message"], "RapidOCR Latin is installed.");
  status = run_ok({"ocr-status"});
  EXPECT_EQ(status["details"]["installed"], Json::array({"rapidocr-latin"}));
  EXPECT_EQ(status["details"]["profiles"]["rapidocr-latin"]["installed"], true);
}

TEST_F(OcrModelsCli, RefusalsAndTheDefaultProfile) {
  // The name is trimmed and lower-cased before the lookup, so " French " is reported as "french".
  ProcessResult run = run_engine({"ocr-verify", "--profile", " French "});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "Unknown OCR profile: french\n");
  run = run_engine({"ocr-download", "--profile", "french"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "Unknown OCR profile: french\n");
  EXPECT_FALSE(fs::exists(models));

  // With no --profile the English one is checked, and a missing model is a normal answer, not a
  // failure.
  const Json verified = run_ok({"ocr-verify"});
  EXPECT_EQ(verified["message"], "RapidOCR English is not fully installed.");
}

TEST_F(OcrModelsCli, InstallDownloadOfCachedFilesAndRemove) {
  const Json installed = run_ok({"ocr-install", "--language", "eng"});
  EXPECT_EQ(installed["message"], "Prepared local OCR model folder for RapidOCR English.");
  // Installing only prepares the folder; the status becomes "installed" once the download has
  // verified the files.
  EXPECT_EQ(parse_json(slurp(models / "rapidocr-english" / "model.json"))["status"], "prepared");

  // Every file at its floor: the download makes no request at all.
  write_complete_profile(models, "rapidocr-english");
  const Json downloaded = run_ok({"ocr-download"});
  EXPECT_EQ(downloaded["message"], "Downloaded and verified RapidOCR English.");
  EXPECT_EQ(parse_json(slurp(models / "rapidocr-english" / "model.json"))["status"], "installed");

  const Json removed = run_ok({"ocr-remove", "--language", "eng"});
  EXPECT_EQ(removed["message"], "Removed local OCR model folder for rapidocr-english.");
  EXPECT_FALSE(fs::exists(models / "rapidocr-english"));
}

TEST_F(OcrModelsCli, ModelsFolderThatIsAFileIsAnUnexpectedFailure) {
  write_file(models, "not a folder");
  const ProcessResult run = run_engine({"ocr-status"});
  EXPECT_TRUE(run.exited);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err, "");
}

}  // namespace
}  // namespace vx::test
