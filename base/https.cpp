#include "base/https.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <curl/curl.h>

#include "base/atomic_file.h"
#include "base/platform.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using ScopedCurl = std::unique_ptr<CURL, CurlCleanup>;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
      throw HttpsError(std::string("Cannot start the HTTPS client: ") + curl_easy_strerror(code));
    }
  });
}

template <typename Value>
void set_option(CURL* curl, CURLoption option, Value value) {
  const CURLcode code = curl_easy_setopt(curl, option, value);
  if (code != CURLE_OK) {
    throw HttpsError(std::string("Cannot set up the HTTPS client: ") + curl_easy_strerror(code));
  }
}

long response_code(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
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
  global_init();
  ScopedCurl curl(curl_easy_init());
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
    const CURLcode code = curl_easy_perform(handle);
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (code != CURLE_OK) {
      throw HttpsError("Cannot download " + current + ": " +
                       (error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
    }
    const long status = response_code(handle);
    if (is_success(status)) break;
    const char* location = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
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
