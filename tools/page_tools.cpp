#include "tools/page_tools.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/PDFVersion.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "base/files.h"
#include "base/paths.h"
#include "pdf_excel_local/convert.h"
#include "tools/pdf_inputs.h"

namespace vx {

namespace {

using pdf_excel_local::parse_pages;

// Opens `path` (already tested with ensure_pdf) and refuses it with
// `encrypted_message` when it declares encryption.
PdfDocument open_unencrypted(const fs::path& path, const std::string& encrypted_message) {
  PdfDocument document = open_pdf(path);
  if (document.encrypted) throw ConversionError(encrypted_message);
  return document;
}

// Whether the file keeps some of its objects in object streams.
bool uses_object_streams(QPDF& pdf) {
  for (const auto& [object, entry] : pdf.getXRefTable()) {
    if (entry.getType() == 2) return true;
  }
  return false;
}

// The angle a viewer shows for a page: its own or inherited /Rotate reduced
// to 0, 90, 180 or 270. A value that is not a multiple of 90 is shown as no
// rotation.
std::int64_t shown_rotation(QPDFObjectHandle page) {
  QPDFObjectHandle rotate = QPDFPageObjectHelper(page).getAttribute("/Rotate", false);
  std::int64_t angle = 0;
  if (rotate.isInteger()) {
    angle = rotate.getIntValue() % 360;
  } else if (rotate.isReal()) {
    const double value = rotate.getNumericValue();
    if (value > -360.0 && value < 360.0 && value == static_cast<double>(static_cast<int>(value))) {
      angle = static_cast<int>(value);
    }
  }
  if (angle % 90 != 0) return 0;
  return (angle + 360) % 360;
}

// Joins each page's content streams into one stream holding the decoded
// content, which the writer then encodes with Flate. A page whose content
// is one stream already keeps it (the writer re-encodes it), and pages that
// share the same list of streams share the joined stream too. A page with a
// content stream that cannot be decoded keeps its content unchanged.
class ContentJoiner {
 public:
  void join(QPDFObjectHandle page) {
    try {
      QPDFObjectHandle contents = page.getKey("/Contents");
      if (!contents.isArray()) return;
      std::vector<QPDFObjectHandle> streams = contents.getArrayAsVector();
      std::vector<QPDFObjGen> key;
      key.reserve(streams.size());
      for (QPDFObjectHandle& stream : streams) {
        if (!stream.isStream()) return;
        key.push_back(stream.getObjGen());
      }
      if (key.empty()) return;
      auto known = joined_.find(key);
      if (known == joined_.end()) {
        QPDFObjectHandle fresh = joined(page.getQPDF(), streams);
        if (fresh.isNull()) return;
        known = joined_.emplace(std::move(key), fresh).first;
      }
      page.replaceKey("/Contents", known->second);
    } catch (const std::exception&) {
      // The page keeps its content as it was.
    }
  }

 private:
  // A new stream with the decoded content of `streams`, or null when one of
  // them cannot be decoded.
  static QPDFObjectHandle joined(QPDF& pdf, std::vector<QPDFObjectHandle>& streams) {
    std::string data;
    Pl_String sink("page content", nullptr, data);
    for (std::size_t i = 0; i < streams.size(); ++i) {
      // Content may break between any two tokens: keep the parts apart.
      if (!data.empty() && data.back() != '\n') sink.writeString("\n");
      bool decoded = false;
      if (!streams[i].pipeStreamData(&sink, &decoded, 0, qpdf_dl_specialized, true, false) ||
          !decoded) {
        return QPDFObjectHandle::newNull();
      }
    }
    sink.finish();
    return QPDFObjectHandle::newStream(&pdf, data);
  }

