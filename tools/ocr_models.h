// OCR model verification, status, preparation, download and removal.
//
// Every report is worked out from the model files on disk at the moment of
// the call; the model manifests the tools write are never read back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/sha256.h"
#include "tools/engine.h"
#include "tools/ocr_catalog.h"

namespace vx {

// The verification record of one asset of the profile with this key (not
// normalised): name, path, exists, bytes, minBytes, sha256, ok. File-system
// failures (an unreadable file, a folder in the asset's place) pass through.
Json verify_asset(std::string_view profile_key, const OcrAsset& asset);

// Creates `dir` with its missing parents and writes `model.json` there,
// two-space indented, with the given status ("prepared", "downloading",
// "incomplete" or "installed").
void write_ocr_manifest(const OcrProfile& profile, const std::filesystem::path& dir,
                        std::string_view status);

// The tools ocr-profiles, ocr-status and ocr-verify.
ToolResult list_ocr_profiles();
ToolResult ocr_status();
ToolResult verify_ocr_model(const std::optional<std::string>& profile_key);

// Whether every asset of the profile is present with its size and SHA-256:
// what verify_ocr_model reports as "installed".
bool profile_installed(const OcrProfile& profile);

// The tools ocr-install, ocr-download and ocr-remove.
ToolResult install_ocr_placeholder(const std::optional<std::string>& profile_key);
ToolResult download_ocr_model(const std::optional<std::string>& profile_key);
ToolResult remove_ocr_model(const std::optional<std::string>& profile_key);

// ocr-download against the model hub at `hub_host` (scheme and host; the
// repository path is appended). The tool uses the hub of the build.
ToolResult download_ocr_model_from(const std::optional<std::string>& profile_key,
                                   std::string_view hub_host);

}  // namespace vx
