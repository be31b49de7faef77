// run_process on Linux and macOS: posix_spawn plus poll over the pipes, so
// that neither output pipe can fill up and block the child while the other
// is read.
#include "base/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vx {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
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

// Both ends close on exec, so that no other child started meanwhile keeps
// an end open; the child's own ends are duplicated onto 0, 1 and 2.
Pipe make_pipe() {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
#else
  if (::pipe(fds) != 0) fail("pipe");
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  return {Fd(fds[0]), Fd(fds[1])};
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// This process's ends of the child's three standard streams. `input` stays
// closed when the child reads /dev/null.
struct ChildStreams {
  Fd input;
  Fd output;
  Fd errors;
};

// Starts the child with its standard streams on fresh pipes (standard input
// on /dev/null when there is nothing to feed) and returns its id and this
// process's ends of the pipes.
pid_t spawn_child(const std::vector<std::string>& argv, bool feed_input, ChildStreams& streams) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  Pipe in;
  FileActions actions;
  if (feed_input) {
    in = make_pipe();
    posix_spawn_file_actions_adddup2(&actions.actions, in.read.get(), 0);
  } else {
    in.read = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in.read.open()) fail("/dev/null");
    posix_spawn_file_actions_adddup2(&actions.actions, in.read.get(), 0);
  }
  posix_spawn_file_actions_adddup2(&actions.actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions.actions, err.write.get(), 2);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawn_error =
      ::posix_spawn(&pid, argv[0].c_str(), &actions.actions, nullptr, args.data(), environ);
  if (spawn_error != 0) {
    throw std::system_error(spawn_error, std::generic_category(), "cannot start " + argv[0]);
  }
  streams.input = std::move(in.write);
  streams.output = std::move(out.read);
  streams.errors = std::move(err.read);
  if (streams.input.open()) ::fcntl(streams.input.get(), F_SETFL, O_NONBLOCK);
  return pid;
}

// write() on a pipe whose reader has gone raises SIGPIPE, which ends the
// process by default. The signal is blocked for this one call and, when the
// call raised it, taken back before the mask is restored; the process's own
// handling of SIGPIPE is never changed. A SIGPIPE that was already pending
// is left for its owner.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
#if defined(F_SETNOSIGPIPE)
  ::fcntl(fd, F_SETNOSIGPIPE, 1);
  return ::write(fd, data, size);
#else
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  const ssize_t written = ::write(fd, data, size);
  const int write_error = errno;
  if (written < 0 && write_error == EPIPE && !was_pending) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = write_error;
  return written;
#endif
}

// Feeds `input` and collects both outputs until every pipe is closed. A
// child that stops reading its input early only ends the feeding.
void exchange(ChildStreams& streams, const std::string& input, ProcessResult& result) {
  std::size_t written = 0;
  char buffer[1 << 16];
  while (streams.output.open() || streams.errors.open() || streams.input.open()) {
    pollfd fds[3];
    nfds_t count = 0;
    const auto watch = [&](const Fd& fd, short events) {
      if (fd.open()) fds[count++] = pollfd{fd.get(), events, 0};
    };
    watch(streams.output, POLLIN);
    watch(streams.errors, POLLIN);
    watch(streams.input, POLLOUT);
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == streams.input.get()) {
        const ssize_t n = write_without_sigpipe(streams.input.get(), input.data() + written,
                                                input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          streams.input.reset();
        }
        continue;
      }
      const bool is_output = fds[i].fd == streams.output.get();
      Fd& source = is_output ? streams.output : streams.errors;
      std::string& sink = is_output ? result.out : result.err;
      const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        source.reset();
      }
    }
  }
}

void wait_child(pid_t pid, ProcessResult& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input) {
  if (argv.empty()) throw std::invalid_argument("run_process needs a program");
  ChildStreams streams;
  const pid_t pid = spawn_child(argv, !input.empty(), streams);
  ProcessResult result;
  exchange(streams, input, result);
  wait_child(pid, result);
  return result;
}

}  // namespace vx
