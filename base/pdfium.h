// PDFium, loaded at run time from libpdfium.so.
//
// The few C functions the engine uses are declared here from PDFium's public
// API documentation. The library is loaded once per process, with its own
// symbols bound first (it carries its own FreeType and operator new), and is
// initialised on first use. PDFium is not thread-safe: hold `lock()` around
// every use, handles included.
//
// Coordinates: page space has its origin at the bottom left of the media box
// with y growing upwards, in PDF units (1/72 inch).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace vx::pdfium {

// The tag types are left undefined here, so a handle can be passed around but not dereferenced or
// copied by value. A separate tag for each kind lets the compiler reject a page passed where a
// document is expected, which void pointers would not.
struct DocumentTag;
// A page depends on the document it was loaded from and has to be closed while that document is
// still open.
struct PageTag;
// Bitmaps obtained from FPDFBitmap_Create, FPDFBitmap_CreateEx or FPDFImageObj_GetBitmap are the
// caller's to destroy. A buffer passed to FPDFBitmap_CreateEx stays the caller's and must outlive
// the bitmap.
struct BitmapTag;
// Built from a loaded page by FPDFText_LoadPage, and closed before that page. The character
// indexes of the FPDFText_ functions run from 0 to FPDFText_CountChars minus 1.
struct TextPageTag;
// Ownership depends on where the object came from. One returned by FPDFPage_GetObject still
// belongs to its page and must not be put in a ScopedPageObject, or it would be destroyed twice;
// after a successful insertion into a page, a ScopedPageObject must release() it for the same
// reason.
struct PageObjectTag;
// Borrowed from a path object or a clip path: the table has no function to free one, so it is used
// only while its owner lives.
struct PathSegmentTag;
// Borrowed from the text object that FPDFTextObj_GetFont was asked about; there is nothing to
// release.
struct FontTag;
// Read in two levels: a path index below FPDFClipPath_CountPaths, then a segment index below
// FPDFClipPath_CountPathSegments for that path.
struct ClipPathTag;
// A marked-content entry of a page object, borrowed from it like the segments and fonts above.
struct PageObjectMarkTag;
using FPDF_DOCUMENT = DocumentTag*;
using FPDF_PAGE = PageTag*;
using FPDF_BITMAP = BitmapTag*;
using FPDF_TEXTPAGE = TextPageTag*;
using FPDF_PAGEOBJECT = PageObjectTag*;
using FPDF_PATHSEGMENT = PathSegmentTag*;
using FPDF_FONT = FontTag*;
using FPDF_CLIPPATH = ClipPathTag*;
using FPDF_PAGEOBJECTMARK = PageObjectMarkTag*;
using FPDF_BOOL = int;
using FPDF_DWORD = unsigned long;

// Maps (x, y) to (a*x + c*y + e, b*x + d*y + f). With a=2, b=0, c=0, d=3, e=10, f=20 the point (1,
// 1) lands on (12, 23). PDFium reads and writes this struct through a pointer, so the order and
// type of the fields must stay as they are.
struct FS_MATRIX {
  float a, b, c, d, e, f;
};
// Filled in by PDFium through a pointer, so the field order is fixed. As y grows upwards in page
// space, the height is top - bottom: 700 and 688 give 12 units, a sixth of an inch.
// FPDFText_GetCharBox returns its four values in another order: left, right, bottom, top.
struct FS_RECTF {
  float left, top, right, bottom;
};

// FPDF_GetLastError codes.
enum : unsigned long {
  // These values come from the library and are compared with what it returns, so they cannot be
  // renumbered.
  ERR_SUCCESS = 0,
  // error_text has no case for this one; it takes the default branch, as does a code outside this
  // list.
  ERR_UNKNOWN = 1,
  ERR_FILE = 2,
  ERR_FORMAT = 3,
  // Covers both a missing and a wrong password, so a caller that gets it can ask for one and call
  // open_document again.
  ERR_PASSWORD = 4,
  ERR_SECURITY = 5,
  // load_page sets this code itself.
  ERR_PAGE = 6,
};

