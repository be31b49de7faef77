// Helpers shared by the tests: temporary folders, running the built engine,
// and small PDFs made with qpdf.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"

namespace vx::test {

namespace fs = std::filesystem;

// A fresh empty folder, removed with everything in it at the end of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs the built engine with `args`, feeding `input` on standard input.
ProcessResult run_engine(const std::vector<std::string>& args, const std::string& input = {});

// Path of the built engine executable.
fs::path engine_path();

// The shared corpus folder (tables/, robustness/), or empty when absent.
fs::path corpus_dir();

// One page of a fixture PDF.
struct FixturePage {
  // Content stream; may use the fonts /F1 (Helvetica), /F2 (Times-Roman) and
  // /F3 (Courier).
  std::string content;
  std::optional<std::array<double, 4>> media_box = std::array<double, 4>{0, 0, 612, 792};
  std::optional<int> rotate;
};

struct FixtureOptions {
  // Attributes set on the page tree root and inherited by every page.
  std::optional<std::array<double, 4>> inherited_media_box;
  std::optional<int> inherited_rotate;
  bool inherited_resources = false;  // put /Resources (with /F1) on the root instead of the pages
  // Encryption (AES-256): set when `encrypt` is true.
  bool encrypt = false;
  std::string user_password;
  std::string owner_password = "owner";
  // Document-level extras to prove they are not copied.
  bool with_outline_and_info = false;
};

// Writes a PDF with the given pages, building the page tree by hand so that
// inherited attributes stay on the tree.
void write_pdf(const fs::path& path, const std::vector<FixturePage>& pages,
               const FixtureOptions& options = {});

// A page whose content draws the text `label` in Helvetica.
FixturePage text_page(const std::string& label);

// Writes a PDF of `count` Letter pages labelled "Page 1", "Page 2", ...
void write_numbered_pdf(const fs::path& path, int count, const FixtureOptions& options = {});

// Text drawn on each page of a PDF, read back from the page content with
// qpdf (the strings shown by Tj), page by page.
std::vector<std::string> page_texts(const fs::path& path);

// Reads a whole file.
std::string slurp(const fs::path& path);

// The message of the ConversionError that `call` raises, or "(no refusal)"
// when it returns normally. Other failures propagate.
std::string refusal_of(const std::function<void()>& call);

}  // namespace vx::test
