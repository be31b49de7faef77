#include "tools/page_images.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <zlib.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/files.h"
#include "base/page_render.h"
#include "base/paths.h"
#include "base/pdfium.h"
#include "base/text.h"
#include "tools/image_io.h"
#include "tools/image_reduce.h"
#include "tools/pdf_inputs.h"

namespace vx {

namespace {

// Two pixels per PDF unit: 144 pixels per inch.
constexpr double RENDER_SCALE = 2.0;
constexpr int JPEG_QUALITY = 90;
// JPEG holds at most 65535 pixels a side; the whole bitmap is also bounded
// so that a page with an absurd size fails instead of exhausting memory.
constexpr int MAX_PAGE_PIXELS_PER_SIDE = 65500;

// Declared resolutions outside this range (0 for none, 1 from a careless
// writer) are not believed; such images are placed at 72 pixels per inch.
constexpr double MIN_PLAUSIBLE_DPI = 50;
constexpr double MAX_PLAUSIBLE_DPI = 10000;
constexpr double DEFAULT_DPI = 72;
// PDF readers hold pages to 14,400 units (200 inches) a side and clip or
// refuse larger ones; an image that would give a larger page is placed at
// the resolution that brings its longer side to that size.
constexpr double MAX_PAGE_SIDE_PT = 14400;

// zlib level for images stored losslessly in a PDF (bench/README.md).
constexpr int PDF_FLATE_LEVEL = 1;

// Renders one page onto white at RENDER_SCALE, annotations included, its
// large images reduced first, and writes it to `file`. Call with PDFium's
// lock held.
void render_page_to_file(pdfium::FPDF_DOCUMENT document, ImageReducer& reducer,
                         std::vector<std::uint8_t>& page_buffer, std::size_t index, bool jpeg,
                         const fs::path& file) {
  const pdfium::Api& pdf = pdfium::api();
  const int page_number = static_cast<int>(index) + 1;
  std::string encoded;
  {
    const pdfium::ScopedPage page = pdfium::load_page(document, static_cast<int>(index));
    const auto width = pdfium::page_side_pixels(pdf.FPDF_GetPageWidthF(page.get()), RENDER_SCALE,
                                                MAX_PAGE_PIXELS_PER_SIDE);
    const auto height = pdfium::page_side_pixels(pdf.FPDF_GetPageHeightF(page.get()), RENDER_SCALE,
                                                 MAX_PAGE_PIXELS_PER_SIDE);
    if (!width || !height ||
        static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(*height) >
            MAX_IMAGE_PIXELS) {
      throw std::runtime_error("Page " + std::to_string(page_number) +
                               " is too large to render as an image");
    }
    // Three bytes a pixel: less to fill, render and read than four.
    const pdfium::ScopedBitmap bitmap = reducer.render(page.get(), static_cast<int>(index), *width,
                                                       *height, page_number, &page_buffer);
    const PixelView pixels{static_cast<const std::uint8_t*>(pdf.FPDFBitmap_GetBuffer(bitmap.get())),
                           static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
                           static_cast<std::size_t>(pdf.FPDFBitmap_GetStride(bitmap.get())),
                           PixelView::Layout::bgr};
    encoded = jpeg ? encode_jpeg(pixels, JPEG_QUALITY) : encode_png(pixels);
  }
  write_file(file, encoded);
}

// One image ready to go into the PDF as an image XObject.
struct PdfImage {
  fs::path path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double width_pt = 0;
  double height_pt = 0;
  std::string data;  // compressed stream data
  bool dct = false;  // JPEG bytes (not yet checked); otherwise Flate-compressed samples
  bool without_color_transform = false;
  int components = 3;       // 3: RGB, 1: grey
  int bits = 8;             // bits per component: 8, or 1 for black and white
  std::string icc_profile;  // the image's RGB profile, if it has one
};

// Flate-compressed as a whole: `raw` fits in one deflate call's counters.
std::string deflate_bytes(const std::vector<std::uint8_t>& raw, int level) {
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) throw std::runtime_error("zlib: cannot start deflate");
  std::string out(deflateBound(&stream, static_cast<uLong>(raw.size())), '\0');
  stream.next_in = const_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  const uLong produced = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("zlib: deflate failed");
  out.resize(produced);
  return out;
}

struct DeflateCloser {
  void operator()(z_stream* stream) const { deflateEnd(stream); }
};

// The samples Flate-compressed row by row, each row with the PNG Sub
// predictor (a tag byte 1, then every byte less the one a pixel to its
// left): photos compress far better and faster that way, and flat areas turn
// into runs of zeros. Only one predicted row is held besides the output.
std::string deflate_sub_predicted(const std::vector<std::uint8_t>& samples, std::uint32_t width,
                                  std::uint32_t height, std::size_t channels, int level) {
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) throw std::runtime_error("zlib: cannot start deflate");
  const std::unique_ptr<z_stream, DeflateCloser> owner(&stream);
  const std::size_t row_bytes = std::size_t{width} * channels;
  std::vector<std::uint8_t> row(row_bytes + 1);
  std::string out;
  // Reserved at the bound: no regrowth copies, and pages never written are
  // never touched.
  out.reserve(deflateBound(&stream, static_cast<uLong>((row_bytes + 1) * height)));
  char chunk[1 << 16];
  auto pump = [&](int flush) {
    int status = Z_OK;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(chunk);
      stream.avail_out = sizeof chunk;
      status = deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) throw std::runtime_error("zlib: deflate failed");
      out.append(chunk, sizeof chunk - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  };
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = samples.data() + row_bytes * y;
    row[0] = 1;
    std::copy_n(in, channels, row.data() + 1);
    for (std::size_t i = channels; i < row_bytes; ++i) {
      row[i + 1] = static_cast<std::uint8_t>(in[i] - in[i - channels]);
    }
    stream.next_in = row.data();
    stream.avail_in = static_cast<uInt>(row.size());
    pump(Z_NO_FLUSH);
  }
  pump(Z_FINISH);
  return out;
}

