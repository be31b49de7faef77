/*
 * Installs the optional OCR helper program from a ZIP package and reports whether it can be used.
 * An installation checks the address, downloads, checks the size, unpacks, puts the helper in its
 * expected place, sets its permissions and writes runtime.json last. A failure before that last
 * step leaves the manifest unwritten, though files already unpacked remain. Readiness is worked
 * out on each call from the helper file and the component table, not from the manifest.
 */
#include "tools/ocr_runtime.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <zip.h>

#include "base/files.h"
#include "base/https.h"
#include "base/paths.h"
#include "base/platform.h"
#include "base/sha256.h"
#include "tools/ocr_catalog.h"

#ifndef VORLIX_RUNTIME_HOST
// Applies only when the build defines no host. default_ocr_runtime_url joins the host, the
// download path and the platform key without adding separators.
#define VORLIX_RUNTIME_HOST "https://vorlix.app"
#endif

namespace vx {

namespace {

constexpr std::string_view HELPER_NAME = "vorlix-ocr-helper";
constexpr std::string_view PACKAGE_NAME = "vorlix-ocr-runtime.zip";
// Compared with the whole archive: 999,999 bytes are refused, 1,000,000 pass.
constexpr std::uintmax_t PACKAGE_MIN_BYTES = 1'000'000;
constexpr long RUNTIME_TIMEOUT_SECONDS = 300;
// 1,048,576 bytes; one buffer of this size serves all members of an archive.
constexpr std::size_t PIECE_BYTES = 1 << 20;

// Whether the engine can run OCR in its own process with each component.
// It cannot with any: it has no in-process OCR route and reads pages only
// through the helper program, whatever OCR libraries the machine may hold.
// A component is reported only when the engine could really use it, so the
// answer for each is false until such a route is built into the engine.
struct InProcessComponent {
  std::string_view key;
  bool usable;
};
// in_process_components looks up three of these names by their exact text, so a name changed here
// must be changed there too.
constexpr InProcessComponent IN_PROCESS_COMPONENTS[] = {
    {"rapidocr_onnxruntime", false},
    {"rapidocr", false},
    {"onnxruntime", false},
    {"cv2", false},
};

// The archive is only read, so it is discarded rather than closed with zip_close, which would
// write changes back and can fail.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Both separators count on every platform, so "bin\helper" and "bin/helper" lead to the same path.
bool is_name_separator(char c) { return c == '/' || c == '\\'; }

// The member's name as a path below the target folder; empty when nothing
// of it remains.
fs::path member_relative_path(std::string_view name) {
  // Drops a drive prefix, so that "C:\bin\helper" becomes "bin/helper".
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.remove_prefix(2);
  }
  fs::path relative;
  std::size_t pos = 0;
  while (pos < name.size()) {
    while (pos < name.size() && is_name_separator(name[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < name.size() && !is_name_separator(name[pos])) ++pos;
    const std::string_view part = name.substr(start, pos - start);
    // A ".." is left out rather than resolved: "/a/../b" gives "a/b", and "../" gives an empty
    // path, which the caller skips.
    if (part.empty() || part == "." || part == "..") continue;
    relative /= fs::path(std::string(part));
  }
  return relative;
}

// The reason is read from the archive handle, which must still be open; the callers' smart
// pointers close it only as the exception unwinds.
[[noreturn]] void zip_failure(const fs::path& archive, zip_t* handle, const std::string& what) {
  throw std::runtime_error(what + " " + path_text(archive) + ": " + zip_strerror(handle));
}

// Copies one member piece by piece, so memory use does not grow with the member's size. The caller
// must have created the target's parent folder.
void extract_member(zip_t* handle, zip_uint64_t index, const fs::path& archive,
                    const fs::path& target, std::vector<char>& piece) {
  std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_fopen_index(handle, index, 0));
  if (!member) zip_failure(archive, handle, "Cannot read a member of the ZIP archive");
  // A link standing at the target (put there by hand) is replaced, never
  // written through.
  std::error_code error;
  // symlink_status looks at the link itself, where status would follow it. With the error_code a
  // target that does not exist yet is simply no link.
  if (fs::is_symlink(fs::symlink_status(target, error))) fs::remove(target);
  // Extracted files get the usual bits of new files, also when they replace
  // an earlier copy, and appear only when whole.
  AtomicFile out(target, AtomicFile::Permissions::new_file);
  while (true) {
    // Negative means failure, 0 the end, anything else the bytes read. With full reads, a member
    // of 2,500,000 bytes arrives as 1,048,576, 1,048,576 and 402,848, then 0.
    const zip_int64_t count = zip_fread(member.get(), piece.data(), piece.size());
    if (count < 0) {
      throw std::runtime_error("Cannot read a member of the ZIP archive " + path_text(archive) +
                               ": " + zip_file_strerror(member.get()));
    }
    if (count == 0) break;
    out.write(std::string_view(piece.data(), static_cast<std::size_t>(count)));
  }
  out.commit();
}

// The first regular file named like the helper below `dir`, in the order
// the file system lists folders; links are not followed.
std::optional<fs::path> find_helper(const fs::path& dir, const std::string& name) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename() == name &&
        entry.symlink_status().type() == fs::file_type::regular) {
      return entry.path();
    }
  }
  return std::nullopt;
}

}  // namespace

