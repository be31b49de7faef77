// The engine's one HTTPS client: GET requests streamed into a file.
//
// The server's certificate and host name are always verified, against the
// system's certificate store, or against exactly the certificates that the
// standard SSL_CERT_FILE and SSL_CERT_DIR variables name when either is set
// (read at every call). Only https is spoken, also across redirects. The
// request carries no headers of the engine's own and no credentials.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vx {

// A failure of the transfer: connection, certificate, time-out, an error
// status, or a body cut short. what() holds libcurl's own words and the
// address.
class HttpsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A redirect that leads to an address whose scheme is not https.
class HttpsRedirectError : public HttpsError {
 public:
  using HttpsError::HttpsError;
};

struct HttpsGetOptions {
  // Bounds each single wait on the network: the connection, and any stretch
  // of that many seconds in which no body byte arrives.
  long timeout_seconds = 120;
  int max_redirects = 20;
};

// Whether the address's scheme is https, in any letter case.
bool is_https_url(const std::string& url);

// Fetches `url`, following redirects to https addresses only. Once the final
// response has arrived with a success status (2xx), the body is written as it
// arrives into a temporary file beside `target`, which replaces `target` only
// once the body is whole (AtomicFile); on any failure `target` is left as it
// was and no temporary file remains. Throws HttpsRedirectError for a redirect
// away from https, HttpsError for every other failure of the transfer (a
// status outside 2xx included), and std::filesystem::filesystem_error when
// `target` cannot be written.
void https_download(const std::string& url, const std::filesystem::path& target,
                    const HttpsGetOptions& options = {});

}  // namespace vx
