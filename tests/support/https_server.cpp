/*
 * Gives tests a local HTTPS server, the certificate it presents and environment variables that
 * last for one scope. The server is a Python child process that shares two files with its C++
 * object: the routes file, rewritten at each change, and the request log, which requests() reads
 * back. The certificate must exist before the server starts; after that a test sets routes and
 * points its client at base_url(), whose port the child reports through a pipe. Destruction stops
 * the child.
 */
#include "tests/support/https_server.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "base/process.h"

extern char** environ;

namespace vx::test {

// Without a value the variable is removed for the scope. The old text is copied first, because
// setenv may invalidate the pointer from getenv.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

Certificate make_certificate(const fs::path& dir, const std::string& name,
                             const std::string& subject_alt_names) {
  Certificate made{dir / (name + "-cert.pem"), dir / (name + "-key.pem")};
  const ProcessResult run =
      run_process({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                   "-addext", "subjectAltName=" + subject_alt_names, "-keyout", made.key.string(),
                   "-out", made.cert.string()});
  if (!run.succeeded()) throw std::runtime_error("openssl failed: " + run.out + run.err);
  return made;
}

HttpsTestServer::HttpsTestServer(const fs::path& dir, const Certificate& certificate)
    : routes_file_(dir / "routes.json"), log_file_(dir / "requests.log") {
  write_routes();
  write_file(log_file_, "");
  const std::string script = std::string(VORLIX_SOURCE_DIR) + "/tests/support/https_server.py";
  const std::string errors = (dir / "server-stderr.log").string();
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   "-u",
                                   script,
                                   certificate.cert.string(),
                                   certificate.key.string(),
                                   routes_file_.string(),
                                   log_file_.string()};
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copy made on descriptor 1
  // loses the flag and stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int spawned =
      ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // posix_spawn returns its error number instead of setting errno.
  if (spawned != 0) {
    ::close(fds[0]);
    throw std::system_error(spawned, std::generic_category(), "cannot start the test server");
  }
  std::string line;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(fds[0]);
  // An empty line means that the child closed its output or printed no port. The destructor
  // doesn't run when a constructor throws, so the child is killed and reaped here.
  if (line.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("test server did not start: " + read_file(errors));
  }
  port_ = std::stoi(line);
}

HttpsTestServer::~HttpsTestServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

std::string HttpsTestServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

void HttpsTestServer::set_route(const std::string& path, const Json& route) {
  routes_[path] = route;
  write_routes();
}

void HttpsTestServer::clear_routes() {
  routes_ = Json::object();
  write_routes();
}

void HttpsTestServer::write_routes() const {
  // Written beside and renamed, so the server never reads half a file.
  const fs::path temporary = fs::path(routes_file_.string() + ".new");
  write_file(temporary, routes_.dump());
  fs::rename(temporary, routes_file_);
}

std::vector<std::string> HttpsTestServer::requests() const {
  std::vector<std::string> lines;
  const std::string text = read_file(log_file_);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Without a final newline, end is npos and substr stops at the end of the text, so the last
    // request is still returned.
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

}  // namespace vx::test
