#include "tools/page_tools.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/PDFVersion.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Discard.hh>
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

// The decoding work `compress` may spend on one document. The writer
// decodes every stream it recompresses, and a few bytes of Flate data (or of
// Flate within Flate) can stand for gigabytes: the total of decoded bytes is
// bounded by a multiple of the input's size, and a stream that would go past
// it is written as it is in the input. So is a stream whose predictor
// parameters cannot describe real image rows, since qpdf's predictors do
// work in proportion to the row size the parameters declare, whatever the
// data holds.
class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t input_bytes)
      : left_(std::max(MINIMUM_BYTES, std::min(input_bytes, MAXIMUM_INPUT_BYTES) * INPUT_FACTOR)) {}

  // Decodes `stream` into `sink` at `level`, counting the decoded bytes
  // against the budget. Returns false, with `sink` holding part of the data,
  // when the stream cannot be decoded at that level, or when its filter
  // parameters are out of bounds or its data would go past what is left of
  // the budget.
  bool decode(QPDFObjectHandle stream, Pipeline* sink, qpdf_stream_decode_level_e level) {
    if (!plausible_filters(stream.getDict())) return false;
    Counter counter(sink, left_);
    bool decoded = false;
    // qpdf turns a failure inside the pipeline (the counter's included) into
    // a false return.
    const bool piped = stream.pipeStreamData(&counter, &decoded, 0, level, true, false);
    if (!piped || !decoded || counter.over()) return false;
    left_ -= counter.count();
    return true;
  }

  // Marks every stream that the writer would decode and cannot within the
  // budget to be written as it is. Walks the objects reachable from the
  // trailer, since the writer leaves out all others.
  void limit_writer(QPDF& pdf) {
    Pl_Discard discard;
    std::vector<QPDFObjectHandle> pending = {pdf.getTrailer()};
    std::set<QPDFObjGen> seen;
    while (!pending.empty()) {
      QPDFObjectHandle object = pending.back();
      pending.pop_back();
      if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
      if (object.isArray()) {
        for (QPDFObjectHandle& item : object.getArrayAsVector()) pending.push_back(item);
      } else if (object.isDictionary() || object.isStream()) {
        QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
        for (auto& [key, value] : dict.getDictAsMap()) pending.push_back(value);
        if (object.isStream() && !dict.getKey("/Filter").isNull() && object.getFilterOnWrite() &&
            !decode(object, &discard, qpdf_dl_generalized)) {
          object.setFilterOnWrite(false);
        }
      }
    }
  }

 private:
  static constexpr std::uint64_t MINIMUM_BYTES = std::uint64_t{32} << 20;
  static constexpr std::uint64_t INPUT_FACTOR = 32;
  static constexpr std::uint64_t MAXIMUM_INPUT_BYTES = std::uint64_t{1} << 50;
  // Longest image row a predictor may declare: wider than any image a
  // reader can show, and short enough to cost little when the data is short.
  static constexpr std::uint64_t MAXIMUM_ROW_BYTES = std::uint64_t{1} << 20;

  // Passes data on until more than `limit` bytes have come, then fails.
  class Counter : public Pipeline {
   public:
    Counter(Pipeline* sink, std::uint64_t limit) : Pipeline("decode budget", sink), limit_(limit) {}
    void write(unsigned char const* data, size_t len) override {
      count_ += len;
      if (count_ > limit_) {
        over_ = true;
        throw std::length_error("decoded stream data exceeds the budget");
      }
      getNext()->write(data, len);
    }
    void finish() override { getNext()->finish(); }
    std::uint64_t count() const { return count_; }
    bool over() const { return over_; }

   private:
    std::uint64_t limit_;
    std::uint64_t count_ = 0;
    bool over_ = false;
  };

  // Whether each Flate or LZW filter of a stream carries predictor
  // parameters that qpdf can apply at a cost bounded by the data. The TIFF
  // predictor (2) is left alone: qpdf applies it bit by bit, hundreds of
  // times slower than inflating, so such a stream is not worth recompressing.
  static bool plausible_filters(QPDFObjectHandle dict) {
    QPDFObjectHandle filters = dict.getKey("/Filter");
    QPDFObjectHandle parameters = dict.getKey("/DecodeParms");
    if (!filters.isArray()) {
      return !is_predicting_filter(filters) || plausible_predictor(parameters);
    }
    const int count = filters.getArrayNItems();
    for (int i = 0; i < count; ++i) {
      if (!is_predicting_filter(filters.getArrayItem(i))) continue;
      QPDFObjectHandle own = parameters.isArray() ? parameters.getArrayItem(i) : parameters;
      if (!plausible_predictor(own)) return false;
    }
    return true;
  }

  static bool is_predicting_filter(QPDFObjectHandle filter) {
    return filter.isName() && (filter.getName() == "/FlateDecode" || filter.getName() == "/Fl" ||
                               filter.getName() == "/LZWDecode" || filter.getName() == "/LZW");
  }

  static bool plausible_predictor(QPDFObjectHandle parameters) {
    if (!parameters.isDictionary()) return true;
    QPDFObjectHandle predictor = parameters.getKey("/Predictor");
    if (!predictor.isInteger() || predictor.getIntValue() <= 1) return true;
    if (predictor.getIntValue() == 2) return false;
    auto entry = [&](const char* key, long long absent) {
      QPDFObjectHandle value = parameters.getKey(key);
      if (value.isNull()) return absent;
      return value.isInteger() ? value.getIntValue() : -1LL;
    };
    const long long colors = entry("/Colors", 1);
    const long long bits = entry("/BitsPerComponent", 8);
    const long long columns = entry("/Columns", 1);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return false;
    constexpr long long most = static_cast<long long>(MAXIMUM_ROW_BYTES) * 8;
    if (colors < 1 || columns < 1 || colors > most || columns > most) return false;
    // Each factor is at most 2^23 (bits at most 2^4): the product fits.
    const auto row_bits = static_cast<std::uint64_t>(colors) * static_cast<std::uint64_t>(bits) *
                          static_cast<std::uint64_t>(columns);
    return (row_bits + 7) / 8 <= MAXIMUM_ROW_BYTES;
  }

  std::uint64_t left_;
};

