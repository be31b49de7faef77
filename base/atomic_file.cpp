#include "base/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/platform.h"
#include "base/text.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

// Longest part of the target's name kept in the temporary name, so that the
// temporary name stays within the usual 255-byte limit of a file name.
constexpr std::size_t NAME_PREFIX_BYTES = 120;
constexpr int CREATE_ATTEMPTS = 1000;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

[[noreturn]] void fail(const char* what, const fs::path& path, const std::error_code& error) {
  throw fs::filesystem_error(what, path, error);
}

int error_or_io(int error) { return error != 0 ? error : EIO; }

// The first characters of a file name, at most NAME_PREFIX_BYTES bytes, cut
// at a character boundary.
std::string name_prefix(const std::string& name) {
  if (name.size() <= NAME_PREFIX_BYTES) return name;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < name.size();) {
    decode_utf8(name, pos);
    if (pos > NAME_PREFIX_BYTES) break;
    end = pos;
  }
  return name.substr(0, end);
}

// The file a link leads to, so that the link itself stays in place; the path
// itself for anything else, a link whose target cannot be found included.
fs::path resolved_destination(const fs::path& target) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(target, error))) return target;
  fs::path real = fs::canonical(target, error);
  return error ? target : real;
}

}  // namespace

void check_path_text(const fs::path& path) {
  if (path.native().find('\0') != fs::path::string_type::npos) {
    fail("invalid file name", path, EINVAL);
  }
}

AtomicFile::AtomicFile(const fs::path& target, Permissions permissions) : target_(target) {
  check_path_text(target);
  const fs::path destination = resolved_destination(target);
  if (!destination.has_filename()) fail("cannot create file", target, EISDIR);

  // A file that will be replaced lends its bits to the new one; until then
  // the temporary file is readable by its owner alone.
  mode_t create_mode = 0666;
  std::error_code error;
  const fs::file_status existing = fs::status(destination, error);
  if (permissions == Permissions::keep_target && fs::is_regular_file(existing)) {
    permissions_ = existing.permissions() & fs::perms::mask;
    create_mode = 0600;
  }

  static std::atomic<unsigned> counter{0};
  const std::string prefix = "." + name_prefix(destination.filename().string()) + "." +
                             std::to_string(current_process_id()) + ".";
  for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
    fs::path candidate =
        destination.parent_path() / (prefix + std::to_string(counter.fetch_add(1)) + ".tmp");
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = std::move(candidate);
      destination_ = destination;
      return;
    }
    // Another file of that name (left by a process that had this id before)
    // is never touched: the next number is tried.
    if (errno != EEXIST) fail("cannot create file", target, errno);
  }
  fail("cannot create file", target, EEXIST);
}

AtomicFile::~AtomicFile() {
  if (committed_) return;
  close_quietly();
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

void AtomicFile::close_quietly() noexcept {
  if (stream_ != nullptr) {
    std::fclose(stream_);
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  stream_ = nullptr;
  fd_ = -1;
}

void AtomicFile::write(std::string_view data) {
  if (fd_ < 0) fail("cannot write file", target_, EBADF);
  if (stream_ != nullptr) {
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), stream_) != data.size()) {
      fail("cannot write file", target_, error_or_io(errno));
    }
    return;
  }
  while (!data.empty()) {
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write file", target_, errno);
    }
    if (written == 0) fail("cannot write file", target_, EIO);
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::FILE* AtomicFile::stream() {
  if (stream_ == nullptr) {
    if (fd_ < 0) fail("cannot write file", target_, EBADF);
    stream_ = ::fdopen(fd_, "wb");
    if (stream_ == nullptr) fail("cannot write file", target_, errno);
  }
  return stream_;
}

void AtomicFile::commit() {
  if (fd_ < 0 || committed_) fail("cannot write file", target_, EBADF);
  if (stream_ != nullptr && (std::fflush(stream_) != 0 || std::ferror(stream_) != 0)) {
    fail("cannot write file", target_, error_or_io(errno));
  }
  std::error_code error;
  if (modified_) {
    fs::last_write_time(temporary_, *modified_, error);
    if (error) fail("cannot write file", target_, error);
  }
  if (permissions_ && has_permission_bits()) {
    fs::permissions(temporary_, *permissions_, fs::perm_options::replace, error);
    if (error) fail("cannot write file", target_, error);
  }
  if (const int sync_error = sync_file_to_disk(fd_); sync_error != 0) {
    fail("cannot write file", target_, sync_error);
  }
  const bool closed = stream_ != nullptr ? std::fclose(stream_) == 0 : ::close(fd_) == 0;
  const int close_error = errno;
  stream_ = nullptr;
  fd_ = -1;
  if (!closed) fail("cannot write file", target_, error_or_io(close_error));
  fs::rename(temporary_, destination_, error);
  if (error) fail("cannot replace file", target_, error);
  committed_ = true;
}

}  // namespace vx
