// Measures the PNG encoder settings on rendered pages: for each zlib level
// and row filter choice, the median time to encode a page and the size of
// the result, in CPU milliseconds (the machine may be busy with other
// work). Pages are rendered once with PDFium at scale 2 (144 dpi).
// Usage: bench_png_settings TEXT.pdf PHOTO.pdf [PAGES]
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "base/pdfium.h"
#include "tools/image_io.h"

namespace {

// Renders the leading pages of two PDFs into memory, then runs the same pixel buffers through a
// table of encoder settings and prints a Markdown row for each. Rendering is finished before
// measuring starts, so it stays out of the timings. A page holds four bytes per pixel with no row
// padding, the layout that both PDFium and the encoder are told to expect.
struct Page {
  std::vector<std::uint8_t> bgrx;
  std::uint32_t width;
  std::uint32_t height;
};

std::vector<Page> render(const char* path, int count) {
  namespace pd = vx::pdfium;
  // Declared first and so released last: the page, bitmap and document handles below are closed
  // while the lock is still held.
  const auto guard = pd::lock();
  const pd::Api& pdf = pd::api();
  const pd::ScopedDocument document = pd::open_document(path);
  std::vector<Page> pages;
  for (int i = 0; i < std::min(count, pdf.FPDF_GetPageCount(document.get())); ++i) {
    const pd::ScopedPage page = pd::load_page(document.get(), i);
    // Adding a half rounds to the nearest pixel: 612 points give 1224, and 595.28 give 1191.
    const int w = static_cast<int>(pdf.FPDF_GetPageWidthF(page.get()) * 2 + 0.5f);
    const int h = static_cast<int>(pdf.FPDF_GetPageHeightF(page.get()) * 2 + 0.5f);
    Page out{
        std::vector<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4),
        static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    // The bitmap draws straight into out.bgrx. Moving `out` into the list later keeps the same
    // heap block, so the bitmap's pointer stays valid until it is destroyed.
    const pd::ScopedBitmap bitmap(
        pdf.FPDFBitmap_CreateEx(w, h, pd::FPDFBitmap_BGRx, out.bgrx.data(), w * 4));
    // Rendering paints over what is there, so without the white fill the zeroed buffer would show
    // as black paper.
    pdf.FPDFBitmap_FillRect(bitmap.get(), 0, 0, w, h, 0xFFFFFFFF);
    pdf.FPDF_RenderPageBitmap(bitmap.get(), page.get(), 0, 0, w, h, 0, pd::FPDF_ANNOT);
    pages.push_back(std::move(out));
  }
  return pages;
}

struct Setting {
  const char* name;
  int level;
  int filters;
};

void measure(const char* label, const std::vector<Page>& pages, const Setting& setting) {
  std::vector<double> times;
  std::size_t bytes = 0;
  for (const Page& page : pages) {
    const vx::PixelView view{page.bgrx.data(), page.width, page.height, std::size_t{page.width} * 4,
                             vx::PixelView::Layout::bgrx};
    std::vector<double> runs;
    for (int run = 0; run < 3; ++run) {
      const std::clock_t start = std::clock();
      const std::string png = vx::encode_png(view, {setting.level, setting.filters});
      runs.push_back(1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
      // Counted on the first run alone, so that three timings of a page do not triple its size.
      if (run == 0) bytes += png.size();
    }
    std::sort(runs.begin(), runs.end());
    // The middle of three sorted runs, which drops one slow outlier.
    times.push_back(runs[1]);
  }
  std::sort(times.begin(), times.end());
  // Time is the median over pages (the upper middle one for an even count), while size is the mean
  // in KiB.
  std::printf("| %-6s | %-36s | %8.1f | %9.1f |\n", label, setting.name, times[times.size() / 2],
              static_cast<double>(bytes) / static_cast<double>(pages.size()) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_png_settings TEXT.pdf PHOTO.pdf [PAGES]\n";
    return 2;
  }
  const int count = argc > 3 ? std::stoi(argv[3]) : 5;
  const std::vector<Page> text = render(argv[1], count);
  const std::vector<Page> photo = render(argv[2], count);
  // The level 1 rows compare filters at a fixed level; the rows without a filter compare levels 1,
  // 2, 3 and 6.
  const Setting settings[] = {
      {"level 6, adaptive filters (libpng)", 6, PNG_ALL_FILTERS},
      {"level 1, adaptive filters", 1, PNG_ALL_FILTERS},
      {"level 1, no filter", 1, PNG_FILTER_NONE},
      {"level 1, Sub", 1, PNG_FILTER_SUB},
      {"level 1, Up", 1, PNG_FILTER_UP},
      {"level 1, Paeth", 1, PNG_FILTER_PAETH},
      {"level 1, one filter per page (auto)", 1, vx::PngSettings::AUTO_FILTER},
      {"level 2, no filter", 2, PNG_FILTER_NONE},
      {"level 3, no filter", 3, PNG_FILTER_NONE},
      {"level 6, no filter", 6, PNG_FILTER_NONE},
  };
  std::printf("| pages  | setting                              | ms/page  | KiB/page  |\n");
  std::printf("|--------|--------------------------------------|----------|-----------|\n");
  for (const Setting& s : settings) measure("text", text, s);
  for (const Setting& s : settings) measure("photo", photo, s);
  return 0;
}
