// Everything that differs between the platforms the engine runs on.
//
// This header is the whole interface; each platform implements it in one
// file (platform_posix.cpp for Linux and macOS, platform_win32.cpp for
// Windows), and process spawning likewise (process.h, process_*.cpp). No
// other file of the engine tests which platform it is built for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

// "linux", "mac" or "windows": the key of this platform in download
// addresses.
std::string_view platform_key();

// Line ending of the text files the engine writes ("\r\n" on Windows).
std::string_view text_line_end();

// File name of an executable program named `name` ("name.exe" on Windows).
std::string executable_file_name(std::string_view name);

// File name under which the system's loader finds version `major` of the
// shared library `name`: "libname.so.4" on Linux, "libname.4.dylib" on
// macOS, "libname.dll" on Windows.
std::string shared_library_file_name(std::string_view name, int major);

// Whether the platform has POSIX permission bits that the engine should set.
bool has_permission_bits();

// The user's home folder; throws std::runtime_error when none can be found.
std::filesystem::path home_dir();

// Folder of the running executable, or an empty path when unknown.
std::filesystem::path executable_dir();

// Value of an environment variable; empty when unset.
std::string env_value(const char* name);

// A shared library loaded at run time. It stays loaded for the rest of the
// process: the engine keeps the functions it resolves in process-wide
// tables, so nothing ever unloads it.
class SharedLibrary {
 public:
  enum class Binding {
    // The loader's usual rules: a symbol already in the process wins.
    Default,
    // The library's references to its own symbols bind to itself first
    // (RTLD_DEEPBIND on Linux; the two-level namespace of macOS and the
    // per-module imports of Windows do this anyway). The sanitizer build
    // falls back to Default, as AddressSanitizer refuses deep binding.
    OwnSymbolsFirst,
  };

  // Loads `file`: a path, or a bare file name that the system's library
  // search finds. Throws std::runtime_error whose what() is the loader's
  // reason.
  static SharedLibrary load(const std::filesystem::path& file, Binding binding = Binding::Default);

  // Address of the exported symbol `name`, or nullptr when the library has
  // none.
  void* symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// Id of the running process.
long current_process_id();

// Flushes an open file's data to the storage device where the platform can
// (a full flush on macOS). Returns 0, or the error number of the failure.
int sync_file_to_disk(int fd);

// Has the C library's allocator back its heap with large (2 MiB) pages
// where the system gives them on request. For a short-lived program whose
// working set is a few hundred megabytes of fresh buffers (the OCR helper's
// model activations), faulting them in 4 KiB at a time costs a tenth of its
// time. glibc reads this setting only when a program starts, so the program
// is started again once, in place, with it set, unless the environment
// already chooses (GLIBC_TUNABLES names it). Does nothing on other platforms
// or where the program cannot be started again. Call first thing in main,
// before any thread starts, with main's `argv`.
//
// With FreedMemory::Kept, memory the program frees also stays in its heap
// for the next allocation, whichever thread makes it, instead of going back
// to the system to be faulted in and cleared again: for a program that
// runs one job and ends (a page of OCR: half the system time), not for
// one that serves many.
enum class FreedMemory { Returned, Kept };
void use_large_pages_for_heap(char** argv, FreedMemory freed = FreedMemory::Returned);

// The GLIBC_TUNABLES value use_large_pages_for_heap starts the program
// again with, given the current one; nullopt when the current one already
// chooses large pages or not, and on platforms without such settings.
// Settings the current value names are kept.
std::optional<std::string> heap_tunables(const std::string& tunables, FreedMemory freed);

}  // namespace vx
