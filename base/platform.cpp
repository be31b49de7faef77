/*
 * Gives the engine one set of functions for things that differ between Windows, Linux and macOS,
 * such as line endings, program names, standard folders and flushing files. The platform is chosen
 * by the preprocessor, so each build holds a single branch. The functions share no state and can
 * be called in any order.
 */
#include "base/platform.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#endif

#include <cerrno>

namespace vx {

std::string_view text_line_end() {
#ifdef _WIN32
  return "\r\n";
#else
  return "\n";
#endif
}

std::string executable_file_name(std::string_view name) {
#ifdef _WIN32
  return std::string(name) + ".exe";
#else
  return std::string(name);
#endif
}

bool has_permission_bits() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::filesystem::path home_dir() {
#ifdef _WIN32
  std::string home = env_value("USERPROFILE");
#else
  std::string home = env_value("HOME");
  // env_value returns the same empty string for an unset and an empty HOME, so both fall back to
  // the user database.
  if (home.empty()) {
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
      home = entry->pw_dir;
    }
  }
#endif
  if (home.empty()) throw std::runtime_error("Cannot determine the user's home folder");
  return home;
}

std::filesystem::path executable_dir() {
#ifdef __linux__
  std::error_code error;
  // The error_code form does not throw when the link cannot be read; the caller then gets an empty
  // path.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self.parent_path();
#endif
  return {};
}

long current_process_id() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

int sync_file_to_disk(int fd) {
#if defined(_WIN32)
  return _commit(fd) == 0 ? 0 : errno;
#else
#if defined(__APPLE__)
  // fsync leaves the data in the drive's cache on macOS; F_FULLFSYNC does
  // not, where the file system supports it.
  if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  while (fsync(fd) != 0) {
    // A signal interrupted the flush before it finished, so it is started again.
    if (errno == EINTR) continue;
    // A file that cannot be synced (some special file systems) is no loss.
    if (errno == EINVAL || errno == ENOTSUP) return 0;
    return errno;
  }
  return 0;
#endif
}

}  // namespace vx
