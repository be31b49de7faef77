// OCR runtime readiness and installation against a real HTTPS server on
// 127.0.0.1, trusted through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/files.h"
#include "base/https.h"
#include "base/sha256.h"
#include "tests/support/https_server.h"
#include "tests/support/ocr_fixtures.h"
#include "tests/support/test_support.h"
#include "tools/ocr_runtime.h"

namespace vx::test {
namespace {

// The tests compare an installed helper with this text by content, size and hash. It must not be
// empty, since an empty helper file counts as not installed.
const std::string HELPER_SCRIPT = "#!/bin/sh\necho '{}'\n";

// Runs the installer against a local HTTPS server. The target folder, the package address and the
// trusted certificate reach the code through environment variables, so the overrides must be alive
// before a test calls it. The runtime folder is not created here, which lets tests see who creates
// it.
class OcrRuntime : public ::testing::Test {
 protected:
  // The order of the members matters: the certificate is made inside temp, the server needs both,
  // and cert_file needs the certificate's path. Destruction runs in reverse, so temp goes last.
  TempDir temp;
  fs::path runtime = temp / "runtime";
  fs::path helper = runtime / "vorlix-ocr-helper";
  // The downloaded archive is kept here after an installation, and also after one that is refused
  // later on.
  fs::path package = runtime / "vorlix-ocr-runtime.zip";
  Certificate certificate = make_certificate(temp.path(), "server");
  HttpsTestServer server{temp.path(), certificate};
  ScopedEnv runtime_env{"VORLIX_OCR_RUNTIME_DIR", runtime.string()};
  // No value, so that an address set in the developer's own environment cannot change which one is
  // reported or used.
  ScopedEnv url_env{"VORLIX_OCR_RUNTIME_URL", std::nullopt};
  ScopedEnv cert_file{"SSL_CERT_FILE", certificate.cert.string()};
  ScopedEnv cert_dir{"SSL_CERT_DIR", std::nullopt};

  // Serves a package made of `members`, padded to at least the floor.
  std::string serve_package(const std::vector<ZipMember>& members,
                            std::uintmax_t bytes = 1'200'000) {
    // A fresh number per call keeps earlier packages on disk, so tests can compare the installed
    // archive with served-0.zip. The route /pkg is pointed at the newest one each time.
    const fs::path source = temp / ("served-" + std::to_string(served_++) + ".zip");
    write_zip(source, members, bytes);
    server.set_route("/pkg", {{"file", source.string()}});
    return server.base_url() + "/pkg";
  }

  std::string refusal(const std::optional<std::string>& url) {
    // Catches ConversionError alone. Another exception leaves this method and fails the test, so a
    // network or zip error cannot pass for a refusal.
    try {
      install_ocr_runtime(url);
    } catch (const ConversionError& error) {
      return error.what();
    }
    // A marker in place of an exception, so that an installation that went through shows up as a
    // text mismatch.
    return "(no refusal)";
  }

