// POSIX implementation: posix_spawn plus poll over the pipes, so that neither
// output pipe can fill up and block the child while the other is read.
#include "base/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vx {

namespace {

// Sole owner of a descriptor, with -1 meaning that it holds none. Copying is deleted so that no
// descriptor is closed twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  // Moving an object onto itself keeps its descriptor: release() has already set fd_ to -1, so
  // reset() closes nothing and puts the number back.
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// O_CLOEXEC keeps the raw pipe ends out of the child, while the copies that dup2 makes on 0, 1 and
// 2 stay open. If the child inherited the write end of its own input pipe, it would never see end
// of input.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  return {Fd(fds[0]), Fd(fds[1])};
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input) {
  if (argv.empty()) throw std::invalid_argument("run_process needs a program");
  // A child that stops reading its input must not end this process.
  static const bool ignore_sigpipe = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignore_sigpipe;

  Pipe out = make_pipe();
  Pipe err = make_pipe();
  // With empty input both ends stay at -1, so the loop below never polls for writing.
  Pipe in;
  Fd null_input;
  FileActions actions;
  if (input.empty()) {
    null_input = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_input.get() < 0) throw std::system_error(errno, std::generic_category(), "/dev/null");
    posix_spawn_file_actions_adddup2(&actions.actions, null_input.get(), 0);
  } else {
    in = make_pipe();
    posix_spawn_file_actions_adddup2(&actions.actions, in.read.get(), 0);
  }
  posix_spawn_file_actions_adddup2(&actions.actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions.actions, err.write.get(), 2);

  // These pointers borrow the strings in argv, which must stay unchanged until the spawn returns;
  // the null pointer ends the list.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawn_error =
      ::posix_spawn(&pid, argv[0].c_str(), &actions.actions, nullptr, args.data(), environ);
  // posix_spawn returns its error number, so errno is not consulted.
  if (spawn_error != 0) {
    throw std::system_error(spawn_error, std::generic_category(), "cannot start " + argv[0]);
  }
  // While this process still held a write end, reading that pipe would never report end of file
  // and the loop below would not finish.
  out.write.reset();
  err.write.reset();
  in.read.reset();
  null_input.reset();

  ProcessResult result;
  std::size_t written = 0;
  // POLLOUT promises only some room. A blocking write of all the remaining input could stall here
  // while the child is itself stalled on a full output pipe.
  if (in.write.get() >= 0) ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
  char buffer[1 << 16];
  while (out.read.get() >= 0 || err.read.get() >= 0 || in.write.get() >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    const auto watch = [&](const Fd& fd, short events) {
      if (fd.get() >= 0) fds[count++] = pollfd{fd.get(), events, 0};
    };
    watch(out.read, POLLIN);
    watch(err.read, POLLIN);
    watch(in.write, POLLOUT);
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // poll also reports hang-ups and errors that were not asked for; the read or write below
      // then meets the condition and closes the end.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write.get()) {
        const ssize_t n = ::write(in.write.get(), input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // Closing is what tells the child that its input has ended. If 100000 bytes are due and
        // the pipe takes 65536, the end stays open until a later round has written the other
        // 34464.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.write.reset();
        continue;
      }
      Fd& source = fds[i].fd == out.read.get() ? out.read : err.read;
      std::string& sink = fds[i].fd == out.read.get() ? result.out : result.err;
      const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A closed end is left out of the next poll, which is how the loop runs down.
        source.reset();
      }
    }
  }

  int status = 0;
  // Waiting comes after the pipes are drained, since a child blocked on a full pipe would not
  // exit.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace vx