// When every pixel of `rgb` is grey, rewrites it in place as one byte per
// pixel (keeping its allocation) and returns true.
bool pack_grey(std::vector<std::uint8_t>& rgb) {
  const std::size_t count = rgb.size() / 3;
  for (std::size_t i = 0; i < count; ++i) {
    if (rgb[i * 3] != rgb[i * 3 + 1] || rgb[i * 3] != rgb[i * 3 + 2]) return false;
  }
  for (std::size_t i = 0; i < count; ++i) rgb[i] = rgb[i * 3];
  rgb.resize(count);
  return true;
}

// Grey samples that are all 0 or 255 as rows of 1-bit samples (1 white),
// each row padded to a whole byte; nothing when some sample is another grey.
std::optional<std::vector<std::uint8_t>> bilevel_rows(const std::vector<std::uint8_t>& grey,
                                                      std::uint32_t width, std::uint32_t height) {
  for (const std::uint8_t value : grey) {
    if (value != 0 && value != 255) return std::nullopt;
  }
  const std::size_t row_bytes = (std::size_t{width} + 7) / 8;
  std::vector<std::uint8_t> out(row_bytes * height, 0);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = grey.data() + std::size_t{width} * y;
    std::uint8_t* row = out.data() + row_bytes * y;
    for (std::size_t x = 0; x < width; ++x) {
      if (in[x] != 0) row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
    }
  }
  return out;
}

PdfImage prepare_image(const fs::path& path) {
  ImageData image = read_image(path, /*keep_jpeg=*/true);
  PdfImage result;
  result.path = path;
  result.width = image.width;
  result.height = image.height;
  auto plausible = [](double dpi) { return dpi >= MIN_PLAUSIBLE_DPI && dpi <= MAX_PLAUSIBLE_DPI; };
  const bool declared = plausible(image.x_dpi) && plausible(image.y_dpi);
  result.width_pt = image.width * 72.0 / (declared ? image.x_dpi : DEFAULT_DPI);
  result.height_pt = image.height * 72.0 / (declared ? image.y_dpi : DEFAULT_DPI);
  if (const double longer = std::max(result.width_pt, result.height_pt);
      longer > MAX_PAGE_SIDE_PT) {
    result.width_pt *= MAX_PAGE_SIDE_PT / longer;
    result.height_pt *= MAX_PAGE_SIDE_PT / longer;
  }
  result.icc_profile = std::move(image.icc_profile);
  if (!image.jpeg.empty()) {
    result.data = std::move(image.jpeg);
    result.dct = true;
    result.components = image.jpeg_components;
    result.without_color_transform = image.jpeg_without_color_transform;
    return result;
  }
  // Grey pixels in DeviceRGB are exactly DeviceGray: stored as grey, a third
  // of the samples (and black and white at one bit each). Not so under an
  // RGB profile, whose grey axis need not be the device's.
  if (result.icc_profile.empty() && pack_grey(image.rgb)) {
    result.components = 1;
    if (auto bits = bilevel_rows(image.rgb, image.width, image.height)) {
      std::vector<std::uint8_t>().swap(image.rgb);
      result.bits = 1;
      result.data = deflate_bytes(*bits, PDF_FLATE_LEVEL);
      return result;
    }
  }
  // Compressed at once, so that only the smaller form is held until the
  // whole PDF is written.
  result.data = deflate_sub_predicted(image.rgb, image.width, image.height,
                                      static_cast<std::size_t>(result.components), PDF_FLATE_LEVEL);
  return result;
}

