#include "base/process.h"

#include <csignal>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(RunProcess, CollectsBothStreamsAndTheStatus) {
  const ProcessResult result =
      run_process({"/bin/sh", "-c", "cat; echo oops >&2; exit 3"}, "fed\n");
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "fed\n");
  EXPECT_EQ(result.err, "oops\n");
}

TEST(RunProcess, ReportsAProgramThatCannotStart) {
  EXPECT_THROW(run_process({"/nonexistent/program"}), std::system_error);
}

// A child that exits without reading its input must neither end this
// process with SIGPIPE nor leave the process ignoring SIGPIPE afterwards.
TEST(RunProcess, ChildThatStopsReadingLeavesSigpipeHandlingAlone) {
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &before), 0);
  const std::string input(8 << 20, 'x');  // far more than a pipe holds
  const ProcessResult result = run_process({"/bin/sh", "-c", "exec 0<&-; echo done"}, input);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.out, "done\n");

  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
}  // namespace vx
