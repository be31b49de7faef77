// OpenSSL libcrypto's functions that the engine calls (SHA-256 of model and
// runtime files), loaded on first use (see delay_load.h).
#include <openssl/evp.h>

#include "base/delay_load.h"

namespace {

// clang-format off
#define VX_CRYPTO_FUNCTIONS(X) \
  X(EVP_MD_CTX_new) \
  X(EVP_MD_CTX_free) \
  X(EVP_DigestInit_ex) \
  X(EVP_sha256) \
  X(EVP_DigestUpdate) \
  X(EVP_DigestFinal_ex)
// clang-format on

struct Api {
#define VX_FIELD(name) decltype(&::name) name;
  VX_CRYPTO_FUNCTIONS(VX_FIELD)
#undef VX_FIELD
};

Api load() {
  const vx::SharedLibrary library = vx::load_delayed_library("crypto", 3);
  Api api{};
#define VX_RESOLVE(name) \
  api.name = vx::delayed_function<decltype(&::name)>(library, "crypto", #name);
  VX_CRYPTO_FUNCTIONS(VX_RESOLVE)
#undef VX_RESOLVE
  return api;
}

// A failed load throws out of the initialiser and is tried again next time.
const Api& libcrypto() {
  static const Api api = load();
  return api;
}

}  // namespace

extern "C" {

EVP_MD_CTX* EVP_MD_CTX_new() { return libcrypto().EVP_MD_CTX_new(); }
void EVP_MD_CTX_free(EVP_MD_CTX* context) { libcrypto().EVP_MD_CTX_free(context); }
int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine) {
  return libcrypto().EVP_DigestInit_ex(context, type, engine);
}
const EVP_MD* EVP_sha256() { return libcrypto().EVP_sha256(); }
int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t size) {
  return libcrypto().EVP_DigestUpdate(context, data, size);
}
int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* size) {
  return libcrypto().EVP_DigestFinal_ex(context, digest, size);
}

}  // extern "C"