// Render flags.
enum : int { FPDF_ANNOT = 0x01, FPDF_LCD_TEXT = 0x02, FPDF_REVERSE_BYTE_ORDER = 0x10 };
// Bitmap formats.
enum : int {
  // The formats differ in bytes per pixel, so code that walks a buffer has to check
  // FPDFBitmap_GetFormat first.
  FPDFBitmap_Unknown = 0,
  // One byte per pixel.
  FPDFBitmap_Gray = 1,
  // Three bytes per pixel, blue first. Rows may be padded: 5 pixels fill 15 bytes, but the next
  // row starts FPDFBitmap_GetStride bytes on.
  FPDFBitmap_BGR = 2,
  // Four bytes per pixel, the fourth carrying no alpha.
  FPDFBitmap_BGRx = 3,
  // Four bytes per pixel, the fourth being alpha.
  FPDFBitmap_BGRA = 4
};
// Page object types.
enum : int {
  // The type decides which family of functions may be called on an object; text objects go with
  // the FPDFTextObj_ functions.
  FPDF_PAGEOBJ_TEXT = 1,
  // Goes with the FPDFPath_ functions, whose segments are read one by one by index.
  FPDF_PAGEOBJ_PATH = 2,
  FPDF_PAGEOBJ_IMAGE = 3,
  // The table holds no functions of its own for shadings; only the general FPDFPageObj_ ones
  // apply.
  FPDF_PAGEOBJ_SHADING = 4,
  // A container: its children are reached through FPDFFormObj_CountObjects and
  // FPDFFormObj_GetObject, and a child can be a form again, so visiting every object takes
  // recursion. Children are placed in the form's own space, so the form's matrix has to be applied
  // after theirs to reach the page.
  FPDF_PAGEOBJ_FORM = 5
};
// Path segment types.
enum : int { FPDF_SEGMENT_LINETO = 0, FPDF_SEGMENT_BEZIERTO = 1, FPDF_SEGMENT_MOVETO = 2 };
// Fill modes of FPDFPath_GetDrawMode.
enum : int { FPDF_FILLMODE_NONE = 0, FPDF_FILLMODE_ALTERNATE = 1, FPDF_FILLMODE_WINDING = 2 };