 private:
  int served_ = 0;
};

// Asking for the status is free of side effects: the runtime folder must still be missing
// afterwards. The details are compared as text, which fixes the order of the keys too.
TEST_F(OcrRuntime, StatusWithNothingInstalled) {
  const ToolResult result = ocr_runtime_status();
  EXPECT_EQ(result.output, runtime.string());
  EXPECT_EQ(result.message, "Checked optional RapidOCR runtime availability.");
  EXPECT_EQ(to_json_line(result.details),
            "{\"ready\": false, \"helperReady\": false, \"helperPath\": \"" + helper.string() +
                "\", \"runtimeDir\": \"" + runtime.string() + "\", \"downloadUrl\": \"" +
                default_ocr_runtime_url() +
                "\", \"modules\": {\"rapidocr_onnxruntime\": false, \"rapidocr\": false, "
                "\"onnxruntime\": false, \"cv2\": false}, \"note\": \"Runtime packages are "
                "intentionally optional and are not bundled with the base installer.\"}");
  EXPECT_FALSE(fs::exists(runtime));
  EXPECT_EQ(runtime_platform_key(), "linux");
  const std::string url = default_ocr_runtime_url();
  // Compares the end of the address and leaves the host open. If the address were shorter than the
  // expected ending, the subtraction would wrap round and substr would throw instead of matching.
  EXPECT_EQ(url.substr(url.size() - std::string("/api/download/ocr-runtime-linux").size()),
            "/api/download/ocr-runtime-linux");
  EXPECT_TRUE(is_https_url(url));
}

// Ready means that the helper path is a regular file with at least one byte; no manifest is
// needed. The steps go through an empty file, a one-byte file and a folder of the same name, and
// the middle one alone counts.
TEST_F(OcrRuntime, ReadinessComesFromTheHelperFileAlone) {
  fs::create_directories(runtime);
  write_file(helper, "");
  EXPECT_EQ(ocr_runtime_status().details["helperReady"], false);
  write_file(helper, "x");
  const Json details = ocr_runtime_status().details;
  EXPECT_EQ(details["helperReady"], true);
  EXPECT_EQ(details["ready"], true);
  fs::remove(helper);
  fs::create_directories(helper);
  EXPECT_EQ(ocr_runtime_status().details["ready"], false);
}

// An empty address falls back to the variable, and a given address wins over it. The server's
// request list shows which of the two was really fetched.
TEST_F(OcrRuntime, AddressFromTheVariableAndTheOption) {
  ScopedEnv url("VORLIX_OCR_RUNTIME_URL", serve_package({{"vorlix-ocr-helper", HELPER_SCRIPT}}));
  EXPECT_EQ(ocr_runtime_status().details["downloadUrl"], server.base_url() + "/pkg");
  install_ocr_runtime("");
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/pkg"});

  // Serves the same package under a second path, so the two installations differ in nothing but
  // the address.
  server.set_route("/other", {{"file", (temp / "served-0.zip").string()}});
  const ToolResult result = install_ocr_runtime(server.base_url() + "/other");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/pkg", "/other"}));
  EXPECT_EQ(result.details["url"], server.base_url() + "/other");
}

// The helper is stored with mode 0644 and must end up as 0755, so the installer sets the execute
// bits itself instead of relying on the archive.
TEST_F(OcrRuntime, HelperAtTheTopAndTheManifest) {
  const std::string url =
      serve_package({{"vorlix-ocr-helper", HELPER_SCRIPT, 0100644}, {"lib/notes.txt", "notes"}});
  const ToolResult result = install_ocr_runtime(url);
  EXPECT_EQ(result.output, helper.string());
  EXPECT_EQ(result.message, "Installed optional OCR runtime helper.");
  EXPECT_EQ(slurp(helper), HELPER_SCRIPT);
  EXPECT_EQ(slurp(runtime / "lib" / "notes.txt"), "notes");
  EXPECT_EQ(fs::status(helper).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));

