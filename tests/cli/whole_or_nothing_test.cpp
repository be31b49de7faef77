// Writes that fail for real: the built engine runs as a child whose file
// size is limited (setrlimit RLIMIT_FSIZE, SIGXFSZ ignored, so writes fail
// with EFBIG), on a full tmpfs when the test may mount one, and killed in the
// middle of a write. Every case must fail, leave every input byte for byte,
// and leave no output and no temporary file.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "base/json.h"
#include "tests/support/https_server.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/ocr_fixtures.h"
#include "tests/support/table_fixtures.h"
#include "tests/support/test_support.h"

namespace vx::test {
namespace {

// Runs the built engine with `args`, its files limited to `max_file_bytes`.
ProcessResult run_engine_limited(const std::vector<std::string>& args,
                                 std::optional<rlim_t> max_file_bytes) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const std::string engine = engine_path().string();
  std::vector<std::string> words = {engine};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change from here until execv.
  // Building it before the fork leaves the child no memory to allocate.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // An ignored signal stays ignored across execv, while a handler would be reset to the default,
    // which ends the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (max_file_bytes) {
      // The current limits are read first so that only the soft limit changes and the hard one is
      // passed back as it was.
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = *max_file_bytes;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(engine.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and unflushed streams inherited
    // from the test process, and 127 can't be mistaken for the status 1 that the failing cases
    // expect.
    _exit(127);
  }
  // The parent must give up its write ends: while one stays open, read never reports the end of
  // the stream and the loop below never finishes.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  // Both pipes are drained together. Reading one to its end first could hang, with the child
  // blocked on the other once that pipe is full.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    // A failed poll, for example one interrupted by a signal, is simply tried again.
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, so a finished pipe can keep its slot. A hang-up also sets
      // revents, and the read that follows then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  // The child is reaped only after both streams have ended, so it can't be stuck on a full pipe
  // while the parent waits.
  waitpid(child, &status, 0);
  result.exited = WIFEXITED(status);
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// Every file below `dir` (relative path -> content): the folder's whole
// state, temporary files included.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    // Folders get a fixed text in place of content, so even an empty folder left behind shows up
    // as a difference.
    files[name] = entry.is_directory() ? "(folder)" : slurp(entry.path());
  }
  return files;
}

// Lets a test compare names alone, so that a failure prints a short list instead of whole PDFs.
// The map keeps the names sorted, which is why expected lists are written in sorted order.
std::vector<std::string> names_of(const std::map<std::string, std::string>& files) {
  std::vector<std::string> names;
  for (const auto& item : files) names.push_back(item.first);
  return names;
}

FixturePage page_of(std::string content) {
  FixturePage page;
  page.content = std::move(content);
  return page;
}

// The inputs every case may use: PDFs large enough that no output fits
// below the limit, two images and a table.
void write_inputs(const fs::path& dir) {
  write_numbered_pdf(dir / "a.pdf", 40);
  write_numbered_pdf(dir / "b.pdf", 5);
  PngFixture png;
  png.width = 64;
  png.height = 48;
  png.pixels = repeat(64 * 48, {200, 30, 90});
  write_png_fixture(dir / "photo.png", png);
  write_jpeg_fixture(dir / "photo.jpg", 32, 32, JpegColour::rgb, repeat(32 * 32, {10, 120, 240}));
  std::vector<std::vector<std::string>> cells;
  for (int row = 0; row < 20; ++row) cells.push_back({"r" + std::to_string(row), "cell", "x"});
  write_pdf(dir / "table.pdf", {page_of(ruled_table(cells))});
}

// The name is also used as a folder name by expect_every_case_fails, so it must be unique and hold
// no slash.
struct FailingCase {
  std::string name;
  std::vector<std::string> args;  // "@" stands for the case's folder
};

// A lone "@" becomes the folder itself and "@/a.pdf" becomes a.pdf inside it. Other words, such as
// "1-30", pass through unchanged.
std::vector<std::string> in_folder(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    if (arg == "@") {
      out.push_back(dir.string());
    } else {
      out.push_back(arg.rfind("@/", 0) == 0 ? (dir / arg.substr(2)).string() : arg);
    }
  }
  return out;
}

