// Reading back the PDFs that the page tools write: what each page carries
// on its own dictionary, document-level keys, and which objects were written.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vx::test {

namespace fs = std::filesystem;

// What one page of a written PDF holds, on its own dictionary or inherited
// from the page tree.
struct PageFacts {
  std::string text;                                // strings drawn by Tj, as page_texts gives them
  std::optional<long long> rotate;                 // /Rotate
  std::optional<std::array<double, 4>> media_box;  // /MediaBox
  bool has_resources = false;                      // /Resources
  bool has_crop_box = false;                       // /CropBox
  bool single_flate_content = false;               // /Contents is one stream with /FlateDecode only
  std::size_t annotations = 0;                     // entries of /Annots
};

std::vector<PageFacts> page_facts(const fs::path& path);

// Keys of the document catalog and of the trailer, sorted.
std::vector<std::string> catalog_keys(const fs::path& path);
std::vector<std::string> trailer_keys(const fs::path& path);

// Whether any object of the file, once decoded, holds `text`: strings and
// names of dictionaries and arrays as qpdf unparses them, and stream data.
bool file_mentions(const fs::path& path, const std::string& text);

// Whether the file can be read by qpdf without any warning.
bool reads_cleanly(const fs::path& path);

}  // namespace vx::test
