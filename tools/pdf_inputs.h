// Input checks shared by the PDF tools, the qpdf document holder, and the
// `info` tool.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>

#include "tools/engine.h"

namespace vx {

namespace fs = std::filesystem;

// Throws ConversionError "Input file must be a PDF" when the path has no
// .pdf extension (any letter case), then "Input file not found: {path}" when
// nothing exists there.
void ensure_pdf(const fs::path& path);

// Creates the folder that is to hold `output` with every missing ancestor.
// File-system failures pass through.
void ensure_output_parent(const fs::path& output);

// A PDF read completely into memory and opened with qpdf, without a
// password and with qpdf's warnings silenced. The bytes are kept for as long
// as the document, so the file itself may be replaced meanwhile.
struct PdfDocument {
  std::string bytes;
  std::unique_ptr<QPDF> qpdf;  // null when the document needs a password
  bool encrypted = false;      // declares encryption, with or without a user password
};

// Opens `path`. A document that cannot be opened without a password, or
// whose security handler qpdf cannot use (certificate encryption, an unknown
// handler or revision), comes back with `encrypted` set and no qpdf object;
// any other failure of qpdf or of the file system passes through with its
// own words.
PdfDocument open_pdf(const fs::path& path);

// The `info` tool: size, encryption, page count and first page size.
ToolResult pdf_info(const fs::path& input_path);

}  // namespace vx