// The unlimited run works through this list in one folder without renewing the inputs, so a case
// must still succeed after those before it. The first one turns a.pdf from 40 pages into 80, for
// example, and the later page ranges up to 40 remain valid.
const std::vector<FailingCase>& failing_cases() {
  static const std::vector<FailingCase> cases = {
      {"merge onto its input", {"merge", "@/a.pdf", "@/a.pdf", "--output", "@/a.pdf"}},
      {"rotate onto its input", {"rotate", "@/a.pdf", "--output", "@/a.pdf"}},
      {"compress onto its input", {"compress", "@/a.pdf", "--output", "@/a.pdf"}},
      {"merge to a new file", {"merge", "@/a.pdf", "@/b.pdf", "--output", "@/out.pdf"}},
      {"extract", {"extract", "@/a.pdf", "--pages", "1-30", "--output", "@/out.pdf"}},
      {"split", {"split", "@/a.pdf", "--pages", "2-40", "--output", "@/out.pdf"}},
      {"delete", {"delete", "@/a.pdf", "--pages", "1", "--output", "@/out.pdf"}},
      {"rotate", {"rotate", "@/a.pdf", "--output", "@/out.pdf"}},
      {"compress", {"compress", "@/a.pdf", "--output", "@/out.pdf"}},
      {"images-to-pdf", {"images-to-pdf", "@/photo.png", "@/photo.jpg", "--output", "@/out.pdf"}},
      {"images-to-pdf onto another file", {"images-to-pdf", "@/photo.png", "--output", "@/b.pdf"}},
      {"pdf-to-images", {"pdf-to-images", "@/a.pdf", "--output-dir", "@"}},
      {"excel csv", {"excel", "@/table.pdf", "--output", "@/out.csv"}},
      {"excel xlsx", {"excel", "@/table.pdf", "--format", "xlsx", "--output", "@/out.xlsx"}},
      {"converter xlsx", {"@/table.pdf", "--output", "@/out.xlsx", "--format", "xlsx"}},
  };
  return cases;
}

// The cases under `limit`: every one fails with a diagnostic and status 1,
// and the folder is exactly as it was.
void expect_every_case_fails(const std::optional<rlim_t>& limit, const fs::path& work) {
  for (const FailingCase& c : failing_cases()) {
    const fs::path dir = work / c.name;
    fs::create_directories(dir);
    write_inputs(dir);
    // Taken after the inputs are written. The limit is set in the child only, so this process can
    // still write them in full.
    const auto before = snapshot(dir);
    const ProcessResult run = run_engine_limited(in_folder(c.args, dir), limit);
    EXPECT_TRUE(run.exited) << c.name << " signal " << run.signal;
    // Status 1 shows that the engine ran and reported the failure itself; 127 would mean that it
    // never started.
    EXPECT_EQ(run.exit_code, 1) << c.name << ": " << run.out << run.err;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_NE(run.err, "") << c.name;
    const auto after = snapshot(dir);
    EXPECT_EQ(names_of(after), names_of(before)) << c.name;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print the full bytes of the files on a
    // mismatch.
    EXPECT_TRUE(after == before) << c.name << ": an input changed";
    fs::remove_all(dir);
  }
}

TEST(WholeOrNothing, FileSizeLimitFailsEveryToolCleanly) {
  TempDir work;
  // The inputs pass the same cases without the limit, so each failure is the
  // limit's doing.
  const fs::path dir = work / "unlimited";
  fs::create_directories(dir);
  write_inputs(dir);
  for (const FailingCase& c : failing_cases()) {
    const ProcessResult run = run_engine_limited(in_folder(c.args, dir), std::nullopt);
    EXPECT_TRUE(run.succeeded()) << c.name << ": " << run.out << run.err;
  }
  fs::remove_all(dir);
  // 64 bytes is below even the smallest output: 20 table rows such as r0,cell,x need about 200
  // bytes as CSV. Standard output and error are pipes, which the file size limit doesn't touch, so
  // the diagnostic still arrives.
  expect_every_case_fails(64, work.path());
}

