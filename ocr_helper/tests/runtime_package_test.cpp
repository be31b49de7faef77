// The runtime package end to end: served over HTTPS, installed by the
// engine, and run by ocr-run over a generated three-page PDF with the test
// models placed in a profile folder.
#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "base/json.h"
#include "ocr_helper/tests/ocr_fixtures.h"
#include "tests/support/https_server.h"
#include "tests/support/test_support.h"

namespace vx::ocr::test {
namespace {

using vx::test::Certificate;
using vx::test::HttpsTestServer;
using vx::test::ScopedEnv;
using vx::test::TempDir;

// Copies a model and appends to it one length-delimited field of a number
// the ONNX model record does not use, which protobuf readers skip: the file
// reaches `min_bytes` while the model that ONNX Runtime reads stays the same.
void write_padded_model(const fs::path& source, const fs::path& target, std::uintmax_t min_bytes) {
  std::string data = read_file(source);
  const auto append_varint = [&](std::uint64_t value) {
    while (value >= 0x80) {
      data += static_cast<char>((value & 0x7F) | 0x80);
      value >>= 7;
    }
    data += static_cast<char>(value);
  };
  if (data.size() < min_bytes) {
    const std::uint64_t field = 1000;
    const std::uint64_t padding = min_bytes - data.size();
    append_varint(field << 3 | 2);
    append_varint(padding);
    data.append(padding, '\0');
  }
  fs::create_directories(target.parent_path());
  write_file(target, data);
}

TEST(RuntimePackage, InstalledPackageReadsPagesThroughTheEngine) {
  if (!models_present()) {
    GTEST_SKIP() << "The PP-OCR test models are not in " << models_dir()
                 << "; scripts/setup fetches them.";
  }
  TempDir temp;
  const fs::path models = temp / "models";
  const fs::path runtime = temp / "runtime";
  const fs::path out = temp / "out";
  ScopedEnv models_env("VORLIX_OCR_MODELS_DIR", models.string());
  ScopedEnv runtime_env("VORLIX_OCR_RUNTIME_DIR", runtime.string());
  ScopedEnv url_env("VORLIX_OCR_RUNTIME_URL", std::nullopt);

  const Certificate certificate = vx::test::make_certificate(temp.path(), "server");
  HttpsTestServer server(temp.path(), certificate);
  ScopedEnv trust("SSL_CERT_FILE", certificate.cert.string());
  server.set_route("/vorlix-ocr-runtime-linux.zip", {{"file", VORLIX_OCR_PACKAGE_PATH}});
  ProcessResult run = vx::test::run_engine(
      {"ocr-runtime-install", "--url", server.base_url() + "/vorlix-ocr-runtime-linux.zip"});
  ASSERT_TRUE(run.succeeded()) << run.out << run.err;
  ASSERT_TRUE(fs::exists(runtime / "vorlix-ocr-helper"));
  EXPECT_EQ(parse_json(vx::test::run_engine({"ocr-runtime"}).out)["details"]["ready"], true);

  // The English profile's floors: detector 50,000,000 bytes, recognizer
  // 5,000,000, dictionary 100.
  const fs::path profile = models / "rapidocr-english";
  write_padded_model(det_model(), profile / "detection" / "v5" / "det.onnx", 50'000'000);
  write_padded_model(rec_model(), profile / "languages" / "english" / "rec.onnx", 5'000'000);
  fs::copy_file(dictionary(), profile / "languages" / "english" / "dict.txt");
  ASSERT_EQ(parse_json(vx::test::run_engine({"ocr-verify"}).out)["details"]["installed"], true);

  const std::vector<std::vector<std::string>> pages = {
      {"Shipping manifest 7", "Forty crates of apples"},
      {},
      {"Signed by the driver", "Checked at the gate"},
  };
  std::vector<vx::test::FixturePage> fixture;
  for (const auto& lines : pages) fixture.push_back(text_lines_page(lines, 300, 140, 14));
  vx::test::write_pdf(temp / "Manifest.pdf", fixture);

  run = vx::test::run_engine(
      {"ocr-run", (temp / "Manifest.pdf").string(), "--output-dir", out.string(), "--pages", ""});
  ASSERT_TRUE(run.succeeded()) << run.out << run.err;
  const Json result = parse_json(run.out);
  EXPECT_EQ(result["message"], "OCR text exported for 3 page(s).");
  EXPECT_EQ(result["details"]["pages"], Json::array({1, 2, 3}));
  EXPECT_EQ(result["details"]["lineCount"], 4);

  // The combined text: each page's block in order, the empty page as its
  // header alone.
  const std::vector<std::string> lines = file_lines(out / "Manifest-ocr.txt");
  ASSERT_EQ(lines.size(), 10u) << read_file(out / "Manifest-ocr.txt");
  EXPECT_EQ(lines[0], "--- Page 1 ---");
  EXPECT_GE(character_accuracy(pages[0][0], lines[1]), 0.9) << lines[1];
  EXPECT_GE(character_accuracy(pages[0][1], lines[2]), 0.9) << lines[2];
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "--- Page 2 ---");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "--- Page 3 ---");
  EXPECT_GE(character_accuracy(pages[2][0], lines[8]), 0.9) << lines[8];
  EXPECT_GE(character_accuracy(pages[2][1], lines[9]), 0.9) << lines[9];

  const Json summary = parse_json(read_file(out / "Manifest-ocr.json"));
  ASSERT_EQ(summary["pages"].size(), 3u);
  EXPECT_EQ(summary["pages"][1]["lineCount"], 0);
  EXPECT_EQ(summary["pages"][2]["pageCount"], 3);
}

}  // namespace
}  // namespace vx::ocr::test
