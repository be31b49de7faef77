// libzip's functions that the engine and its tests call, loaded on first use
// (see delay_load.h).
#include <zip.h>

#include "base/delay_load.h"

namespace {

// clang-format off
#define VX_ZIP_FUNCTIONS(X) \
  X(zip_close) \
  X(zip_dir_add) \
  X(zip_discard) \
  X(zip_error_fini) \
  X(zip_error_init_with_code) \
  X(zip_error_strerror) \
  X(zip_fclose) \
  X(zip_file_add) \
  X(zip_file_set_external_attributes) \
  X(zip_file_strerror) \
  X(zip_fopen) \
  X(zip_fopen_index) \
  X(zip_fread) \
  X(zip_get_name) \
  X(zip_get_num_entries) \
  X(zip_open) \
  X(zip_set_archive_comment) \
  X(zip_set_file_compression) \
  X(zip_source_buffer) \
  X(zip_source_free) \
  X(zip_strerror)
// clang-format on

struct Api {
// One field per listed name, typed from zip.h. A new function needs an entry in the list, which
// gives it a field and a lookup, and a forwarder below.
#define VX_FIELD(name) decltype(&::name) name;
  VX_ZIP_FUNCTIONS(VX_FIELD)
#undef VX_FIELD
};

// All names are looked up on the first call to any forwarder, so a library lacking just one of
// them makes that call throw, whichever function was asked for.
Api load() {
  // This handle is local, yet the pointers taken from it outlive it: load_delayed_library loads
  // for the rest of the process.
  const vx::SharedLibrary library = vx::load_delayed_library("zip", 4);
  Api api{};
// The name serves twice: as the declaration that gives the pointer its type, and through #name as
// the text of the symbol to look up.
#define VX_RESOLVE(name) api.name = vx::delayed_function<decltype(&::name)>(library, "zip", #name);
  VX_ZIP_FUNCTIONS(VX_RESOLVE)
#undef VX_RESOLVE
  return api;
}

// A failed load throws out of the initialiser and is tried again next time.
const Api& libzip() {
  // The language makes this initialisation safe against concurrent first calls: one thread loads
  // while the others wait.
  static const Api api = load();
  return api;
}

}  // namespace

extern "C" {

// Any forwarder may be the first call and so may throw std::runtime_error, which the C function it
// stands for never does. That includes clean-up calls such as zip_discard, though by then an
// earlier call has normally loaded the table.
int zip_close(zip_t* archive) { return libzip().zip_close(archive); }
zip_int64_t zip_dir_add(zip_t* archive, const char* name, zip_flags_t flags) {
  return libzip().zip_dir_add(archive, name, flags);
}
void zip_discard(zip_t* archive) { libzip().zip_discard(archive); }
void zip_error_fini(zip_error_t* error) { libzip().zip_error_fini(error); }
void zip_error_init_with_code(zip_error_t* error, int code) {
  libzip().zip_error_init_with_code(error, code);
}
const char* zip_error_strerror(zip_error_t* error) { return libzip().zip_error_strerror(error); }
int zip_fclose(zip_file_t* file) { return libzip().zip_fclose(file); }
// Arguments and results pass through unchanged, so libzip's ownership rules hold as usual: the
// archive takes over the source when this succeeds, and on failure the caller still has to free
// it.
zip_int64_t zip_file_add(zip_t* archive, const char* name, zip_source_t* source,
                         zip_flags_t flags) {
  return libzip().zip_file_add(archive, name, source, flags);
}
int zip_file_set_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags,
                                     zip_uint8_t system, zip_uint32_t attributes) {
  return libzip().zip_file_set_external_attributes(archive, index, flags, system, attributes);
}
const char* zip_file_strerror(zip_file_t* file) { return libzip().zip_file_strerror(file); }
zip_file_t* zip_fopen(zip_t* archive, const char* name, zip_flags_t flags) {
  return libzip().zip_fopen(archive, name, flags);
}
zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return libzip().zip_fopen_index(archive, index, flags);
}
zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t size) {
  return libzip().zip_fread(file, buffer, size);
}
const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return libzip().zip_get_name(archive, index, flags);
}
zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  return libzip().zip_get_num_entries(archive, flags);
}
zip_t* zip_open(const char* path, int flags, int* error) {
  return libzip().zip_open(path, flags, error);
}
int zip_set_archive_comment(zip_t* archive, const char* comment, zip_uint16_t length) {
  return libzip().zip_set_archive_comment(archive, comment, length);
}
int zip_set_file_compression(zip_t* archive, zip_uint64_t index, zip_int32_t method,
                             zip_uint32_t level) {
  return libzip().zip_set_file_compression(archive, index, method, level);
}
// The data is not copied here, so without free_when_done the caller's buffer must live until the
// archive is closed or discarded.
zip_source_t* zip_source_buffer(zip_t* archive, const void* data, zip_uint64_t size,
                                int free_when_done) {
  return libzip().zip_source_buffer(archive, data, size, free_when_done);
}
void zip_source_free(zip_source_t* source) { libzip().zip_source_free(source); }
const char* zip_strerror(zip_t* archive) { return libzip().zip_strerror(archive); }

}  // extern "C"
