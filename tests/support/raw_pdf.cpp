/*
 * Builds a PDF in memory as one string, noting the byte offset at which each object starts, so
 * that the cross-reference table can be written from real positions. The string then goes to disk
 * in one write. The encrypted variant is only a fixed page tree and trailer handed to the general
 * writer. None of the texts passed in are parsed or checked, so a broken structure reaches the
 * file as given.
 */
#include "tests/support/raw_pdf.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace vx::test {

void write_raw_pdf(const std::filesystem::path& path, const std::vector<std::string>& objects,
                   const std::string& trailer) {
  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  // Every entry has to be exactly 20 bytes, because readers find entry N by multiplication: 10
  // digits, a space, 5 digits, a space, n, a space and the newline.
  for (const std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n" + trailer + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  std::ofstream out(path, std::ios::binary);
  out << pdf;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void write_pdf_encrypted_with(const std::filesystem::path& path,
                              const std::string& encrypt_dictionary) {
  // /Size is 5 for four objects because the free entry 0 counts too.
  write_raw_pdf(path,
                {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>", encrypt_dictionary},
                "<< /Size 5 /Root 1 0 R /Encrypt 4 0 R /ID [<0123456789abcdef0123456789abcdef> "
                "<0123456789abcdef0123456789abcdef>] >>");
}

}  // namespace vx::test
