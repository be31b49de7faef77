/*
 * Reports on, prepares, downloads and removes the model files of the catalogue's profiles.
 * verify_profile_assets decides what counts as installed for the status, the verify tool,
 * profile_installed and, through verify_ocr_model, a finished download. Tools that take an
 * optional profile name normalise it first, so an unknown name throws before any folder is
 * touched. A download marks the manifest as downloading, fetches what is lacking, verifies, and
 * closes with installed or incomplete.
 */
#include "tools/ocr_models.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/https.h"
#include "base/paths.h"
#include "base/platform.h"

namespace vx {

namespace {

// Goes into each manifest and matches verify_asset: the minimum size applies to each asset, the
// digest only where the catalogue gives one.
constexpr std::string_view INTEGRITY = "min-size-now; sha256-enforced-when-profile-hash-is-set";
// Given to each asset's download separately, not to the profile as a whole.
constexpr long DOWNLOAD_TIMEOUT_SECONDS = 120;

// The error_code overload makes a missing path or a failed lookup answer false instead of
// throwing.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Does not stop at the first bad asset, so the report has a record for each one. With a good
// detector, a missing recognizer and a good dictionary, it returns three records and sets
// `installed` to false. The caller's earlier value of `installed` is overwritten.
Json verify_profile_assets(const OcrProfile& profile, bool& installed) {
  Json assets = Json::array();
  installed = true;
  for (const OcrAsset& asset : profile.assets) {
    Json record = verify_asset(profile.key, asset);
    installed = installed && record["ok"].get<bool>();
    assets.push_back(std::move(record));
  }
  return assets;
}

// The key (under `key_name`), label, engine, license and source.
Json profile_identity(const OcrProfile& profile, const char* key_name) {
  Json json = Json::object();
  // The manifest calls this field "profile", the profile list calls it "key".
  json[key_name] = profile.key;
  json["label"] = profile.label;
  json["engine"] = profile.engine;
  json["license"] = profile.license;
  json["source"] = profile.source;
  return json;
}

// Catalogue data only, with no look at the disk; the records of verify_asset describe the files
// actually found.
Json assets_json(const OcrProfile& profile) {
  Json assets = Json::array();
  for (const OcrAsset& asset : profile.assets) assets.push_back(asset_json(asset));
  return assets;
}

// A lower bound, since it adds smallest sizes: minimums of 4,000,000, 10,000,000 and 2,000 give
// 14,002,000.
std::uint64_t estimated_min_bytes(const OcrProfile& profile) {
  std::uint64_t total = 0;
  for (const OcrAsset& asset : profile.assets) total += asset.min_bytes;
  return total;
}

}  // namespace

// A missing file is no error here: its record has 0 bytes, a null digest and ok false. A file that
// exists is hashed even when it is too small or has no expected digest, so each check reads it in
// full.
Json verify_asset(std::string_view profile_key, const OcrAsset& asset) {
  const fs::path path = profile_asset_path(profile_key, asset);
  const bool exists = path_exists(path);
  const std::uintmax_t bytes = exists ? file_size_bytes(path) : 0;
  Json digest = exists ? Json(file_sha256(path)) : Json(nullptr);
  // The order matters: `exists` comes first because a missing file leaves `digest` null, and
  // get_ref to a string would throw on it. With a minimum of 1000, a file of 999 bytes fails
  // before any digest is compared.
  const bool ok = exists && bytes >= asset.min_bytes &&
                  (!asset.sha256 || digest.get_ref<const std::string&>() == *asset.sha256);

  Json record = Json::object();
  record["name"] = asset.name;
  record["path"] = path_text(path);
  record["exists"] = exists;
  record["bytes"] = bytes;
  record["minBytes"] = asset.min_bytes;
  record["sha256"] = std::move(digest);
  record["ok"] = ok;
  return record;
}

// Rebuilt from the catalogue entry on each call, so within one download only the status changes.
void write_ocr_manifest(const OcrProfile& profile, const fs::path& dir, std::string_view status) {
  create_folders(dir);
  Json manifest = profile_identity(profile, "profile");
  manifest["status"] = status;
  manifest["integrity"] = INTEGRITY;
  manifest["assets"] = assets_json(profile);
  write_file(dir / "model.json", to_json_indented(manifest, text_line_end()));
}

ToolResult list_ocr_profiles() {
  Json profiles = Json::array();
  for (const OcrProfile& profile : OCR_PROFILES) {
    Json summary = profile_identity(profile, "key");
    summary["notes"] = profile.notes;
    summary["assetCount"] = profile.assets.size();
    summary["estimatedMinBytes"] = estimated_min_bytes(profile);
    profiles.push_back(std::move(summary));
  }
  ToolResult result;
  result.output = path_text(ocr_models_dir());
  result.message = "Listed built-in OCR model profiles.";
  result.details["profiles"] = std::move(profiles);
  return result;
}

// Gives two separate views. "installed" and "installedCount" cover each folder found, whether or
// not the catalogue knows it, while the "installed" flag inside "profiles" comes from verifying
// the assets. A folder that holds only model.json is therefore counted, yet its profile shows
// prepared true and installed false.
ToolResult ocr_status() {
  const fs::path models_dir = ocr_models_dir();
  std::vector<std::string> names;
  // directory_iterator throws on a missing folder; before the first preparation or download the
  // list is simply empty.
  if (path_exists(models_dir)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(models_dir)) {
      // is_directory follows links, so a link to a folder counts as one.
      if (is_folder(entry.path())) names.push_back(entry.path().filename().string());
    }
  }
  // Byte order of UTF-8 text is the order of its code points.
  std::sort(names.begin(), names.end());

