// run_process on Windows: CreateProcessW with the child's standard streams
// on anonymous pipes. Standard error is read and standard input fed on
// threads of their own while this thread reads standard output, so that no
// pipe can fill up and block the child.
#include "base/process.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace vx {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct Pipe {
  Handle read;
  Handle write;
};

// A pipe whose `inherited` end the child receives; the other end stays with
// this process only.
Pipe make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &attributes, 0)) fail("CreatePipe");
  Pipe pipe{Handle(read), Handle(write)};
  HANDLE own = child_reads ? pipe.write.get() : pipe.read.get();
  if (!::SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0)) fail("SetHandleInformation");
  return pipe;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// One argument quoted so that the C runtime's parsing of the command line
// gives it back unchanged: backslashes double only before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    append_quoted(line, widen(argv[i]));
  }
  return line;
}

void read_all(HANDLE source, std::string& sink) {
  char buffer[1 << 16];
  DWORD n = 0;
  while (::ReadFile(source, buffer, sizeof buffer, &n, nullptr) && n > 0) sink.append(buffer, n);
}

// A reader that has gone only ends the feeding (ERROR_NO_DATA); Windows
// raises no signal for it.
void write_all(HANDLE target, const std::string& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - written, 1 << 20));
    DWORD n = 0;
    if (!::WriteFile(target, data.data() + written, chunk, &n, nullptr)) return;
    written += n;
  }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input) {
  if (argv.empty()) throw std::invalid_argument("run_process needs a program");
  Pipe out = make_pipe(false);
  Pipe err = make_pipe(false);
  Pipe in;
  if (!input.empty()) {
    in = make_pipe(true);
  } else {
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    in.read = Handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &attributes, OPEN_EXISTING, 0, nullptr));
    if (in.read.get() == INVALID_HANDLE_VALUE) fail("NUL");
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.read.get();
  startup.hStdOutput = out.write.get();
  startup.hStdError = err.write.get();
  std::wstring line = command_line(argv);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(widen(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
    fail("cannot start " + argv[0]);
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  out.write.reset();
  err.write.reset();
  in.read.reset();

  ProcessResult result;
  {
    std::jthread errors([&] { read_all(err.read.get(), result.err); });
    std::jthread feeder([&] {
      write_all(in.write.get(), input);
      in.write.reset();
    });
    read_all(out.read.get(), result.out);
  }

  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) fail("GetExitCodeProcess");
  result.exited = true;
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace vx