  std::map<std::vector<QPDFObjGen>, QPDFObjectHandle> joined_;
};

// qpdf's Flate level is process-wide; this sets it for one write and puts
// the library default back afterwards, also on failure.
class FlateLevel {
 public:
  explicit FlateLevel(int level) { Pl_Flate::setCompressionLevel(level); }
  ~FlateLevel() { Pl_Flate::setCompressionLevel(-1); }
  FlateLevel(const FlateLevel&) = delete;
  FlateLevel& operator=(const FlateLevel&) = delete;
};

// How the new document is written.
enum class Packing {
  keep,     // object streams only when an input had them; streams kept as they are
  smallest  // object streams, every Flate stream re-encoded at the best level
};

// Writes `pdf` into memory, so that nothing reaches the output path when
// writing fails part-way. `object_streams` asks for object streams in the
// `keep` packing; without it the writer keeps the input's own structure.
// `size_hint` is the expected size of the output.
std::string write_to_memory(QPDF& pdf, Packing packing, bool object_streams,
                            const PDFVersion& minimum_version, std::size_t size_hint) {
  std::string bytes;
  bytes.reserve(size_hint + size_hint / 8 + 4096);
  Pl_String sink("output", nullptr, bytes);
  QPDFWriter writer(pdf);
  writer.setOutputPipeline(&sink);
  writer.setMinimumPDFVersion(minimum_version);
  std::unique_ptr<FlateLevel> level;
  if (packing == Packing::smallest) {
    level = std::make_unique<FlateLevel>(9);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setCompressStreams(true);
    writer.setRecompressFlate(true);
  } else if (object_streams) {
    writer.setObjectStreamMode(qpdf_o_generate);
  }
  writer.write();
  return bytes;
}

// Creates the output's folder and the file itself.
void save(const std::string& bytes, const fs::path& output) {
  ensure_output_parent(output);
  write_file(output, bytes);
}

// Turns an opened input into a document of its pages alone: the catalog
// keeps only the page tree and the trailer only the catalog. The page tree
// stays as it is, so pages go on inheriting what its nodes carry. The writer
// leaves out every object that is no longer reachable.
void keep_pages_only(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getRoot();
  for (const std::string& key : root.getKeys()) {
    if (key != "/Pages") root.removeKey(key);
  }
  root.replaceKey("/Type", QPDFObjectHandle::newName("/Catalog"));
  QPDFObjectHandle trailer = pdf.getTrailer();
  for (const std::string& key : trailer.getKeys()) {
    if (key != "/Root" && key != "/Size") trailer.removeKey(key);
  }
}

// A new document made of pages copied from other documents, and nothing
// else: no outline, document information, form, page labels, names or
// attachments. Only objects that a written page uses reach the output.
class NewDocument {
 public:
  NewDocument() {
    pdf_.emptyPDF();
    pdf_.setSuppressWarnings(true);
  }

  // Appends copies of the pages of `source` at `indices` (in that order) and
  // returns the new pages. Attributes the pages inherit from the page tree
  // are written on each copy. Annotations are copied once every page is in
  // place, so that links between the copied pages keep pointing at them.
  std::vector<QPDFObjectHandle> append(PdfDocument& source,
                                       const std::vector<std::size_t>& indices) {
    QPDF& from = *source.qpdf;
    const PDFVersion version = from.getVersionAsPDFVersion();
    if (version_ < version) version_ = version;
    if (!object_streams_) object_streams_ = uses_object_streams(from);
    size_hint_ += source.bytes.size();
    from.pushInheritedAttributesToPage();
    const std::vector<QPDFObjectHandle> pages = from.getAllPages();
    std::vector<QPDFObjectHandle> copies;
    copies.reserve(indices.size());
    std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> annotations;
    for (const std::size_t index : indices) {
      QPDFObjectHandle page = pages.at(index);
      QPDFObjectHandle annots = page.getKey("/Annots");
      if (!annots.isNull()) page.removeKey("/Annots");
      pdf_.addPage(page, false);
      copies.push_back(pdf_.getAllPages().back());
      if (!annots.isNull()) {
        annotations.emplace_back(copies.back(), annots);
        page.replaceKey("/Annots", annots);
      }
    }
    for (auto& [copy, annots] : annotations) {
      // Only indirect objects can be copied between documents.
      if (!annots.isIndirect()) annots = from.makeIndirectObject(annots);
      QPDFObjectHandle copied = pdf_.copyForeignObject(annots);
      copy.replaceKey("/Annots", copied.isArray()
                                     ? QPDFObjectHandle::newArray(copied.getArrayAsVector())
                                     : copied);
    }
    return copies;
  }

  // The whole file, built in memory.
  std::string write(Packing packing) {
    return write_to_memory(pdf_, packing, object_streams_, version_, size_hint_);
  }