  // The 1200000 is the default size to which serve_package pads the archive. Hashes are taken from
  // the served package and the installed helper, so the manifest has to describe the files as they
  // lie on disk.
  const std::string expected =
      "{\n  \"status\": \"installed\",\n  \"url\": \"" + url + "\",\n  \"archive\": \"" +
      package.string() + "\",\n  \"archiveBytes\": 1200000,\n  \"archiveSha256\": \"" +
      file_sha256(temp / "served-0.zip") + "\",\n  \"helper\": \"" + helper.string() +
      "\",\n  \"helperBytes\": " + std::to_string(HELPER_SCRIPT.size()) +
      ",\n  \"helperSha256\": \"" + file_sha256(helper) + "\"\n}";
  EXPECT_EQ(slurp(runtime / "runtime.json"), expected);
  // The returned details and the manifest hold the same data in the same order, so a change to one
  // has to be made to both.
  EXPECT_EQ(to_json_indented(result.details, "\n"), expected);
  EXPECT_EQ(slurp(package), slurp(temp / "served-0.zip"));
  EXPECT_EQ(ocr_runtime_status().details["ready"], true);
}

// The helper may lie at any depth in the package. It is copied, not moved: the nested file stays,
// and the copy keeps its modification time.
TEST_F(OcrRuntime, HelperInAFolderIsCopiedToTheTop) {
  install_ocr_runtime(serve_package({{"dist/bin/vorlix-ocr-helper", HELPER_SCRIPT}}));
  const fs::path nested = runtime / "dist/bin/vorlix-ocr-helper";
  EXPECT_EQ(slurp(helper), HELPER_SCRIPT);
  EXPECT_EQ(slurp(nested), HELPER_SCRIPT);
  EXPECT_EQ(fs::last_write_time(helper), fs::last_write_time(nested));
  EXPECT_EQ(fs::status(helper).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
}

// The name must match exactly, so a member ending in .exe does not count. The refusal comes after
// unpacking, which leaves the archive and its members behind, but before the manifest is written,
// so an earlier runtime.json stays as it was.
TEST_F(OcrRuntime, PackageWithoutHelper) {
  fs::create_directories(runtime);
  write_file(runtime / "runtime.json", "{\"from\": \"an earlier installation\"}");
  const std::string url = serve_package({{"bin/vorlix-ocr-helper.exe", "no"}, {"readme", "r"}});
  EXPECT_EQ(refusal(url), "OCR runtime package did not contain vorlix-ocr-helper");
  EXPECT_TRUE(fs::exists(package));
  EXPECT_EQ(slurp(runtime / "readme"), "r");
  EXPECT_EQ(slurp(runtime / "runtime.json"), "{\"from\": \"an earlier installation\"}");
}

// The floor is inclusive: 999,999 bytes are refused and 1,000,000 are accepted. The check runs on
// the stored download and before unpacking, so the archive is there while none of its members are.
TEST_F(OcrRuntime, SizeFloor) {
  const std::vector<ZipMember> members = {{"vorlix-ocr-helper", HELPER_SCRIPT}};
  EXPECT_EQ(refusal(serve_package(members, 999'999)),
            "Downloaded OCR runtime package is unexpectedly small");
  EXPECT_EQ(fs::file_size(package), 999'999u);
  EXPECT_FALSE(fs::exists(helper));
  EXPECT_FALSE(fs::exists(runtime / "padding.bin"));

  const ToolResult result = install_ocr_runtime(serve_package(members, 1'000'000));
  EXPECT_EQ(result.details["archiveBytes"], 1'000'000);
  EXPECT_TRUE(fs::exists(helper));
}

TEST_F(OcrRuntime, PackageThatIsNotAZip) {
  // Exactly the size floor, so the download passes the size check and the failure comes from the
  // zip reader. That is an ordinary runtime error, not a refusal worded for the user.
  server.set_route("/pkg", {{"size", 1'000'000}, {"fill", "x"}});
  try {
    install_ocr_runtime(server.base_url() + "/pkg");
    FAIL() << "no failure";
  } catch (const ConversionError& error) {
    FAIL() << "refused as " << error.what();
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Not a zip archive"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(fs::file_size(package), 1'000'000u);
  EXPECT_FALSE(fs::exists(runtime / "runtime.json"));
}

TEST_F(OcrRuntime, EveryMemberLandsBelowTheRuntimeFolderAsAPlainFile) {
  // The list mixes names that point outside the folder with modes that ask for more than a plain
  // file: 0120777 marks a symbolic link, and 0104777 adds the set-user-ID bit.
  install_ocr_runtime(serve_package({
      {"vorlix-ocr-helper", HELPER_SCRIPT},
      {"../../escape.txt", "1"},
      {"a/../../b.txt", "2"},
      {"/abs/c.txt", "3"},
      {"C:\\win\\d.txt", "4"},
      {"./e/./f.txt", "5"},
      {"..", "6"},
      {"link", "/etc/passwd", 0120777},
      {"setuid", "7", 0104777},
      {"folder/", ""},
  }));
  // Names are cleaned by dropping parts, not by resolving them. Components "." and "..", a leading
  // slash and a drive prefix go, and backslashes separate like slashes. So "a/../../b.txt" becomes
  // a/b.txt, where resolving it would lose the "a".
  EXPECT_EQ(slurp(runtime / "escape.txt"), "1");
  EXPECT_EQ(slurp(runtime / "a" / "b.txt"), "2");
  EXPECT_EQ(slurp(runtime / "abs" / "c.txt"), "3");
  EXPECT_EQ(slurp(runtime / "win" / "d.txt"), "4");
  EXPECT_EQ(slurp(runtime / "e" / "f.txt"), "5");
  EXPECT_FALSE(fs::exists(temp / "escape.txt"));
  EXPECT_FALSE(fs::exists(temp / "b.txt"));
  EXPECT_FALSE(fs::exists(fs::path("/abs")));
  EXPECT_FALSE(fs::is_symlink(runtime / "link"));
  // The link's target is stored in the archive as the member's data, so the plain file holds that
  // path as its text.
  EXPECT_EQ(slurp(runtime / "link"), "/etc/passwd");
  const fs::perms setuid_perms = fs::status(runtime / "setuid").permissions();
  // The archive's mode bits are not carried over: set-user-ID, execute and write for others must
  // all be absent.
  EXPECT_EQ(setuid_perms & (fs::perms::set_uid | fs::perms::owner_exec | fs::perms::others_write),
            fs::perms::none);
  EXPECT_TRUE(fs::is_directory(runtime / "folder"));
}

// Writing through the link would overwrite outside.txt, which lies beyond the runtime folder. The
// link itself has to be removed first, and a new file put in its place.
TEST_F(OcrRuntime, LinkAtAMembersPlaceIsReplacedNotFollowed) {
  fs::create_directories(runtime);
  write_file(temp / "outside.txt", "keep");
  fs::create_symlink(temp / "outside.txt", runtime / "notes.txt");
  install_ocr_runtime(serve_package({{"vorlix-ocr-helper", HELPER_SCRIPT}, {"notes.txt", "new"}}));
  EXPECT_EQ(slurp(temp / "outside.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(runtime / "notes.txt"));
  EXPECT_EQ(slurp(runtime / "notes.txt"), "new");
}

TEST_F(OcrRuntime, AddressesThatAreNotHttpsAreRefusedBeforeAnyRequest) {
  const std::string refused = "OCR runtime package address must use HTTPS";
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/pkg";
  EXPECT_EQ(refusal(plain), refused);
  EXPECT_EQ(refusal("ftp://example.invalid/pkg"), refused);
  EXPECT_EQ(refusal("127.0.0.1/pkg"), refused);
  {
    // Lives for this block alone, so the variable has its earlier state again before the HTTPS
    // check at the end. Both a missing and an empty argument take the address from it, and it is
    // checked like a given one.
    ScopedEnv url("VORLIX_OCR_RUNTIME_URL", plain);
    EXPECT_EQ(refusal(std::nullopt), refused);
    EXPECT_EQ(refusal(""), refused);
  }
  EXPECT_TRUE(server.requests().empty());
  // The folder is created before the address is checked, so a refusal leaves it behind, but empty.
  EXPECT_TRUE(fs::is_directory(runtime));
  EXPECT_TRUE(fs::is_empty(runtime));

  // The scheme is compared without regard to case.
  const std::string url = serve_package({{"vorlix-ocr-helper", HELPER_SCRIPT}});
  // Dropping the first five characters removes "https" and leaves "://" and the rest, to which the
  // upper-case scheme is joined.
  install_ocr_runtime("HTTPS" + url.substr(5));
  EXPECT_TRUE(fs::exists(helper));
}

// The first hop is relative and stays on HTTPS, so it is followed; the second leads to plain HTTP
// and is refused. The address therefore has to be checked at each hop, and the package file must
// not be opened before the last one, or the earlier package would be lost.
TEST_F(OcrRuntime, RedirectAwayFromHttpsIsRefusedBeforeAnythingIsWritten) {
  fs::create_directories(runtime);
  write_file(package, "earlier package");
  server.set_route("/pkg", {{"status", 302}, {"location", "/pkg2"}});
  server.set_route("/pkg2",
                   {{"status", 301},
                    {"location", "http://127.0.0.1:" + std::to_string(server.port()) + "/plain"}});
  EXPECT_EQ(refusal(server.base_url() + "/pkg"), "OCR runtime package address must use HTTPS");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/pkg", "/pkg2"}));
  EXPECT_EQ(slurp(package), "earlier package");
}

// A server error surfaces as HttpsError, and the body of the error page must not replace the
// stored package.
TEST_F(OcrRuntime, ErrorStatusLeavesTheEarlierPackage) {
  fs::create_directories(runtime);
  write_file(package, "earlier package");
  server.set_route("/pkg", {{"status", 500}, {"body", "down"}});
  EXPECT_THROW(install_ocr_runtime(server.base_url() + "/pkg"), HttpsError);
  EXPECT_EQ(slurp(package), "earlier package");
}

}  // namespace
}  // namespace vx::test