// X(name, return type, parameter list)
#define VX_PDFIUM_FUNCTIONS(X)                                                                    \
  X(FPDF_InitLibrary, void, ())                                                                   \
  X(FPDF_GetLastError, unsigned long, ())                                                         \
  X(FPDF_LoadDocument, FPDF_DOCUMENT, (const char* path, const char* password))                   \
  X(FPDF_LoadMemDocument64, FPDF_DOCUMENT, (const void* data, size_t size, const char* password)) \
  X(FPDF_CloseDocument, void, (FPDF_DOCUMENT))                                                    \
  X(FPDF_GetPageCount, int, (FPDF_DOCUMENT))                                                      \
  X(FPDF_LoadPage, FPDF_PAGE, (FPDF_DOCUMENT, int index))                                         \
  X(FPDF_ClosePage, void, (FPDF_PAGE))                                                            \
  X(FPDF_GetPageWidthF, float, (FPDF_PAGE))                                                       \
  X(FPDF_GetPageHeightF, float, (FPDF_PAGE))                                                      \
  X(FPDF_GetPageBoundingBox, FPDF_BOOL, (FPDF_PAGE, FS_RECTF*))                                   \
  X(FPDFPage_GetRotation, int, (FPDF_PAGE))                                                       \
  X(FPDFPage_GetMediaBox, FPDF_BOOL, (FPDF_PAGE, float*, float*, float*, float*))                 \
  X(FPDFPage_GetCropBox, FPDF_BOOL, (FPDF_PAGE, float*, float*, float*, float*))                  \
  X(FPDF_PageToDevice, FPDF_BOOL,                                                                 \
    (FPDF_PAGE, int, int, int, int, int, double, double, int*, int*))                             \
  X(FPDF_DeviceToPage, FPDF_BOOL,                                                                 \
    (FPDF_PAGE, int, int, int, int, int, int, int, double*, double*))                             \
  X(FPDFBitmap_Create, FPDF_BITMAP, (int width, int height, int alpha))                           \
  X(FPDFBitmap_CreateEx, FPDF_BITMAP,                                                             \
    (int width, int height, int format, void* buffer, int stride))                                \
  X(FPDFBitmap_FillRect, FPDF_BOOL,                                                               \
    (FPDF_BITMAP, int left, int top, int width, int height, FPDF_DWORD color))                    \
  X(FPDFBitmap_GetBuffer, void*, (FPDF_BITMAP))                                                   \
  X(FPDFBitmap_GetStride, int, (FPDF_BITMAP))                                                     \
  X(FPDFBitmap_GetWidth, int, (FPDF_BITMAP))                                                      \
  X(FPDFBitmap_GetHeight, int, (FPDF_BITMAP))                                                     \
  X(FPDFBitmap_Destroy, void, (FPDF_BITMAP))                                                      \
  X(FPDF_RenderPageBitmap, void,                                                                  \
    (FPDF_BITMAP, FPDF_PAGE, int x, int y, int width, int height, int rotate, int flags))         \
  X(FPDFText_LoadPage, FPDF_TEXTPAGE, (FPDF_PAGE))                                                \
  X(FPDFText_ClosePage, void, (FPDF_TEXTPAGE))                                                    \
  X(FPDFText_CountChars, int, (FPDF_TEXTPAGE))                                                    \
  X(FPDFText_GetUnicode, unsigned int, (FPDF_TEXTPAGE, int index))                                \
  X(FPDFText_IsGenerated, int, (FPDF_TEXTPAGE, int index))                                        \
  X(FPDFText_GetCharBox, FPDF_BOOL,                                                               \
    (FPDF_TEXTPAGE, int index, double* left, double* right, double* bottom, double* top))         \
  X(FPDFText_GetLooseCharBox, FPDF_BOOL, (FPDF_TEXTPAGE, int index, FS_RECTF*))                   \
  X(FPDFText_GetCharOrigin, FPDF_BOOL, (FPDF_TEXTPAGE, int index, double* x, double* y))          \
  X(FPDFText_GetFontSize, double, (FPDF_TEXTPAGE, int index))                                     \
  X(FPDFText_GetCharAngle, float, (FPDF_TEXTPAGE, int index))                                     \
  X(FPDFText_GetMatrix, FPDF_BOOL, (FPDF_TEXTPAGE, int index, FS_MATRIX*))                        \
  X(FPDFPage_CountObjects, int, (FPDF_PAGE))                                                      \
  X(FPDFPage_GetObject, FPDF_PAGEOBJECT, (FPDF_PAGE, int index))                                  \
  X(FPDFPageObj_GetType, int, (FPDF_PAGEOBJECT))                                                  \
  X(FPDFPageObj_GetMatrix, FPDF_BOOL, (FPDF_PAGEOBJECT, FS_MATRIX*))                              \
  X(FPDFPageObj_GetBounds, FPDF_BOOL, (FPDF_PAGEOBJECT, float*, float*, float*, float*))          \
  X(FPDFPageObj_GetStrokeWidth, FPDF_BOOL, (FPDF_PAGEOBJECT, float*))                             \
  X(FPDFPageObj_GetStrokeColor, FPDF_BOOL,                                                        \
    (FPDF_PAGEOBJECT, unsigned int*, unsigned int*, unsigned int*, unsigned int*))                \
  X(FPDFPageObj_GetFillColor, FPDF_BOOL,                                                          \
    (FPDF_PAGEOBJECT, unsigned int*, unsigned int*, unsigned int*, unsigned int*))                \
  X(FPDFPath_CountSegments, int, (FPDF_PAGEOBJECT))                                               \
  X(FPDFPath_GetPathSegment, FPDF_PATHSEGMENT, (FPDF_PAGEOBJECT, int index))                      \
  X(FPDFPath_GetDrawMode, FPDF_BOOL, (FPDF_PAGEOBJECT, int* fill_mode, FPDF_BOOL* stroke))        \
  X(FPDFPathSegment_GetPoint, FPDF_BOOL, (FPDF_PATHSEGMENT, float* x, float* y))                  \
  X(FPDFPathSegment_GetType, int, (FPDF_PATHSEGMENT))                                             \
  X(FPDFPathSegment_GetClose, FPDF_BOOL, (FPDF_PATHSEGMENT))                                      \
  X(FPDFFormObj_CountObjects, int, (FPDF_PAGEOBJECT))                                             \
  X(FPDFFormObj_GetObject, FPDF_PAGEOBJECT, (FPDF_PAGEOBJECT, unsigned long index))               \
  X(FPDFText_GetTextObject, FPDF_PAGEOBJECT, (FPDF_TEXTPAGE, int index))                          \
  X(FPDFTextObj_GetFont, FPDF_FONT, (FPDF_PAGEOBJECT))                                            \
  X(FPDFFont_GetDescent, FPDF_BOOL, (FPDF_FONT, float font_size, float* descent))                 \
  X(FPDFFont_GetGlyphWidth, FPDF_BOOL, (FPDF_FONT, unsigned int glyph, float size, float* width)) \
  X(FPDFTextObj_GetFontSize, FPDF_BOOL, (FPDF_PAGEOBJECT, float* size))                           \
  X(FPDFBitmap_GetFormat, int, (FPDF_BITMAP))                                                     \
  X(FPDFImageObj_GetImagePixelSize, FPDF_BOOL,                                                    \
    (FPDF_PAGEOBJECT, unsigned int* width, unsigned int* height))                                 \
  X(FPDFImageObj_GetImageDataRaw, unsigned long,                                                  \
    (FPDF_PAGEOBJECT, void* buffer, unsigned long buffer_length))                                 \
  X(FPDFImageObj_GetBitmap, FPDF_BITMAP, (FPDF_PAGEOBJECT))                                       \
  X(FPDFImageObj_SetBitmap, FPDF_BOOL,                                                            \
    (FPDF_PAGE * pages, int count, FPDF_PAGEOBJECT, FPDF_BITMAP))                                 \
  X(FPDFPageObj_NewImageObj, FPDF_PAGEOBJECT, (FPDF_DOCUMENT))                                    \
  X(FPDFPageObj_SetMatrix, FPDF_BOOL, (FPDF_PAGEOBJECT, const FS_MATRIX*))                        \
  X(FPDFPageObj_Destroy, void, (FPDF_PAGEOBJECT))                                                 \
  X(FPDFPageObj_HasTransparency, FPDF_BOOL, (FPDF_PAGEOBJECT))                                    \
  X(FPDFPage_InsertObjectAtIndex, FPDF_BOOL, (FPDF_PAGE, FPDF_PAGEOBJECT, size_t index))          \
  X(FPDFPage_RemoveObject, FPDF_BOOL, (FPDF_PAGE, FPDF_PAGEOBJECT))                               \
  X(FPDFPageObj_GetClipPath, FPDF_CLIPPATH, (FPDF_PAGEOBJECT))                                    \
  X(FPDFClipPath_CountPaths, int, (FPDF_CLIPPATH))                                                \
  X(FPDFClipPath_CountPathSegments, int, (FPDF_CLIPPATH, int path_index))                         \
  X(FPDFClipPath_GetPathSegment, FPDF_PATHSEGMENT,                                                \
    (FPDF_CLIPPATH, int path_index, int segment_index))                                           \
  X(FPDFPageObj_CountMarks, int, (FPDF_PAGEOBJECT))                                               \
  X(FPDFPageObj_GetMark, FPDF_PAGEOBJECTMARK, (FPDF_PAGEOBJECT, unsigned long index))             \
  X(FPDFPageObjMark_GetName, FPDF_BOOL,                                                           \
    (FPDF_PAGEOBJECTMARK, void* buffer, unsigned long buffer_length, unsigned long* needed))