 private:
  QPDF pdf_;
  PDFVersion version_{1, 3};
  bool object_streams_ = false;
  std::size_t size_hint_ = 0;
};

std::vector<std::size_t> every_index(std::size_t count) {
  std::vector<std::size_t> indices(count);
  for (std::size_t i = 0; i < count; ++i) indices[i] = i;
  return indices;
}

ToolResult result_for(const fs::path& output, std::string message, Json details) {
  ToolResult result;
  result.output = path_text(output);
  result.message = std::move(message);
  result.details = std::move(details);
  return result;
}

}  // namespace

ToolResult merge_pdfs(const std::vector<fs::path>& inputs, const fs::path& output) {
  if (inputs.size() < 2) throw ConversionError("Merge requires at least two PDF files");
  NewDocument merged;
  // Copied pages read their stream data from the inputs while the output is
  // written, so every input stays open until then.
  std::vector<PdfDocument> sources;
  sources.reserve(inputs.size());
  std::size_t pages = 0;
  for (const fs::path& input : inputs) {
    ensure_pdf(input);
    sources.push_back(open_unencrypted(
        input, "Encrypted PDF requires a password before merging: " + path_text(input)));
    PdfDocument& source = sources.back();
    const std::size_t count = source.qpdf->getAllPages().size();
    pages += merged.append(source, every_index(count)).size();
  }
  save(merged.write(Packing::keep), output);
  return result_for(
      output,
      "Merged " + std::to_string(inputs.size()) + " PDFs into " + std::to_string(pages) + " pages.",
      Json{{"files", inputs.size()}, {"pages", pages}});
}

ToolResult select_pages(const fs::path& input_path, const fs::path& output,
                        const std::optional<std::string>& page_spec) {
  ensure_pdf(input_path);
  PdfDocument source =
      open_unencrypted(input_path, "Encrypted PDF requires a password before page extraction");
  const std::vector<std::size_t> selected =
      parse_pages(page_spec, source.qpdf->getAllPages().size());
  NewDocument document;
  const std::size_t pages = document.append(source, selected).size();
  save(document.write(Packing::keep), output);
  return result_for(output, "Saved " + std::to_string(pages) + " selected page(s).",
                    Json{{"pages", pages}});
}

ToolResult delete_pages(const fs::path& input_path, const fs::path& output,
                        const std::optional<std::string>& page_spec) {
  ensure_pdf(input_path);
  PdfDocument source =
      open_unencrypted(input_path, "Encrypted PDF requires a password before deleting pages");
  const std::size_t count = source.qpdf->getAllPages().size();
  const std::vector<std::size_t> selected = parse_pages(page_spec, count);
  std::vector<std::size_t> kept;
  kept.reserve(count - selected.size());
  std::size_t next = 0;  // walks `selected`, which is ascending
  for (std::size_t index = 0; index < count; ++index) {
    if (next < selected.size() && selected[next] == index) {
      ++next;
    } else {
      kept.push_back(index);
    }
  }
  if (kept.empty()) throw ConversionError("Delete would remove every page");
  NewDocument document;
  const std::size_t pages = document.append(source, kept).size();
  save(document.write(Packing::keep), output);
  return result_for(output,
                    "Deleted " + std::to_string(selected.size()) + " page(s), kept " +
                        std::to_string(pages) + ".",
                    Json{{"deleted", selected.size()}, {"pages", pages}});
}

ToolResult rotate_pages(const fs::path& input_path, const fs::path& output,
                        const std::optional<std::string>& page_spec, std::int64_t degrees) {
  if (degrees != 90 && degrees != 180 && degrees != 270) {
    throw ConversionError("Rotation must be 90, 180, or 270 degrees");
  }
  ensure_pdf(input_path);
  PdfDocument source =
      open_unencrypted(input_path, "Encrypted PDF requires a password before rotating pages");
  const std::size_t count = source.qpdf->getAllPages().size();
  const std::vector<std::size_t> selected = parse_pages(page_spec, count);
  // Every page is kept, so the input itself becomes the new document.
  QPDF& pdf = *source.qpdf;
  keep_pages_only(pdf);
  const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  for (const std::size_t index : selected) {
    QPDFObjectHandle page = pages[index];
    page.replaceKey("/Rotate",
                    QPDFObjectHandle::newInteger((shown_rotation(page) + degrees) % 360));
  }
  save(
      write_to_memory(pdf, Packing::keep, false, pdf.getVersionAsPDFVersion(), source.bytes.size()),
      output);
  return result_for(output, "Rotated " + std::to_string(selected.size()) + " page(s).",
                    Json{{"rotated", selected.size()}, {"degrees", degrees}});
}

ToolResult compress_pdf(const fs::path& input_path, const fs::path& output) {
  ensure_pdf(input_path);
  const std::uintmax_t before_bytes = file_size_bytes(input_path);
  PdfDocument source =
      open_unencrypted(input_path, "Encrypted PDF requires a password before compression");
  // Every page is kept, so the input itself becomes the new document.
  QPDF& pdf = *source.qpdf;
  keep_pages_only(pdf);
  ContentJoiner joiner;
  for (const QPDFObjectHandle& page : pdf.getAllPages()) joiner.join(page);
  save(write_to_memory(pdf, Packing::smallest, true, pdf.getVersionAsPDFVersion(),
                       source.bytes.size()),
       output);
  const std::uintmax_t after_bytes = file_size_bytes(output);
  return result_for(output, "Compressed PDF with local object stream cleanup.",
                    Json{{"beforeBytes", before_bytes}, {"afterBytes", after_bytes}});
}

}  // namespace vx
