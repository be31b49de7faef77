// Large images reduced to the size they are drawn at, before PDFium draws a
// page.
//
// PDFium draws an image shown smaller than its pixel size by decoding it in
// full and running a filtered reduction, which costs most of the time of a
// photo or scan page. For each image that qualifies, the page in memory gets
// instead a copy reduced to the pixels it covers (a JPEG decoded at a reduced
// DCT scale, anything else decoded by PDFium, then averaged over areas), which
// PDFium then draws at about one to one. The document and its file are not
// changed: the copy replaces the image object on the loaded page only.
//
// An image qualifies only where the result is the same picture: an image
// object of the page itself (not inside a form), placed without rotation
// other than quarter turns or skew, in DeviceGray, DeviceRGB or an ICC
// space of 1 or 3 components, 8 bits a component or 1 bit grey, without
// /Mask, /SMask, /Decode, /ImageMask or optional content, drawn opaque with
// the normal blend mode, clipped by nothing smaller than itself. Everything
// else is left to PDFium.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/pdfium.h"

namespace vx {

// Averages `source` (`source_width` x `source_height` pixels of `channels`
// bytes, rows `source_stride` bytes apart) over areas into `target`
// (`target_width` x `target_height`, rows `target_stride` bytes apart): each
// target pixel is the mean of the source area it covers, partly covered
// source pixels weighted by their share. Target sides must be between 1 and
// the source's.
void reduce_by_area(const std::uint8_t* source, int source_width, int source_height,
                    std::size_t source_stride, int channels, std::uint8_t* target, int target_width,
                    int target_height, std::size_t target_stride);

class ImageReducer {
 public:
  // `document` is the open PDFium document of the file at `path`, and must
  // outlive the reducer. The file is read again (never written) for the
  // images' dictionaries, on the first page that has a candidate image.
  ImageReducer(pdfium::FPDF_DOCUMENT document, std::filesystem::path path);
  ~ImageReducer();
  ImageReducer(const ImageReducer&) = delete;
  ImageReducer& operator=(const ImageReducer&) = delete;

  // Replaces on the loaded `page` (zero-based `page_index`), which is about
  // to be drawn whole into a `page_width` x `page_height` bitmap without
  // extra rotation, each image that qualifies and is drawn smaller than its
  // pixel size by its copy reduced to the device pixels it covers; returns
  // how many were replaced. An image
  // that cannot be reduced (undecodable data, a dictionary that cannot be
  // read) is left as it is, for PDFium to draw or report. Throws only
  // std::bad_alloc. Call with pdfium::lock() held.
  int reduce(pdfium::FPDF_PAGE page, int page_index, int page_width, int page_height);

  // `page` reduced as by reduce() and drawn as by pdfium::render_page into a
  // `width` x `height` BGR bitmap (in `buffer` when given). The page's first
  // object, when it is an image reduced upright, is painted here onto the
  // white page and taken off the loaded page, and PDFium draws the rest
  // over it. Throws as pdfium::render_page.
  pdfium::ScopedBitmap render(pdfium::FPDF_PAGE page, int page_index, int width, int height,
                              int page_number, std::vector<std::uint8_t>* buffer = nullptr);

 private:
  struct Dictionaries;
  // A reduced image to paint into the page bitmap before PDFium draws.
  struct Underlay {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    int channels = 0;  // 1 grey, 3 BGR, 4 BGRx
    int left = 0;      // device position of its top left corner
    int top = 0;
    bool flip_x = false;
    bool flip_y = false;
  };
  int reduce(pdfium::FPDF_PAGE page, int page_index, int page_width, int page_height,
             bool underlay_wanted);
  void paint_underlay(std::uint8_t* pixels, std::size_t stride, int width, int height) const;
  pdfium::FPDF_DOCUMENT document_;
  std::filesystem::path path_;
  std::unique_ptr<Dictionaries> dictionaries_;
  bool dictionaries_failed_ = false;
  // Decoded and reduced pixels, kept from one image to the next.
  std::vector<std::uint8_t> decoded_;
  std::vector<std::uint8_t> reduced_;
  std::optional<Underlay> underlay_;
};

}  // namespace vx
