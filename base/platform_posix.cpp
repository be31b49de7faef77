// The platform layer on Linux and macOS.
#include "base/platform.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_UNDER_ASAN 1
#endif
#endif

namespace vx {

std::string_view platform_key() {
#if defined(__APPLE__)
  return "mac";
#else
  return "linux";
#endif
}

std::string_view text_line_end() { return "\n"; }

std::string executable_file_name(std::string_view name) { return std::string(name); }

std::string shared_library_file_name(std::string_view name, int major) {
#if defined(__APPLE__)
  return "lib" + std::string(name) + "." + std::to_string(major) + ".dylib";
#else
  return "lib" + std::string(name) + ".so." + std::to_string(major);
#endif
}

bool has_permission_bits() { return true; }

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::filesystem::path home_dir() {
  std::string home = env_value("HOME");
  if (home.empty()) {
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
      home = entry->pw_dir;
    }
  }
  if (home.empty()) throw std::runtime_error("Cannot determine the user's home folder");
  return home;
}

std::filesystem::path executable_dir() {
#if defined(__linux__)
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self.parent_path();
#endif
  return {};
}

SharedLibrary SharedLibrary::load(const std::filesystem::path& file, Binding binding) {
  int flags = RTLD_NOW | RTLD_LOCAL;
#if defined(RTLD_DEEPBIND) && !defined(VX_UNDER_ASAN)
  if (binding == Binding::OwnSymbolsFirst) flags |= RTLD_DEEPBIND;
#else
  (void)binding;
#endif
  void* handle = ::dlopen(file.c_str(), flags);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    throw std::runtime_error(reason != nullptr ? reason : "cannot load " + file.string());
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

long current_process_id() { return static_cast<long>(getpid()); }

int sync_file_to_disk(int fd) {
#if defined(__APPLE__)
  // fsync leaves the data in the drive's cache on macOS; F_FULLFSYNC does
  // not, where the file system supports it.
  if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A file that cannot be synced (some special file systems) is no loss.
    if (errno == EINVAL || errno == ENOTSUP) return 0;
    return errno;
  }
  return 0;
}

std::optional<std::string> heap_tunables(const std::string& tunables, FreedMemory freed) {
  constexpr std::string_view LARGE_PAGES = "glibc.malloc.hugetlb";
  if (tunables.find(LARGE_PAGES) != std::string::npos) return std::nullopt;
  std::string value = tunables + (tunables.empty() ? "" : ":") + std::string(LARGE_PAGES) + "=1";
  if (freed == FreedMemory::Kept) {
    // Blocks up to 32 MiB come from the heap rather than mappings of their
    // own, the heap is not trimmed, and every thread shares it: a block
    // freed by one thread is reused by the next, already in memory.
    for (const std::string_view setting :
         {"glibc.malloc.mmap_threshold=33554432", "glibc.malloc.trim_threshold=1073741824",
          "glibc.malloc.arena_max=1"}) {
      if (tunables.find(setting.substr(0, setting.find('='))) == std::string::npos) {
        value += ":" + std::string(setting);
      }
    }
  }
  return value;
}

void use_large_pages_for_heap(char** argv, FreedMemory freed) {
#if defined(__GLIBC__) && !defined(VX_UNDER_ASAN)
  constexpr const char* TUNABLES = "GLIBC_TUNABLES";
  const std::string tunables = env_value(TUNABLES);
  const auto value = heap_tunables(tunables, freed);
  if (argv == nullptr || argv[0] == nullptr || !value) return;
  if (::setenv(TUNABLES, value->c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started again (no /proc, say): go on as before.
  ::unsetenv(TUNABLES);
  if (!tunables.empty()) ::setenv(TUNABLES, tunables.c_str(), 1);
#else
  (void)argv;
  (void)freed;
#endif
}

}  // namespace vx
