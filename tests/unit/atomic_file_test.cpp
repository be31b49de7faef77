// The one file writer: whole or nothing, permission bits, links, names.
#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "tests/support/test_support.h"

namespace vx::test {
namespace {

// Sorted, because directory order is unspecified and the tests compare whole lists. Hidden names
// are included, so a leftover temporary, whose name starts with a dot, shows up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type bits.
  return info.st_mode & 07777;
}

// Makes every write of this process beyond `bytes` fail with EFBIG (SIGXFSZ
// ignored) for the life of the object.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process, so it has to be ignored before the limit drops. The
    // destructor goes the other way round: limit first, then the handler.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit changes; the hard limit stays, so the destructor may raise the soft one
    // again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(AtomicFile, TargetAppearsOnlyAtCommit) {
  TempDir dir;
  const fs::path target = dir / "out.pdf";
  {
    AtomicFile file(target);
    file.write("whole ");
    file.write("content");
    // Both writes are done, yet nothing may be visible under the final name before commit.
    EXPECT_FALSE(fs::exists(target));
    const std::string temporary = file.temporary_path().filename().string();
    EXPECT_EQ(file.temporary_path().parent_path(), dir.path());
    // The prefix pins the naming scheme (dot, target name, process id, number) that the leftover
    // test below imitates. Being in the target's own folder also keeps both names on one file
    // system, which a rename needs.
    EXPECT_EQ(temporary.rfind(".out.pdf." + std::to_string(::getpid()) + ".", 0), 0U) << temporary;
    EXPECT_TRUE(temporary.ends_with(".tmp")) << temporary;
    file.commit();
  }
  EXPECT_EQ(slurp(target), "whole content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.pdf"});
}

TEST(AtomicFile, FailureLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  const fs::path target = dir / "kept.txt";
  write_file(target, "the only copy");
  // Abandoned before commit: an exception between writes.
  EXPECT_THROW(
      {
        AtomicFile file(target);
        file.write("half");
        throw std::runtime_error("stop");
      },
      std::runtime_error);
  // A write the file system refuses.
  {
    // The limit covers the whole process, including any log the test runner writes, so it lives
    // only in this block.
    const FileSizeLimit limit(64);
    EXPECT_THROW(write_file(target, std::string(1000, 'x')), fs::filesystem_error);
    AtomicFile file(target);
    // The stream may buffer these bytes and report success, and the result is not looked at here,
    // so the error has to come out of commit.
    std::fputs(std::string(1000, 'y').c_str(), file.stream());
    EXPECT_THROW(file.commit(), fs::filesystem_error);
  }
  EXPECT_EQ(slurp(target), "the only copy");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.txt"});
  // A folder that does not exist.
  EXPECT_THROW(AtomicFile(dir / "missing" / "x.txt"), fs::filesystem_error);
}

TEST(AtomicFile, PermissionBits) {
  TempDir dir;
  // With a mask of 022 a new file gets 0666 & ~022 = 0644. The mask belongs to the process, so it
  // is put back at the end of the test.
  const mode_t saved = ::umask(022);
  write_file(dir / "new.txt", "a");
  EXPECT_EQ(mode_of(dir / "new.txt"), 0644U);

  write_file(dir / "private.txt", "a");
  fs::permissions(dir / "private.txt", fs::perms(0600));
  // Overwriting has to keep the mode of the existing file: falling back to 0644 would open a
  // private file to everyone.
  write_file(dir / "private.txt", "b");
  EXPECT_EQ(mode_of(dir / "private.txt"), 0600U);

  write_file(dir / "tool", "a");
  fs::permissions(dir / "tool", fs::perms(0750));
  write_file(dir / "tool", "b");
  EXPECT_EQ(mode_of(dir / "tool"), 0750U);
  {
    // new_file asks for the opposite of the default: the old 0750 is dropped and the mode is that
    // of a freshly created file.
    AtomicFile file(dir / "tool", AtomicFile::Permissions::new_file);
    file.write("c");
    file.commit();
  }
  EXPECT_EQ(mode_of(dir / "tool"), 0644U);
  ::umask(saved);
}

TEST(AtomicFile, LinkIsWrittenThrough) {
  TempDir dir;
  fs::create_directory(dir / "real");
  write_file(dir / "real" / "doc.pdf", "old");
  fs::create_symlink(dir / "real" / "doc.pdf", dir / "link.pdf");
  write_file(dir / "link.pdf", "new");
  // Renaming a temporary onto the link's own name would replace the link with a plain file and
  // leave the real document old. The listing below also shows that no temporary stays in the real
  // folder.
  EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
  EXPECT_EQ(slurp(dir / "real" / "doc.pdf"), "new");
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"doc.pdf"});
}

TEST(AtomicFile, NamesThatNoFileCanHaveOrThatAreLong) {
  TempDir dir;
  write_file(dir / "victim.txt", "keep");
  // C functions stop at the NUL and would see only ".../victim.txt", so without a check the write
  // would land on that file. The same holds for the folder "sub" in the next call.
  EXPECT_THROW(write_file(dir.path().string() + "/victim.txt" + std::string(1, '\0') + ".pdf", "x"),
               fs::filesystem_error);
  EXPECT_THROW(create_folders(dir.path().string() + "/sub" + std::string(1, '\0') + "x"),
               fs::filesystem_error);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"victim.txt"});
  EXPECT_EQ(slurp(dir / "victim.txt"), "keep");

  // A name near the limit of 255 bytes still gets a temporary name.
  const std::string long_name = std::string(240, 'n') + ".pdf";
  // The name has 244 bytes. The usual pattern adds 8 bytes around it plus the digits of the
  // process id, so from four digits on it would pass 255, and the temporary needs a shorter name.
  write_file(dir / long_name, "long");
  EXPECT_EQ(slurp(dir / long_name), "long");
}

TEST(AtomicFile, LeftoverOfAnEarlierProcessIsNeverTouched) {
  TempDir dir;
  // Files named as this process would name its temporaries, as if left by
  // a killed process that had the same id.
  for (int n = 0; n < 100; ++n) {
    // Takes the numbers 0 to 99. A writer that lands on one of them has to move on to another
    // name, not open or delete the file it finds.
    std::ofstream(dir /
                  (".out.txt." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp"))
        << "left";
  }
  write_file(dir / "out.txt", "fresh");
  EXPECT_EQ(slurp(dir / "out.txt"), "fresh");
  const std::vector<std::string> names = names_in(dir.path());
  // The 100 leftovers and out.txt: the writer's own temporary is gone and none of the others was
  // removed.
  EXPECT_EQ(names.size(), 101U);
  for (const std::string& name : names) {
    if (name != "out.txt") {
      EXPECT_EQ(slurp(dir / name), "left") << name;
    }
  }
}

TEST(AtomicFile, CopyKeepsBitsAndTime) {
  TempDir dir;
  // Larger than a usual stdio buffer, so that a copy made in pieces needs more than one.
  write_file(dir / "helper", std::string(200000, 'h'));
  fs::permissions(dir / "helper", fs::perms(0751));
  // Thirty hours back, so that a copy stamped with the current time cannot match by accident.
  const auto time = fs::last_write_time(dir / "helper") - std::chrono::hours(30);
  fs::last_write_time(dir / "helper", time);
  copy_file_whole(dir / "helper", dir / "copy");
  EXPECT_EQ(slurp(dir / "copy"), std::string(200000, 'h'));
  EXPECT_EQ(mode_of(dir / "copy"), 0751U);
  EXPECT_EQ(fs::last_write_time(dir / "copy"), time);
}

}  // namespace
}  // namespace vx::test
