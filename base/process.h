// Starting a program directly (no shell) and collecting what it prints.
#pragma once

#include <string>
#include <vector>

namespace vx {

struct ProcessResult {
  bool exited = false;  // ended normally (as opposed to by a signal)
  int exit_code = -1;   // valid when exited
  int signal = 0;       // valid when !exited
  std::string out;      // everything written on standard output
  std::string err;      // everything written on standard error

  bool succeeded() const { return exited && exit_code == 0; }
};

// Runs argv[0] (a path; PATH is not searched) with the given arguments, in
// the current working folder and environment, feeds `input` to its standard
// input (an empty input gives it the null device), reads standard output
// and standard error together until both close, and waits for it without a
// time limit. A child that exits without reading all its input only ends the
// feeding: no SIGPIPE reaches this process and its signal handling is left
// as it was. Implemented per platform (process_posix.cpp,
// process_win32.cpp). Throws std::system_error when the program cannot be
// started.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace vx
