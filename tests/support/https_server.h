// A real HTTPS server on 127.0.0.1 for download tests, and the pieces it
// needs: self-signed certificates made with openssl, and environment
// variables set for the length of a scope.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/json.h"

namespace vx::test {

namespace fs = std::filesystem;

// Sets (or, with nullopt, unsets) an environment variable and restores the
// earlier value at the end of scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

struct Certificate {
  fs::path cert;  // PEM certificate, also usable as a trust file
  fs::path key;   // PEM private key
};

// A self-signed certificate made by openssl in `dir`, named `name`, valid
// for the host names and addresses in `subject_alt_names` ("IP:127.0.0.1").
Certificate make_certificate(const fs::path& dir, const std::string& name,
                             const std::string& subject_alt_names = "IP:127.0.0.1");

// tests/support/https_server.py run as a child process. Routes are kept in
// a JSON file that the server reads at every request, so they may change
// while it runs; see the script for the fields of a route.
class HttpsTestServer {
 public:
  // Starts the server in `dir` with the given certificate.
  HttpsTestServer(const fs::path& dir, const Certificate& certificate);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // "https://127.0.0.1:{port}"
  std::string base_url() const;
  int port() const { return port_; }

  void set_route(const std::string& path, const Json& route);
  void clear_routes();

  // Request paths received so far, in order.
  std::vector<std::string> requests() const;

 private:
  void write_routes() const;

  fs::path routes_file_;
  fs::path log_file_;
  Json routes_ = Json::object();
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vx::test
