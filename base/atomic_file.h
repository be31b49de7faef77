// The one way the engine writes a file: whole or not at all.
//
// The content goes into a new hidden temporary file in the target's own
// folder (".{name}.{process id}.{n}.tmp"). Every write is checked; commit()
// flushes the file to disk, closes it and moves it over the target in one
// rename. Until then the target is untouched, and an AtomicFile destroyed
// without a successful commit() removes its temporary file, so a failure at
// any point leaves the target exactly as it was.
//
// A target that is a link is written through: the file the link leads to is
// replaced and the link stays. A replaced file keeps its permission bits
// (unless told otherwise); a new file gets the usual bits of a newly created
// file (0666 less the process's umask).
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vx {

class AtomicFile {
 public:
  enum class Permissions {
    keep_target,  // a replaced file keeps its bits; a new one gets the usual ones
    new_file      // the usual bits of a new file, also when replacing
  };

  // Creates the temporary file. Throws std::filesystem::filesystem_error
  // naming the target when it cannot be created (a missing folder, no
  // permission, a NUL character in the path).
  explicit AtomicFile(const std::filesystem::path& target,
                      Permissions permissions = Permissions::keep_target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends `data`. Throws filesystem_error naming the target when the file
  // system takes less than all of it (a full disk, a size limit).
  void write(std::string_view data);

  // The temporary file as a stdio stream, for a library that writes to one
  // (qpdf's writer). The stream stays owned by this object; a write error
  // the library misses is still found by commit().
  std::FILE* stream();

  // The temporary file's path, for a library that insists on opening a file
  // by name (the XLSX writer): it may open, truncate and write the file
  // there, and must have closed it before commit().
  const std::filesystem::path& temporary_path() const { return temporary_; }

  // The path the file will have after commit().
  const std::filesystem::path& target() const { return target_; }

  // Sets the bits the file gets, in place of the rule chosen at creation.
  void set_permissions(std::filesystem::perms permissions) { permissions_ = permissions; }

  // Sets the file's modification time, applied before the rename.
  void set_modified_time(std::filesystem::file_time_type time) { modified_ = time; }

  // Flushes, syncs to disk where the platform can, closes and renames the
  // temporary file over the target. Throws filesystem_error naming the
  // target on any failure; the temporary file is then removed and the
  // target untouched. Call at most once.
  void commit();

 private:
  void close_quietly() noexcept;

  std::filesystem::path target_;       // as given, for messages
  std::filesystem::path destination_;  // the file replaced: the target, or where its link leads
  std::filesystem::path temporary_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;  // owns fd_ once opened
  std::optional<std::filesystem::perms> permissions_;
  std::optional<std::filesystem::file_time_type> modified_;
  bool committed_ = false;
};

// Throws std::filesystem::filesystem_error ("invalid argument") naming the
// path when it holds a NUL character: no file can have such a name, and the
// operating system would read the path only up to it.
void check_path_text(const std::filesystem::path& path);

}  // namespace vx