// Decodes the kept JPEGs once (check_jpeg_data) on the machine's cores, in
// the background, and reports the failure of the earliest input.
class JpegChecks {
 public:
  explicit JpegChecks(const std::vector<PdfImage>& images) : images_(images) {}
  JpegChecks(const JpegChecks&) = delete;
  JpegChecks& operator=(const JpegChecks&) = delete;
  ~JpegChecks() { wait(); }

  void start() {
    const std::size_t jobs = static_cast<std::size_t>(
        std::count_if(images_.begin(), images_.end(), [](const PdfImage& i) { return i.dct; }));
    const std::size_t workers =
        std::min<std::size_t>(jobs, std::max(1u, std::thread::hardware_concurrency()));
    failures_.assign(images_.size(), nullptr);
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }

  // Waits for every check; the failure of the earliest image, or null.
  std::exception_ptr wait() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    for (const std::exception_ptr& failure : failures_) {
      if (failure) return failure;
    }
    return nullptr;
  }

 private:
  void work() {
    for (std::size_t i = next_++; i < images_.size(); i = next_++) {
      if (!images_[i].dct) continue;
      try {
        check_jpeg_data(images_[i].path, images_[i].data);
      } catch (...) {
        failures_[i] = std::current_exception();
      }
    }
  }

  const std::vector<PdfImage>& images_;
  std::atomic<std::size_t> next_{0};
  std::vector<std::exception_ptr> failures_;  // one slot per image, each written by one thread
  std::vector<std::thread> threads_;
};

// Hands the images' stream data to the writer from where it is, without a
// copy inside the PDF object.
class ImageDataProvider : public QPDFObjectHandle::StreamDataProvider {
 public:
  using StreamDataProvider::provideStreamData;
  void add(QPDFObjGen object, const std::string* data) { data_[object] = data; }
  void provideStreamData(QPDFObjGen const& object, Pipeline* pipeline) override {
    const std::string& data = *data_.at(object);
    pipeline->write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    pipeline->finish();
  }

 private:
  std::map<QPDFObjGen, const std::string*> data_;
};

QPDFObjectHandle number(double value) { return QPDFObjectHandle::newReal(value, 4, true); }

QPDFObjectHandle image_colour_space(QPDF& pdf, const PdfImage& image,
                                    std::map<std::string, QPDFObjectHandle>& profiles) {
  if (image.components == 1) return QPDFObjectHandle::newName("/DeviceGray");
  if (image.icc_profile.empty()) return QPDFObjectHandle::newName("/DeviceRGB");
  // Images with the same profile (a camera's photos) share one copy of it.
  auto [place, added] = profiles.try_emplace(image.icc_profile);
  if (added) {
    place->second = QPDFObjectHandle::newStream(&pdf);
    place->second.replaceStreamData(
        deflate_bytes(std::vector<std::uint8_t>(image.icc_profile.begin(), image.icc_profile.end()),
                      PDF_FLATE_LEVEL),
        QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    place->second.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    place->second.getDict().replaceKey("/Alternate", QPDFObjectHandle::newName("/DeviceRGB"));
  }
  return QPDFObjectHandle::newArray(
      std::vector<QPDFObjectHandle>{QPDFObjectHandle::newName("/ICCBased"), place->second});
}

// The whole PDF, one image per page, in memory. `images` must outlive the
// call: their data is read while the file is written.
std::shared_ptr<Buffer> images_pdf(const std::vector<PdfImage>& images) {
  QPDF pdf;
  pdf.emptyPDF();
  pdf.setSuppressWarnings(true);
  QPDFPageDocumentHelper pages(pdf);
  std::map<std::string, QPDFObjectHandle> profiles;
  const auto provider = std::make_shared<ImageDataProvider>();
  for (const PdfImage& image : images) {
    QPDFObjectHandle xobject = QPDFObjectHandle::newStream(&pdf);
    QPDFObjectHandle dict = xobject.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
    dict.replaceKey("/ColorSpace", image_colour_space(pdf, image, profiles));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(image.bits));
    QPDFObjectHandle parms = QPDFObjectHandle::newNull();
    if (image.dct && image.without_color_transform) {
      parms = QPDFObjectHandle::parse("<< /ColorTransform 0 >>");
    } else if (!image.dct && image.bits == 8) {
      parms = QPDFObjectHandle::parse("<< /Predictor 15 /BitsPerComponent 8 >>");
      parms.replaceKey("/Colors", QPDFObjectHandle::newInteger(image.components));
      parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(image.width));
    }
    provider->add(xobject.getObjGen(), &image.data);
    xobject.replaceStreamData(
        provider, QPDFObjectHandle::newName(image.dct ? "/DCTDecode" : "/FlateDecode"), parms);

    char content[160];
    std::snprintf(content, sizeof content, "q\n%.4f 0 0 %.4f 0 0 cm\n/Im0 Do\nQ\n", image.width_pt,
                  image.height_pt);
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox",
                    QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                        number(0), number(0), number(image.width_pt), number(image.height_pt)}));
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", xobject);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, std::string(content)));
    pages.addPage(page, false);
  }
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  // Image data is already compressed: copy it through as it is.
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setCompressStreams(false);
  writer.write();
  return writer.getBufferSharedPointer();
}

}  // namespace

