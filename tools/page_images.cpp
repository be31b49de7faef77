#include "tools/page_images.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include "base/files.h"
#include "base/paths.h"
#include "base/page_render.h"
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

constexpr std::string_view IMAGE_EXTENSIONS[] = {".bmp", ".jpeg", ".jpg", ".png",
                                                  ".tif", ".tiff", ".webp"};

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
    const auto height = pdfium::page_side_pixels(pdf.FPDF_GetPageHeightF(page.get()),
                                                 RENDER_SCALE, MAX_PAGE_PIXELS_PER_SIDE);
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
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double width_pt = 0;
  double height_pt = 0;
  std::string data;  // compressed stream data
  bool dct = false;  // JPEG bytes; otherwise Flate-compressed RGB
  bool without_color_transform = false;
  std::string icc_profile;  // the image's RGB profile, if it has one
};

// Each row is stored with the PNG Sub predictor (a tag byte 1, then every
// byte less the one three to its left): photos compress far better and
// faster that way, and flat areas turn into runs of zeros as before.
std::vector<std::uint8_t> sub_predicted(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                        std::uint32_t height) {
  const std::size_t row_bytes = std::size_t{width} * 3;
  std::vector<std::uint8_t> out((row_bytes + 1) * height);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = rgb.data() + row_bytes * y;
    std::uint8_t* row = out.data() + (row_bytes + 1) * y;
    row[0] = 1;
    std::copy_n(in, 3, row + 1);
    for (std::size_t i = 3; i < row_bytes; ++i) {
      row[i + 1] = static_cast<std::uint8_t>(in[i] - in[i - 3]);
    }
  }
  return out;
}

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

PdfImage prepare_image(const fs::path& path) {
  ImageData image = read_image(path, /*keep_rgb_jpeg=*/true);
  PdfImage result;
  result.width = image.width;
  result.height = image.height;
  auto plausible = [](double dpi) { return dpi >= MIN_PLAUSIBLE_DPI && dpi <= MAX_PLAUSIBLE_DPI; };
  const bool declared = plausible(image.x_dpi) && plausible(image.y_dpi);
  result.width_pt = image.width * 72.0 / (declared ? image.x_dpi : DEFAULT_DPI);
  result.height_pt = image.height * 72.0 / (declared ? image.y_dpi : DEFAULT_DPI);
  if (const double longer = std::max(result.width_pt, result.height_pt); longer > MAX_PAGE_SIDE_PT) {
    result.width_pt *= MAX_PAGE_SIDE_PT / longer;
    result.height_pt *= MAX_PAGE_SIDE_PT / longer;
  }
  result.icc_profile = std::move(image.icc_profile);
  if (!image.jpeg.empty()) {
    result.data = std::move(image.jpeg);
    result.dct = true;
    result.without_color_transform = image.jpeg_without_color_transform;
  } else {
    // Compressed at once, so that only the smaller form is held until the
    // whole PDF is written.
    const std::vector<std::uint8_t> predicted = sub_predicted(image.rgb, image.width, image.height);
    std::vector<std::uint8_t>().swap(image.rgb);
    result.data = deflate_bytes(predicted, PDF_FLATE_LEVEL);
  }
  return result;
}

QPDFObjectHandle number(double value) { return QPDFObjectHandle::newReal(value, 4, true); }

void write_images_pdf(std::vector<PdfImage>& images, const fs::path& output) {
  QPDF pdf;
  pdf.emptyPDF();
  pdf.setSuppressWarnings(true);
  QPDFPageDocumentHelper pages(pdf);
  // Images with the same profile (a camera's photos) share one copy of it.
  std::map<std::string, QPDFObjectHandle> profiles;
  for (PdfImage& image : images) {
    QPDFObjectHandle xobject = QPDFObjectHandle::newStream(&pdf);
    QPDFObjectHandle dict = xobject.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
    if (image.icc_profile.empty()) {
      dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    } else {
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
      dict.replaceKey("/ColorSpace", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                         QPDFObjectHandle::newName("/ICCBased"), place->second}));
      std::string().swap(image.icc_profile);
    }
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    QPDFObjectHandle parms = QPDFObjectHandle::newNull();
    if (image.dct && image.without_color_transform) {
      parms = QPDFObjectHandle::parse("<< /ColorTransform 0 >>");
    } else if (!image.dct) {
      parms = QPDFObjectHandle::parse("<< /Predictor 15 /Colors 3 /BitsPerComponent 8 >>");
      parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(image.width));
    }
    xobject.replaceStreamData(image.data,
                              QPDFObjectHandle::newName(image.dct ? "/DCTDecode" : "/FlateDecode"),
                              parms);
    std::string().swap(image.data);

    char content[160];
    std::snprintf(content, sizeof content, "q\n%.4f 0 0 %.4f 0 0 cm\n/Im0 Do\nQ\n",
                  image.width_pt, image.height_pt);
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                     number(0), number(0), number(image.width_pt),
                                     number(image.height_pt)}));
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", xobject);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, std::string(content)));
    pages.addPage(page, false);
  }
  try {
    // QPDFWriter keeps the file name pointer: the text must outlive it.
    const std::string file_name = output.string();
    QPDFWriter writer(pdf, file_name.c_str());
    // Image data is already compressed: copy it through as it is.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
  } catch (...) {
    std::error_code ignored;
    fs::remove(output, ignored);
    throw;
  }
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

  if (!output_dir.empty()) fs::create_directories(output_dir);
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
  for (const fs::path& input : inputs) {
    const std::string extension = to_lower(path_extension(input));
    if (std::find(std::begin(IMAGE_EXTENSIONS), std::end(IMAGE_EXTENSIONS), extension) ==
        std::end(IMAGE_EXTENSIONS)) {
      throw ConversionError("Unsupported image file: " + path_text(input));
    }
    if (!path_exists(input)) throw ConversionError("Input file not found: " + path_text(input));
    images.push_back(prepare_image(input));
  }
  ensure_output_parent(output);
  write_images_pdf(images, output);

  ToolResult result;
  result.output = path_text(output);
  result.message = "Created PDF from " + std::to_string(inputs.size()) + " image(s).";
  result.details["images"] = inputs.size();
  return result;
}

}  // namespace vx
