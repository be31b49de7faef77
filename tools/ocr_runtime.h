// The optional OCR runtime: where its helper lives, whether OCR can run, and
// installation of the runtime package.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "tools/engine.h"

namespace vx {

// Path on the maker's download host; the platform key follows it.
inline constexpr std::string_view RUNTIME_DOWNLOAD_PATH = "/api/download/ocr-runtime-";

// "mac", "windows", or "linux" on every other platform.
std::string runtime_platform_key();

// The runtime folder joined with the helper's file name (vorlix-ocr-helper,
// with ".exe" on Windows), whether or not a file is there.
std::filesystem::path ocr_runtime_executable();

// VORLIX_OCR_RUNTIME_URL when set and not empty, else the maker's endpoint
// for this platform.
std::string default_ocr_runtime_url();

// The in-process OCR components the engine can use, as the modules object:
// rapidocr_onnxruntime, rapidocr, onnxruntime, cv2.
Json ocr_runtime_modules();

// Unpacks every member of the ZIP archive below `dir`: drive letters,
// leading separators and empty, "." and ".." components are dropped from
// member names; members become plain files and folders with default
// permissions (links and permission bits in the archive are not applied).
// Throws std::runtime_error with libzip's words for an unreadable archive.
void extract_zip_below(const std::filesystem::path& archive, const std::filesystem::path& dir);

// The tools ocr-runtime and ocr-runtime-install.
ToolResult ocr_runtime_status();

// Whether OCR can run: what ocr_runtime_status reports as "ready".
bool runtime_ready();
ToolResult install_ocr_runtime(const std::optional<std::string>& url);

}  // namespace vx