// Joins each page's content streams into one stream holding the decoded
// content, which the writer then encodes with Flate. A page whose content
// is one stream already keeps it (the writer re-encodes it), and pages that
// share the same list of streams share the joined stream too. A page with a
// content stream that cannot be decoded keeps its content unchanged.
class ContentJoiner {
 public:
  explicit ContentJoiner(DecodeBudget& budget) : budget_(budget) {}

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
        QPDFObjectHandle fresh = joined(page.getQPDF(), streams, budget_);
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
  // them cannot be decoded within `budget`.
  static QPDFObjectHandle joined(QPDF& pdf, std::vector<QPDFObjectHandle>& streams,
                                 DecodeBudget& budget) {
    std::string data;
    Pl_String sink("page content", nullptr, data);
    for (std::size_t i = 0; i < streams.size(); ++i) {
      // Content may break between any two tokens: keep the parts apart.
      if (!data.empty() && data.back() != '\n') sink.writeString("\n");
      if (!budget.decode(streams[i], &sink, qpdf_dl_specialized)) {
        return QPDFObjectHandle::newNull();
      }
    }
    sink.finish();
    return QPDFObjectHandle::newStream(&pdf, data);
  }

  DecodeBudget& budget_;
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
  // The writer puts the true /Size in the trailer, but only in place of a
  // /Size key it finds there: without one, readers cannot use the cross-
  // reference data it writes (a cross-reference stream is then unreadable).
  QPDFObjectHandle trailer = pdf.getTrailer();
  if (!trailer.getKey("/Size").isInteger()) {
    trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
  }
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

// A damaged tree can name an object that is no dictionary as a page; qpdf
// lists it, but no written page can be made of it, so the tool fails rather
// than write a page that no reader opens.
void require_page_dictionary(QPDFObjectHandle page, std::size_t index) {
  if (!page.isDictionary()) {
    throw std::runtime_error("Page " + std::to_string(index + 1) +
                             " is damaged: its object is not a page dictionary");
  }
}

// Gives a page without a valid /MediaBox (on itself; inherited ones must
// have been pushed down) the US Letter box that readers assume for it, so
// that the written page is complete.
void ensure_media_box(QPDFObjectHandle page) {
  if (page.getKey("/MediaBox").isRectangle()) return;
  page.replaceKey("/MediaBox",
                  QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, 612, 792)));
}

// Turns an opened input into a document of its pages alone: a new catalog
// holds only the page tree and the trailer only the catalog. The pages are
// those qpdf reads from the tree, which it repairs where it is damaged; the
// tree itself is written anew, one node holding every page, with what the
// pages inherited written on each page. A tree as damaged as the input's
// (a count that lies, kids missing, loops) would show other readers other
// pages. The writer leaves out every object that is no longer reachable.
void keep_pages_only(QPDF& pdf) {
  pdf.pushInheritedAttributesToPage();
  const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  QPDFObjectHandle tree = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  tree.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
  tree.replaceKey("/Kids", QPDFObjectHandle::newArray(pages));
  tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
  for (std::size_t index = 0; index < pages.size(); ++index) {
    QPDFObjectHandle page = pages[index];
    require_page_dictionary(page, index);
    page.replaceKey("/Parent", tree);
    ensure_media_box(page);
  }
  // A new catalog too: the input's may be a direct object in the trailer,
  // which qpdf accepts and other readers refuse.
  QPDFObjectHandle root = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  root.replaceKey("/Type", QPDFObjectHandle::newName("/Catalog"));
  root.replaceKey("/Pages", tree);
  QPDFObjectHandle trailer = pdf.getTrailer();
  trailer.replaceKey("/Root", root);
  for (const std::string& key : trailer.getKeys()) {
    if (key != "/Root" && key != "/Size") trailer.removeKey(key);
  }
  pdf.updateAllPagesCache();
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
      require_page_dictionary(page, index);
      QPDFObjectHandle annots = page.getKey("/Annots");
      if (!annots.isNull()) page.removeKey("/Annots");
      pdf_.addPage(page, false);
      copies.push_back(pdf_.getAllPages().back());
      ensure_media_box(copies.back());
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
  DecodeBudget budget(source.bytes.size());
  ContentJoiner joiner(budget);
  for (const QPDFObjectHandle& page : pdf.getAllPages()) joiner.join(page);
  budget.limit_writer(pdf);
  save(write_to_memory(pdf, Packing::smallest, true, pdf.getVersionAsPDFVersion(),
                       source.bytes.size()),
       output);
  const std::uintmax_t after_bytes = file_size_bytes(output);
  return result_for(output, "Compressed PDF with local object stream cleanup.",
                    Json{{"beforeBytes", before_bytes}, {"afterBytes", after_bytes}});
}

}  // namespace vx