std::string runtime_platform_key() { return std::string(platform_key()); }

// The one place where the helper is expected, directly in the runtime folder; the readiness checks
// and the installation all use this path.
fs::path ocr_runtime_executable() { return ocr_runtime_dir() / executable_file_name(HELPER_NAME); }

// A configured address is returned as it stands; install_ocr_runtime checks that it is HTTPS.
std::string default_ocr_runtime_url() {
  const std::string configured = env_value("VORLIX_OCR_RUNTIME_URL");
  if (!configured.empty()) return configured;
  return std::string(VORLIX_RUNTIME_HOST) + std::string(RUNTIME_DOWNLOAD_PATH) +
         runtime_platform_key();
}

Json ocr_runtime_modules() {
  Json modules = Json::object();
  for (const InProcessComponent& component : IN_PROCESS_COMPONENTS) {
    modules[std::string(component.key)] = component.usable;
  }
  return modules;
}

// Unpacks over what `dir` already holds: files of the same name are replaced and others stay.
// Members are written in archive order, so a failure midway leaves the earlier ones in place.
void extract_zip_below(const fs::path& archive, const fs::path& dir) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> handle(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!handle) {
    // Without a handle there is nothing to ask for the error, so its text is built from the code
    // and copied before zip_error_fini frees it.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("Cannot open the ZIP archive " + path_text(archive) + ": " + reason);
  }
  const zip_int64_t count = zip_get_num_entries(handle.get(), 0);
  // Tested before the cast in the loop below, which would turn -1 into a huge count.
  if (count < 0) zip_failure(archive, handle.get(), "Cannot read the ZIP archive");
  std::vector<char> piece(PIECE_BYTES);
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    const char* raw_name = zip_get_name(handle.get(), index, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) zip_failure(archive, handle.get(), "Cannot read the ZIP archive");
    const std::string_view name(raw_name);
    const fs::path relative = member_relative_path(name);
    // An empty name ends here as well, so name.back() below has a character to read.
    if (relative.empty()) continue;
    const fs::path target = dir / relative;
    if (is_name_separator(name.back())) {
      fs::create_directories(target);
      continue;
    }
    // An archive need not list its folders as members of their own, so each file's parents are
    // created here.
    fs::create_directories(target.parent_path());
    extract_member(handle.get(), index, archive, target, piece);
  }
}

