// What the lattice detection needs from one PDF page, read with PDFium:
// ruling edges from vector paths and the page's characters, both in display
// coordinates (lattice.h) so that rotated pages read in their shown direction.
#pragma once

#include <cstddef>
#include <vector>

#include "base/pdfium.h"
#include "pdf_excel_local/lattice.h"

namespace pdf_excel_local {

// Maps PDF user space onto display space for a page turned by
// `quarter_turns` x 90 degrees clockwise (its /Rotate), after reflecting it
// left to right when `mirrored` (for pages whose text is drawn mirrored).
struct DisplayTransform {
  int quarter_turns = 0;
  bool mirrored = false;
  // User space point (x, y up) to display (x right, top down).
  void apply(double x, double y, double& out_x, double& out_top) const;
};

// Edges of the straight horizontal and vertical pieces of every path on the
// page, forms included, in display coordinates. Call with the PDFium lock held.
std::vector<lattice::Edge> page_edges(vx::pdfium::FPDF_PAGE page,
                                      const DisplayTransform& transform);

// The characters the page draws, in display coordinates, each as wide as
// its advance. PDFium's generated spaces and line breaks are left out, but
// for the spaces it generates in place of a space glyph it dropped. A glyph
// drawn again over itself (a shadow or fake bold) counts once. Call with the
// PDFium lock held.
std::vector<lattice::Char> page_chars(vx::pdfium::FPDF_TEXTPAGE text_page,
                                      const DisplayTransform& transform);

// Text objects that draw only spaces, as space characters. PDFium leaves
// such objects out of its text and inserts generated spaces instead, which
// cannot be told from the gaps it guesses at; these are spaces the page really
// draws. Recognised as text objects that own no character of the text page
// and leave no ink (empty bounds). A space that a glyph of `chars` (the
// page's characters) covers leaves no gap and is left out: documents draw
// soft hyphens that way. Call with the PDFium lock held.
std::vector<lattice::Char> page_space_chars(vx::pdfium::FPDF_PAGE page,
                                            vx::pdfium::FPDF_TEXTPAGE text_page,
                                            const DisplayTransform& transform,
                                            const std::vector<lattice::Char>& chars);

// The display transform (quarter turns, and a reflection for mirrored
// text) that makes most of the page's text read left to right, upright;
// `fallback` (the page's own rotation) when the page has no text or no
// direction wins. Call with the PDFium lock held.
DisplayTransform reading_transform(vx::pdfium::FPDF_TEXTPAGE text_page,
                                   const DisplayTransform& fallback);

// Number of characters on the page that the page itself draws.
std::size_t page_text_length(vx::pdfium::FPDF_TEXTPAGE text_page);

}  // namespace pdf_excel_local
