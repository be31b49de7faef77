// PDFs written byte by byte, for structures that qpdf will not write: an
// encryption dictionary of a handler it does not know, a trailer without
// /Size, a page tree that lies.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vx::test {

// Writes a PDF whose objects 1, 2, ... are `objects` (each the text between
// "N 0 obj" and "endobj"), with a correct cross-reference table and
// `trailer` as the trailer dictionary's text.
void write_raw_pdf(const std::filesystem::path& path, const std::vector<std::string>& objects,
                   const std::string& trailer);

// A one-page document encrypted with `encrypt_dictionary` (object 4), for
// handlers qpdf does not implement: /Adobe.PubSec certificates and others.
void write_pdf_encrypted_with(const std::filesystem::path& path,
                              const std::string& encrypt_dictionary);

}  // namespace vx::test