namespace {

// An empty file does not count as a helper, and a missing or unreadable one gives false instead of
// an exception.
bool helper_present(const fs::path& helper) {
  std::error_code error;
  const std::uintmax_t helper_bytes = fs::file_size(helper, error);
  return !error && helper_bytes > 0;
}

// Needs onnxruntime together with either of the two rapidocr components. The table above marks
// them all unusable, so for now readiness rests on the helper file alone.
bool in_process_components(const Json& modules) {
  return modules["onnxruntime"].get<bool>() &&
         (modules["rapidocr_onnxruntime"].get<bool>() || modules["rapidocr"].get<bool>());
}

}  // namespace

bool runtime_ready() {
  return helper_present(ocr_runtime_executable()) || in_process_components(ocr_runtime_modules());
}

// Works out the same answer as runtime_ready but keeps both halves to report them; a change to the
// rule belongs in both places.
ToolResult ocr_runtime_status() {
  const fs::path helper = ocr_runtime_executable();
  const Json modules = ocr_runtime_modules();
  const bool helper_ready = helper_present(helper);
  const bool in_process = in_process_components(modules);

  ToolResult result;
  const fs::path runtime_dir = ocr_runtime_dir();
  result.output = path_text(runtime_dir);
  result.message = "Checked optional RapidOCR runtime availability.";
  result.details["ready"] = helper_ready || in_process;
  result.details["helperReady"] = helper_ready;
  result.details["helperPath"] = path_text(helper);
  result.details["runtimeDir"] = path_text(runtime_dir);
  result.details["downloadUrl"] = default_ocr_runtime_url();
  result.details["modules"] = modules;
  result.details["note"] =
      "Runtime packages are intentionally optional and are not bundled with the base installer.";
  return result;
}

ToolResult install_ocr_runtime(const std::optional<std::string>& url) {
  const fs::path runtime_dir = ocr_runtime_dir();
  fs::create_directories(runtime_dir);
  const std::string address = url && !url->empty() ? *url : default_ocr_runtime_url();
  // Made once so that a plain non-HTTPS address and a redirect error during the download end in
  // the same message.
  const ConversionError refusal("OCR runtime package address must use HTTPS");
  if (!is_https_url(address)) throw refusal;

  const fs::path package = runtime_dir / PACKAGE_NAME;
  try {
    https_download(address, package, {RUNTIME_TIMEOUT_SECONDS});
  } catch (const HttpsRedirectError&) {
    throw refusal;
  }
  if (file_size_bytes(package) < PACKAGE_MIN_BYTES) {
    throw ConversionError("Downloaded OCR runtime package is unexpectedly small");
  }
  extract_zip_below(package, runtime_dir);

  const fs::path helper = ocr_runtime_executable();
  // A package may hold the helper in a subfolder, such as "bin". It is then copied up to the
  // expected place, and the unpacked original stays.
  if (!path_exists(helper)) {
    if (const auto found = find_helper(runtime_dir, helper.filename().string())) {
      copy_file_whole(*found, helper);
    }
  }
  if (!path_exists(helper)) {
    throw ConversionError("OCR runtime package did not contain " + std::string(HELPER_NAME));
  }
  // Mode 0755. extract_member gives files the usual bits of new files and applies no mode from the
  // archive, so without this step the helper could not be started.
  if (has_permission_bits()) {
    fs::permissions(helper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }

  // "url" is the address asked for, and the sizes and digests are taken from the files now on
  // disk, the helper's after any copy.
  Json manifest = Json::object();
  manifest["status"] = "installed";
  manifest["url"] = address;
  manifest["archive"] = path_text(package);
  manifest["archiveBytes"] = file_size_bytes(package);
  manifest["archiveSha256"] = file_sha256(package);
  manifest["helper"] = path_text(helper);
  manifest["helperBytes"] = file_size_bytes(helper);
  manifest["helperSha256"] = file_sha256(helper);
  write_file(runtime_dir / "runtime.json", to_json_indented(manifest, text_line_end()));

  ToolResult result;
  result.output = path_text(helper);
  result.message = "Installed optional OCR runtime helper.";
  // Moved only after runtime.json is written, so the caller gets the same fields as the file.
  result.details = std::move(manifest);
  return result;
}

}  // namespace vx