// One function pointer for each row of VX_PDFIUM_FUNCTIONS, named as in the library. load_api
// fills the struct from the same list, so a new function needs only a new row; a library without
// that function then fails to load as a whole.
struct Api {
// The row for FPDF_GetPageCount becomes a pointer member of that name, taking an FPDF_DOCUMENT and
// returning int. load_api casts the raw symbol address to the row's type, so the compiler cannot
// notice a row whose signature differs from the library's.
#define VX_PDFIUM_MEMBER(name, ret, params) ret(*name) params = nullptr;
  VX_PDFIUM_FUNCTIONS(VX_PDFIUM_MEMBER)
#undef VX_PDFIUM_MEMBER
};

// A failure reported by PDFium; code() is FPDF_GetLastError's value.
class PdfiumError : public std::runtime_error {
 public:
  // The message is used as given; the code is not added to it, so callers word the reason
  // themselves with error_text.
  PdfiumError(const std::string& message, unsigned long code)
      : std::runtime_error(message), code_(code) {}
  unsigned long code() const { return code_; }

 private:
  // Kept apart from the text so that a handler can test for ERR_PASSWORD without parsing what().
  unsigned long code_;
};

// The process-wide lock around every PDFium call.
std::unique_lock<std::recursive_mutex> lock();

// The loaded and initialised library. Throws std::runtime_error when
// libpdfium.so cannot be found or lacks a function. Call with lock() held.
const Api& api();

