// The engine's rules for showing paths and for naming files after them.
#pragma once

#include <filesystem>
#include <string>

namespace vx {

namespace fs = std::filesystem;

// The text of a path as it is shown to users: repeated separators collapsed,
// "." components dropped, no trailing separator, ".." kept, never made
// absolute, and "." for a path that is left empty. A NUL character, which
// no file name can hold, is shown as U+2400 so that a message keeps it.
std::string path_text(const fs::path& path);

// The extension of the last component, dot included: from the last dot on,
// provided that dot is neither the first nor the last character of the
// component. Empty when there is none ("report", ".pdf", "report.pdf.").
std::string path_extension(const fs::path& path);

// The last component without its extension ("report.final.pdf" gives
// "report.final").
std::string path_stem(const fs::path& path);

// Whether the extension equals `extension` (given in lower case, with its
// dot) without regard to ASCII letter case.
bool has_extension(const fs::path& path, std::string_view extension);

// Whether anything exists at the path; a link whose target is missing counts
// as nothing, and so does a path holding a NUL character. Never throws.
bool path_exists(const fs::path& path);

}  // namespace vx