// A small tmpfs, filled up but for a few bytes. Needs the right to mount.
class FullTmpfs {
 public:
  explicit FullTmpfs(const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    // A refused mount is recorded, not thrown. The folder then lies on the ordinary disk, so a
    // caller must check mounted() before filling it.
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=2m") == 0;
  }
  ~FullTmpfs() {
    // A lazy unmount detaches the folder at once, even if some file on it is still open.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  FullTmpfs(const FullTmpfs&) = delete;
  FullTmpfs& operator=(const FullTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST(WholeOrNothing, FullDiskFailsEveryToolCleanly) {
  TempDir work;
  // Declared after work and therefore destroyed before it, so the mount is gone by the time the
  // destructor of work runs.
  const FullTmpfs disk(work / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
  for (const FailingCase& c : failing_cases()) {
    const fs::path dir = work / "disk" / "case";
    fs::create_directories(dir);
    write_inputs(dir);
    // Fill what is left: no output has room.
    {
      // The filler lies beside the case folder, not in it, so the snapshots don't include it. It
      // has to come after write_inputs, which needs the room itself.
      std::FILE* filler = std::fopen((work / "disk" / "filler").c_str(), "wb");
      ASSERT_NE(filler, nullptr);
      const std::string block(4096, 'f');
      // A short count means that the file system took no more.
      while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
      }
      std::fclose(filler);
    }
    const auto before = snapshot(dir);
    const ProcessResult run = run_engine_limited(in_folder(c.args, dir), std::nullopt);
    EXPECT_EQ(run.exit_code, 1) << c.name << ": " << run.out << run.err;
    EXPECT_EQ(run.out, "") << c.name;
    const auto after = snapshot(dir);
    EXPECT_EQ(names_of(after), names_of(before)) << c.name;
    EXPECT_TRUE(after == before) << c.name << ": an input changed";
    fs::remove_all(dir);
    // Gives the space back, or the inputs of the next case would not fit.
    fs::remove(work / "disk" / "filler");
  }
}

TEST(WholeOrNothing, PdfToImagesStopsAtThePageThatCannotBeWritten) {
  TempDir work;
  // Page 1 is blank, page 2 full of text: its image is the larger one.
  std::string text = "BT /F1 9 Tf 10 TL 20 780 Td\n";
  // 75 lines at a leading of 10 run from y = 780 down to y = 40, so all of them start on the page.
  // The letter changes with each line and begins again at A after 26.
  for (int line = 0; line < 75; ++line) {
    text += "(" + std::string(110, static_cast<char>('A' + line % 26)) + ") Tj T*\n";
  }
  text += "ET\n";
  write_pdf(work / "doc.pdf", {page_of(""), page_of(text), page_of("")});
  const std::vector<std::string> args = {"pdf-to-images", (work / "doc.pdf").string(),
                                         "--output-dir", (work / "full").string()};
  ASSERT_TRUE(run_engine_limited(args, std::nullopt).succeeded());
  // The sizes come from a run without a limit, so the limit below follows from what the engine
  // really writes and not from a fixed guess.
  const std::uintmax_t blank = fs::file_size(work / "full" / "doc-page-1.png");
  const std::uintmax_t dense = fs::file_size(work / "full" / "doc-page-2.png");
  // The midpoint used as the limit needs clear room on both sides. With dense above twice blank it
  // is more than 1.5 times blank and less than three quarters of dense: sizes of 4000 and 20000
  // would give 12000.
  ASSERT_LT(blank * 2, dense);

  const std::vector<std::string> limited = {"pdf-to-images", (work / "doc.pdf").string(),
                                            "--output-dir", (work / "part").string()};
  const ProcessResult run = run_engine_limited(limited, (blank + dense) / 2);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  // Page 1 whole, then nothing: the run stopped at page 2.
  EXPECT_EQ(names_of(snapshot(work / "part")), std::vector<std::string>{"doc-page-1.png"});
  EXPECT_EQ(slurp(work / "part" / "doc-page-1.png"), slurp(work / "full" / "doc-page-1.png"));
}

TEST(WholeOrNothing, OcrCombinedFilesAppearOnlyWhole) {
  TempDir temp;
  // The engine is started with execv and so inherits both variables; they are put back when the
  // test ends.
  const ScopedEnv models_env{"VORLIX_OCR_MODELS_DIR", (temp / "models").string()};
  const ScopedEnv runtime_env{"VORLIX_OCR_RUNTIME_DIR", (temp / "runtime").string()};
  write_complete_profile(temp / "models", "rapidocr-english");
  // Small page files; a payload large enough that the JSON file is not.
  write_script(temp / "runtime" / "vorlix-ocr-helper",
               "echo \"page $4\" > \"${12}\"\n"
               "printf '{\"lineCount\": 1, \"boxes\": \"%02000d\"}' 0\n");
  write_numbered_pdf(temp / "scan.pdf", 2);
  const fs::path out = temp / "out";
  fs::create_directories(out);
  // An earlier result that the failing run must not replace. The new combined text would be only
  // 45 bytes and fit under the limit, so its absence later shows that it isn't published without
  // its JSON companion.
  write_file(out / "scan-ocr.txt", "older combined text");
  const std::vector<std::string> args = {
      "ocr-run", (temp / "scan.pdf").string(), "--pages", "1-2", "--output-dir", out.string()};
  // 1500 lies between the two kinds of output: a page text such as "page 1" takes 7 bytes with its
  // newline, while the helper's boxes value alone is 2000 zeros. The helper inherits the limit
  // too.
  const ProcessResult run = run_engine_limited(args, 1500);
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  // Finished page files stay after the failure. What must be missing is scan-ocr.json and any
  // temporary file.
  EXPECT_EQ(
      names_of(snapshot(out)),
      (std::vector<std::string>{"scan-ocr.txt", "scan-page-1-ocr.txt", "scan-page-2-ocr.txt"}));
  EXPECT_EQ(slurp(out / "scan-ocr.txt"), "older combined text");

  // Runs in the same folder, so it also shows that the remains of the failed run don't hinder the
  // next one and that the older text is replaced on success.
  const ProcessResult whole = run_engine_limited(args, std::nullopt);
  ASSERT_TRUE(whole.succeeded()) << whole.err;
  EXPECT_EQ(slurp(out / "scan-ocr.txt"), "--- Page 1 ---\npage 1\n\n--- Page 2 ---\npage 2\n");
  EXPECT_GT(fs::file_size(out / "scan-ocr.json"), 2000U);
}

TEST(WholeOrNothing, KilledMergeLeavesItsInputWhole) {
  TempDir work;
  // About 30 MB: pages that each draw a large incompressible stream.
  std::vector<FixturePage> pages;
  // A fixed seed gives the same file on each run.
  std::uint32_t seed = 7;
  for (int page = 0; page < 30; ++page) {
    std::string noise = "% ";
    for (int i = 0; i < 1'000'000; ++i) {
      // Unsigned arithmetic wraps at 32 bits, which this generator relies on. The top byte is used
      // below because the low bits of such a generator repeat after short periods.
      seed = seed * 1664525U + 1013904223U;
      // The result lies between '!' (33) and 'z' (122). With no line break among these, the whole
      // million bytes stay one comment behind the leading percent sign and can't be read as
      // drawing operators.
      noise.push_back(static_cast<char>('!' + (seed >> 24) % 90));
    }
    pages.push_back(page_of(noise + "\n"));
  }
  const fs::path input = work / "big.pdf";
  write_pdf(input, pages);
  pages.clear();
  const std::string original = slurp(input);

  // The spread of delays lets the kill fall at different stages of the merge, whatever the speed
  // of the machine. No single delay is expected to hit a given stage.
  for (const int delay_ms : {30, 80, 150, 300, 600}) {
    const pid_t child = fork();
    if (child == 0) {
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execl(engine_path().c_str(), "vorlix-engine", "merge", input.c_str(), input.c_str(),
            "--output", input.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    // The child may already have finished. It has not been reaped yet, so its process number can't
    // belong to another process and the signal does no harm.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Killed before, while or after writing: the input is the old file or
    // the whole new one, never a part of either.
    if (slurp(input) != original) {
      const ProcessResult merged = run_engine({"info", input.string()});
      ASSERT_TRUE(merged.succeeded()) << "killed after " << delay_ms << " ms: " << merged.err;
      // The input of 30 pages is merged with itself, so a completed merge has 60.
      EXPECT_EQ(parse_json(merged.out)["details"]["pages"], 60) << delay_ms << " ms";
      // Puts the 30 pages back; otherwise the next completed merge would give 120 and fail the
      // check above.
      write_file(input, original);
    }
  }
  // A temporary file left by a killed run changes nothing that follows.
  const ProcessResult info = run_engine({"info", input.string()});
  ASSERT_TRUE(info.succeeded()) << info.err;
  EXPECT_EQ(parse_json(info.out)["details"]["pages"], 30);
}

// --- serve: lines that are not one request, and NUL inside paths ---------

TEST(WholeOrNothing, ServeAnswersEveryLineAndGoesOn) {
  TempDir dir;
  write_numbered_pdf(dir / "l.pdf", 2);
  write_file(dir / "victim.txt", "precious");
  write_pdf(dir / "table.pdf", {page_of(ruled_table({{"a", "b"}, {"c", "d"}}))});
  const std::string l = (dir / "l.pdf").string();
  const std::string table = (dir / "table.pdf").string();
  const std::string d = dir.path().string();
  // These are the six characters of a JSON escape, not a NUL byte. The line stays valid JSON and
  // the NUL appears only once the engine has decoded the path.
  const std::string nul = "\\u0000";
  // An error of "*" stands for any message that begins with the engine's failure prefix; other
  // texts must match exactly.
  struct Line {
    std::string text;
    std::string error;  // expected "error"; empty for a success
  };
  // Byte positions count from 1. The text before the path takes 10 bytes and the closing quote and
  // bracket 2, so the raw NUL is byte l.size() + 13. In the nesting case byte 1001 is the first
  // bracket beyond the 1000 levels. The last line is a plain request, which shows that the session
  // survived all the others.
  const std::vector<Line> lines = {
      {"[1e400]", "Invalid engine request: number overflow parsing '1e400'"},
      {"[\"info\", 1e999]", "Invalid engine request: number overflow parsing '1e999'"},
      {"[\"info\", \"" + l + "\"]" + std::string(1, '\0') + "[\"info\", \"" + l + "\"]",
       "Invalid engine request: syntax error: NUL byte in JSON text at byte " +
           std::to_string(l.size() + 13)},
      {"\xEF\xBB\xBF[\"info\", \"" + l + "\"]",
       "Invalid engine request: syntax error: byte-order mark before the JSON value"},
      {std::string(40000, '[') + std::string(40000, ']'),
       "Invalid engine request: JSON value nested deeper than 1000 levels at byte 1001"},
      {"[\"info\", \"" + l + nul + "x.pdf\"]", "Input file not found: " + l + "\u2400x.pdf"},
      {"[\"compress\", \"" + l + "\", \"--output\", \"" + d + "/victim.txt" + nul + ".pdf\"]", "*"},
      {"[\"compress\", \"" + l + "\", \"--output\", \"" + d + "/sub" + nul + "x/out.pdf\"]", "*"},
      {"[\"excel\", \"" + table + "\", \"--output\", \"" + d + "/victim.txt" + nul + ".csv\"]",
       "*"},
      {"[\"pdf-to-images\", \"" + l + "\", \"--output-dir\", \"" + d + "/sub" + nul + "x\"]", "*"},
      {"[\"info\", \"" + l + "\"]", ""},
  };
  std::string input;
  for (const Line& line : lines) input += line.text + "\n";
  const ProcessResult run = run_engine({"serve"}, input);
  ASSERT_TRUE(run.succeeded()) << run.err;
  std::vector<Json> responses;
  std::size_t start = 0;
  // Only text ended by a newline counts as a response, so an unfinished last line would show up as
  // a wrong count below.
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
    responses.push_back(parse_json(run.out.substr(start, end - start)));
  }
  // Must stop the test on a mismatch, because the loop below pairs responses and lines by index.
  ASSERT_EQ(responses.size(), lines.size()) << run.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Json& response = responses[i];
    if (lines[i].error.empty()) {
      EXPECT_EQ(response["ok"], true) << i;
    } else if (lines[i].error == "*") {
      EXPECT_EQ(response["ok"], false) << i;
      EXPECT_EQ(response["error"].get<std::string>().rfind("Local PDF engine failed: ", 0), 0U)
          << response["error"];
    } else {
      EXPECT_EQ(response["error"], lines[i].error) << i;
    }
  }
  // Nothing was created or replaced under a shortened name.
  EXPECT_EQ(names_of(snapshot(dir.path())),
            (std::vector<std::string>{"l.pdf", "table.pdf", "victim.txt"}));
  // A path cut at its NUL would have named this very file, so its content shows that no request
  // wrote there.
  EXPECT_EQ(slurp(dir / "victim.txt"), "precious");
}

}  // namespace
}  // namespace vx::test