ToolResult pdf_to_images(const std::filesystem::path& input_path,
                         const std::filesystem::path& output_dir,
                         const std::optional<std::string>& page_spec,
                         const std::string& image_format) {
  ensure_pdf(input_path);
  const std::string format = to_lower(image_format);
  if (format != "png" && format != "jpg" && format != "jpeg") {
    throw ConversionError("Image format must be PNG or JPG");
  }
  const bool jpeg = format != "png";
  const std::string suffix = jpeg ? "jpg" : "png";
  const std::string stem = path_stem(input_path);

  const auto guard = pdfium::lock();
  const pdfium::ScopedDocument document = pdfium::open_document(input_path);
  const int page_count = pdfium::api().FPDF_GetPageCount(document.get());
  const std::vector<std::size_t> indices =
      pdf_excel_local::parse_pages(page_spec, static_cast<std::size_t>(std::max(0, page_count)));

  create_folders(output_dir);
  ImageReducer reducer(document.get(), input_path);
  std::vector<std::uint8_t> page_buffer;
  Json files = Json::array();
  for (const std::size_t index : indices) {
    const fs::path file = output_dir / (stem + "-page-" + std::to_string(index + 1) + "." + suffix);
    render_page_to_file(document.get(), reducer, page_buffer, index, jpeg, file);
    files.push_back(path_text(file));
  }

  ToolResult result;
  result.output = path_text(output_dir);
  result.message = "Exported " + std::to_string(files.size()) + " page image(s).";
  result.details["files"] = std::move(files);
  return result;
}

ToolResult images_to_pdf(const std::vector<std::filesystem::path>& inputs,
                         const std::filesystem::path& output) {
  if (inputs.empty()) throw ConversionError("Choose at least one image");
  std::vector<PdfImage> images;
  images.reserve(inputs.size());
  JpegChecks checks(images);
  try {
    for (const fs::path& input : inputs) {
      if (!image_kind_of_extension(input)) {
        throw ConversionError("Unsupported image file: " + path_text(input));
      }
      if (!path_exists(input)) throw ConversionError("Input file not found: " + path_text(input));
      images.push_back(prepare_image(input));
    }
  } catch (...) {
    // An earlier JPEG whose data does not decode is the first failure.
    checks.start();
    if (const std::exception_ptr earlier = checks.wait()) std::rethrow_exception(earlier);
    throw;
  }
  // The JPEGs are checked while the PDF is put together; nothing is written
  // unless every one decodes.
  checks.start();
  std::shared_ptr<Buffer> pdf;
  try {
    pdf = images_pdf(images);
  } catch (...) {
    if (const std::exception_ptr earlier = checks.wait()) std::rethrow_exception(earlier);
    throw;
  }
  if (const std::exception_ptr failure = checks.wait()) std::rethrow_exception(failure);
  ensure_output_parent(output);
  write_file(output,
             std::string_view(reinterpret_cast<const char*>(pdf->getBuffer()), pdf->getSize()));

  ToolResult result;
  result.output = path_text(output);
  result.message = "Created PDF from " + std::to_string(inputs.size()) + " image(s).";
  result.details["images"] = inputs.size();
  return result;
}

}  // namespace vx
