// Runs one engine `serve` process over many requests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"

namespace vx::test {

struct ServeSession {
  ProcessResult process;
  std::vector<Json> responses;  // one per response line, in order
};

// Sends every request (an argument list) as one line to a single `serve`
// process and collects the response lines.
ServeSession serve_requests(const std::vector<std::vector<std::string>>& requests);

// The PDFs of the robustness corpus, sorted by name; empty when the corpus
// is not beside the repository.
std::vector<std::filesystem::path> robustness_pdfs();

}  // namespace vx::test
