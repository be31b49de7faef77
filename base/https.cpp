#include "base/https.h"

#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include <curl/curl.h>

#include "base/atomic_file.h"
#include "base/platform.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

// The libcurl functions the client uses. libcurl, and with it its TLS,
// Kerberos, LDAP and SSH libraries, is loaded when the first download
// starts, so that every other command starts without it.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
};

template <typename Function>
void resolve(const SharedLibrary& library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(library.symbol(name));
  if (function == nullptr) {
    throw HttpsError(std::string("Cannot start the HTTPS client: libcurl lacks ") + name);
  }
}

CurlApi load_curl() {
  const std::string file = shared_library_file_name("curl", 4);
  std::optional<SharedLibrary> library;
  try {
    library = SharedLibrary::load(file);
  } catch (const std::runtime_error& failure) {
    throw HttpsError("Cannot start the HTTPS client: " + std::string(failure.what()));
  }
  CurlApi api{};
  resolve(*library, "curl_global_init", api.global_init);
  resolve(*library, "curl_easy_init", api.easy_init);
  resolve(*library, "curl_easy_cleanup", api.easy_cleanup);
  resolve(*library, "curl_easy_setopt", api.easy_setopt);
  resolve(*library, "curl_easy_perform", api.easy_perform);
  resolve(*library, "curl_easy_getinfo", api.easy_getinfo);
  resolve(*library, "curl_easy_strerror", api.easy_strerror);
  const CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    throw HttpsError(std::string("Cannot start the HTTPS client: ") + api.easy_strerror(code));
  }
  return api;
}

// Loads libcurl once; a failed load throws and is tried again next time.
const CurlApi& curl() {
  static const CurlApi api = load_curl();
  return api;
}

struct CurlCleanup {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
using ScopedCurl = std::unique_ptr<CURL, CurlCleanup>;

template <typename Value>
void set_option(CURL* curl, CURLoption option, Value value) {
  const CURLcode code = vx::curl().easy_setopt(curl, option, value);
  if (code != CURLE_OK) {
    throw HttpsError(std::string("Cannot set up the HTTPS client: ") +
                     vx::curl().easy_strerror(code));
  }
}

long response_code(CURL* curl) {
  long code = 0;
  vx::curl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

bool is_success(long code) { return code >= 200 && code <= 299; }
bool is_redirect(long code) { return code >= 300 && code <= 399; }

// Receives the body pieces of the current response. The bodies of redirect
// responses are dropped; the target is opened with the first piece of a
// successful response, or after it when the body is empty. The body goes
// into a temporary file that replaces the target only once it is whole.
struct Transfer {
  CURL* curl = nullptr;
  const fs::path* target = nullptr;
  std::optional<AtomicFile> file;
  std::exception_ptr failure;

  void open() { file.emplace(*target); }

  static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!is_success(response_code(self->curl))) return bytes;
    try {
      if (!self->file) self->open();
      self->file->write(std::string_view(data, bytes));
      return bytes;
    } catch (...) {
      // Returning less than was given makes libcurl stop with a write error;
      // the real cause is raised after the transfer.
      self->failure = std::current_exception();
      return 0;
    }
  }
};

// Trust exactly the certificates the standard variables name, when either is
// set; otherwise libcurl's default, the system store.
void set_trust(CURL* curl) {
  const std::string cert_file = env_value("SSL_CERT_FILE");
  const std::string cert_dir = env_value("SSL_CERT_DIR");
  if (cert_file.empty() && cert_dir.empty()) return;
  set_option(curl, CURLOPT_CAINFO, cert_file.empty() ? nullptr : cert_file.c_str());
  set_option(curl, CURLOPT_CAPATH, cert_dir.empty() ? nullptr : cert_dir.c_str());
}

}  // namespace

bool is_https_url(const std::string& url) {
  const std::size_t colon = url.find(':');
  if (colon != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    const char c = static_cast<char>(url[i] | 0x20);
    if (c != "https"[i]) return false;
  }
  return true;
}

void https_download(const std::string& url, const fs::path& target,
                    const HttpsGetOptions& options) {
  ScopedCurl curl(vx::curl().easy_init());
  if (!curl) throw HttpsError("Cannot start the HTTPS client");
  CURL* handle = curl.get();

  char error_text[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.curl = handle;
  transfer.target = &target;

  set_option(handle, CURLOPT_ERRORBUFFER, error_text);
  set_option(handle, CURLOPT_NOSIGNAL, 1L);
  set_option(handle, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed here rather than inside libcurl, so that a
  // redirect away from https can be told apart from other failures.
  set_option(handle, CURLOPT_FOLLOWLOCATION, 0L);
  set_option(handle, CURLOPT_FAILONERROR, 1L);
  set_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  set_trust(handle);
  set_option(handle, CURLOPT_CONNECTTIMEOUT, options.timeout_seconds);
  set_option(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set_option(handle, CURLOPT_LOW_SPEED_TIME, options.timeout_seconds);
  set_option(handle, CURLOPT_BUFFERSIZE, 256L * 1024L);
  set_option(handle, CURLOPT_WRITEFUNCTION, &Transfer::write);
  set_option(handle, CURLOPT_WRITEDATA, &transfer);

  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    set_option(handle, CURLOPT_URL, current.c_str());
    error_text[0] = '\0';
    const CURLcode code = vx::curl().easy_perform(handle);
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (code != CURLE_OK) {
      throw HttpsError("Cannot download " + current + ": " +
                       (error_text[0] != '\0' ? error_text : vx::curl().easy_strerror(code)));
    }
    const long status = response_code(handle);
    if (is_success(status)) break;
    const char* location = nullptr;
    vx::curl().easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    if (!is_redirect(status) || location == nullptr) {
      throw HttpsError("Cannot download " + current +
                       ": The requested URL returned error: " + std::to_string(status));
    }
    if (!is_https_url(location)) {
      throw HttpsRedirectError("Refused redirect from " + current +
                               " to an address that is not HTTPS: " + location);
    }
    if (redirects >= options.max_redirects) {
      throw HttpsError("Cannot download " + url + ": Maximum (" +
                       std::to_string(options.max_redirects) + ") redirects followed");
    }
    current = location;
  }
  if (!transfer.file) transfer.open();
  transfer.file->commit();
}

}  // namespace vx
