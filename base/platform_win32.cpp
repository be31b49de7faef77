// The platform layer on Windows, written against the Win32 API.
#include "base/platform.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>
#include <process.h>

namespace vx {

std::string_view platform_key() { return "windows"; }

std::string_view text_line_end() { return "\r\n"; }

std::string executable_file_name(std::string_view name) { return std::string(name) + ".exe"; }

std::string shared_library_file_name(std::string_view name, int /*major*/) {
  return "lib" + std::string(name) + ".dll";
}

bool has_permission_bits() { return false; }

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::filesystem::path home_dir() {
  const std::string home = env_value("USERPROFILE");
  if (home.empty()) throw std::runtime_error("Cannot determine the user's home folder");
  return home;
}

std::filesystem::path executable_dir() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

SharedLibrary SharedLibrary::load(const std::filesystem::path& file, Binding /*binding*/) {
  // Every module has its own import table, so a library binds to its own
  // symbols whatever else the process holds. A full path also lets the
  // library's own dependencies be found beside it.
  const DWORD flags = file.has_parent_path() ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
  HMODULE handle = ::LoadLibraryExW(file.c_str(), nullptr, flags);
  if (handle == nullptr) {
    const DWORD error = ::GetLastError();
    throw std::runtime_error(file.string() + ": " +
                             std::system_category().message(static_cast<int>(error)));
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

long current_process_id() { return static_cast<long>(_getpid()); }

int sync_file_to_disk(int fd) { return _commit(fd) == 0 ? 0 : errno; }

void use_large_pages_for_heap(char** /*argv*/, FreedMemory /*freed*/) {}

std::optional<std::string> heap_tunables(const std::string& /*tunables*/, FreedMemory /*freed*/) {
  return std::nullopt;
}

}  // namespace vx
