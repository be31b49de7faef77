/*
 * Streams a file through OpenSSL's EVP digest and returns the result as hexadecimal text. The
 * context goes through init, then an update for each piece read, then final, and check() turns a
 * failure of any step into an exception. The file and the context sit in unique_ptrs, so an
 * exception on the way still releases both.
 */
#include "base/sha256.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <openssl/evp.h>

namespace vx {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t PIECE_BYTES = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void check(int ok, const char* step) {
  if (ok != 1) throw std::runtime_error(std::string("SHA-256 failed in ") + step);
}

}  // namespace

std::string file_sha256(const fs::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) fail("cannot open file", path, errno);
  // Reads go straight into the piece buffer; stdio's own buffer would only
  // add a copy.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);

  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context) throw std::bad_alloc();
  check(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr), "init");

  const std::unique_ptr<unsigned char[]> piece(new unsigned char[PIECE_BYTES]);
  while (true) {
    // Cleared so that an old errno is not reported as the cause of a failed read; EIO stands in
    // when the read sets none.
    errno = 0;
    const std::size_t count = std::fread(piece.get(), 1, PIECE_BYTES, file.get());
    if (count > 0) check(EVP_DigestUpdate(context.get(), piece.get(), count), "update");
    // A short count means end of file or an error. A file of exactly PIECE_BYTES takes a second
    // read, which returns 0 and sets the end-of-file flag.
    if (count < PIECE_BYTES) {
      if (std::ferror(file.get())) fail("cannot read file", path, errno ? errno : EIO);
      if (std::feof(file.get())) break;
    }
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(context.get(), digest, &length), "final");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first, so the byte 0xA7 becomes "a7".
    text.push_back(HEX[digest[i] >> 4]);
    text.push_back(HEX[digest[i] & 0x0F]);
  }
  return text;
}

}  // namespace vx