  Json profiles = Json::object();
  for (const OcrProfile& profile : OCR_PROFILES) {
    bool installed = false;
    Json assets = verify_profile_assets(profile, installed);
    Json entry = Json::object();
    entry["label"] = profile.label;
    entry["prepared"] = is_folder(ocr_profile_dir(profile.key));
    entry["installed"] = installed;
    entry["assets"] = std::move(assets);
    profiles[profile.key] = std::move(entry);
  }

  ToolResult result;
  result.output = path_text(models_dir);
  result.message = "Checked local OCR model folder.";
  result.details["installed"] = names;
  result.details["installedCount"] = names.size();
  result.details["profiles"] = std::move(profiles);
  return result;
}

// Needs only the flag and drops the records, but costs the same hashing as a full verification.
bool profile_installed(const OcrProfile& profile) {
  bool installed = false;
  verify_profile_assets(profile, installed);
  return installed;
}

ToolResult verify_ocr_model(const std::optional<std::string>& profile_key) {
  const OcrProfile& profile = ocr_profile(normalize_ocr_profile(profile_key));
  bool installed = false;
  Json assets = verify_profile_assets(profile, installed);
  ToolResult result;
  result.output = path_text(ocr_profile_dir(profile.key));
  result.message = profile.label + " is " + (installed ? "installed" : "not fully installed") + ".";
  result.details["profile"] = profile.key;
  result.details["installed"] = installed;
  result.details["assets"] = std::move(assets);
  return result;
}

// Creates the folder and its manifest only; no asset is fetched, and assets already there stay as
// they are.
ToolResult install_ocr_placeholder(const std::optional<std::string>& profile_key) {
  const OcrProfile& profile = ocr_profile(normalize_ocr_profile(profile_key));
  const fs::path dir = ocr_profile_dir(profile.key);
  write_ocr_manifest(profile, dir, "prepared");
  ToolResult result;
  result.output = path_text(dir);
  result.message = "Prepared local OCR model folder for " + profile.label + ".";
  result.details["profile"] = profile.key;
  result.details["assets"] = assets_json(profile);
  return result;
}

ToolResult remove_ocr_model(const std::optional<std::string>& profile_key) {
  // ocr_profile_dir does not check its key, so normalising first is what ties the removal below to
  // a catalogue profile's folder. A folder that does not exist is no error.
  const std::string key = normalize_ocr_profile(profile_key);
  const fs::path dir = ocr_profile_dir(key);
  // remove_all takes a link itself away, never what it points to.
  fs::remove_all(dir);
  ToolResult result;
  result.output = path_text(dir);
  result.message = "Removed local OCR model folder for " + key + ".";
  result.details["profile"] = key;
  return result;
}

ToolResult download_ocr_model(const std::optional<std::string>& profile_key) {
  return download_ocr_model_from(profile_key, HF_HOST);
}

ToolResult download_ocr_model_from(const std::optional<std::string>& profile_key,
                                   std::string_view hub_host) {
  const OcrProfile& profile = ocr_profile(normalize_ocr_profile(profile_key));
  const fs::path dir = ocr_profile_dir(profile.key);
  write_ocr_manifest(profile, dir, "downloading");

  const std::string base_url = hf_base_url(hub_host);
  Json downloaded = Json::array();
  for (const OcrAsset& asset : profile.assets) {
    const fs::path path = profile_asset_path(profile.key, asset);
    // An asset's relative path may contain subfolders, which must exist before the download writes
    // beside the asset.
    fs::create_directories(path.parent_path());
    // Size alone decides here; digests are left to the verification after the loop. With a minimum
    // of 1000, a file of 1000 bytes is kept and one of 999 is fetched again.
    const bool cached = path_exists(path) && file_size_bytes(path) >= asset.min_bytes;
    // The body goes to a hidden temporary file beside the asset and takes
    // the asset's place only once whole.
    if (!cached) https_download(base_url + "/" + asset.path, path, {DOWNLOAD_TIMEOUT_SECONDS});
    Json entry = Json::object();
    entry["name"] = asset.name;
    entry["path"] = path_text(path);
    entry["bytes"] = file_size_bytes(path);
    entry["cached"] = cached;
    downloaded.push_back(std::move(entry));
  }

  const ToolResult verified = verify_ocr_model(profile.key);
  if (!verified.details["installed"].get<bool>()) {
    // Recorded before the throw, so the folder shows how the attempt ended. If a download itself
    // throws, this point is not reached and the status stays "downloading".
    write_ocr_manifest(profile, dir, "incomplete");
    throw ConversionError("Downloaded OCR profile but verification failed: " + profile.key);
  }
  write_ocr_manifest(profile, dir, "installed");

  ToolResult result;
  result.output = path_text(dir);
  result.message = "Downloaded and verified " + profile.label + ".";
  result.details["profile"] = profile.key;
  result.details["downloaded"] = std::move(downloaded);
  // Adds the verification's installed flag and asset records; "profile" is overwritten with the
  // same key, and "downloaded" is kept.
  for (const auto& [key, value] : verified.details.items()) result.details[key] = value;
  return result;
}

}  // namespace vx
