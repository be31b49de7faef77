/*
 * Checks the path helpers as plain text functions, with tables of inputs and expected results; no
 * case creates or reads a file.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(PathText, NormalForm) {
  // ".." stays in "a/../b": if a is a symlink, plain "b" could name another file.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"out//t.csv", "out/t.csv"},
      {"./a/./b/", "a/b"},
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/tmp//x.pdf", "/tmp/x.pdf"},
      {"a/../b", "a/../b"},
      {"//a", "/a"},
      {"rel/path.pdf", "rel/path.pdf"},
      {"/", "/"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(path_text(input), expected) << input;
}

TEST(PathNames, ExtensionAndStem) {
  struct Case {
    std::string path, extension, stem;
  };
  // Only the last dot counts, and neither a leading nor a trailing dot starts an extension.
  // "dir.pdf/" is read without its slash.
  const std::vector<Case> cases = {
      {"report.pdf", ".pdf", "report"},
      {"dir/report.final.pdf", ".pdf", "report.final"},
      {".pdf", "", ".pdf"},
      {"report", "", "report"},
      {"report.pdf.", "", "report.pdf."},
      {"Scan.PDF", ".PDF", "Scan"},
      {"dir.pdf/", ".pdf", "dir"},
      {"report.pdf.bak", ".bak", "report.pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(path_stem(c.path), c.stem) << c.path;
  }
  // Matching ignores case, although path_extension returns ".PDF" as written.
  EXPECT_TRUE(has_extension("a/report.PdF", ".pdf"));
  EXPECT_FALSE(has_extension("a/.pdf", ".pdf"));
  EXPECT_FALSE(has_extension("report.pdf.bak", ".pdf"));
}

}  // namespace
}  // namespace vx