// Text for an FPDF_GetLastError code ("Incorrect password error", ...).
std::string error_text(unsigned long code);

// The deleters hold no state and look up the table through api(). unique_ptr skips them for a null
// handle, so a failed load closes nothing. They do not take the lock: declare the lock before the
// handles, so that it is released after they are closed.
struct DocumentCloser {
  void operator()(FPDF_DOCUMENT document) const;
};
// Declare a ScopedPage after its ScopedDocument; locals are destroyed in reverse order, which
// closes the page first.
struct PageCloser {
  void operator()(FPDF_PAGE page) const;
};
// The same rule one level down: a ScopedTextPage is declared after the page it was built from.
struct TextPageCloser {
  void operator()(FPDF_TEXTPAGE text_page) const;
};
// Frees the bitmap handle; memory that the caller supplied to FPDFBitmap_CreateEx is left to the
// caller.
struct BitmapDestroyer {
  void operator()(FPDF_BITMAP bitmap) const;
};
using ScopedDocument = std::unique_ptr<DocumentTag, DocumentCloser>;
using ScopedPage = std::unique_ptr<PageTag, PageCloser>;
using ScopedTextPage = std::unique_ptr<TextPageTag, TextPageCloser>;
// Meant only for objects outside a page, since a page destroys the objects it holds when it is
// closed.
struct PageObjectDestroyer {
  void operator()(FPDF_PAGEOBJECT object) const;
};
using ScopedBitmap = std::unique_ptr<BitmapTag, BitmapDestroyer>;
// A page object that no page owns (new, or removed from its page).
using ScopedPageObject = std::unique_ptr<PageObjectTag, PageObjectDestroyer>;

// Opens a document by path without a password (or with `password`). Throws
// PdfiumError "Failed to load document {path} (PDFium: {reason})" on failure;
// code() tells ERR_PASSWORD for a document that needs a password.
ScopedDocument open_document(const std::filesystem::path& path, const char* password = nullptr);

// Loads a page by zero-based index; throws PdfiumError when PDFium cannot.
ScopedPage load_page(FPDF_DOCUMENT document, int index);

}  // namespace vx::pdfium
