// Unicode services from ICU, loaded on first use. Linking ICU costs every
// process several milliseconds of start-up for its relocations, and most
// runs (every tool but table extraction of right-to-left text and the
// lower-casing of text beyond ASCII) never need it.
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include "base/platform.h"
#include "base/text.h"

namespace vx {

namespace {

// ICU's headers rename every entry point after its version (u_strToLower
// becomes u_strToLower_72); the names looked up are those of the headers the
// engine was built with, which belong to the same library package.
#define VX_ICU_STRING2(x) #x
#define VX_ICU_STRING(x) VX_ICU_STRING2(x)

#define VX_ICU_FUNCTIONS(X)  \
  X(u_strToLower)            \
  X(u_charDirection)         \
  X(u_charMirror)            \
  X(ubidi_open)              \
  X(ubidi_close)             \
  X(ubidi_setReorderingMode) \
  X(ubidi_setPara)           \
  X(ubidi_getLevelAt)        \
  X(ubidi_getVisualMap)

struct Icu {
#define VX_ICU_MEMBER(name) decltype(&::name) name = nullptr;
  VX_ICU_FUNCTIONS(VX_ICU_MEMBER)
#undef VX_ICU_MEMBER
};

const Icu& icu() {
  static Icu loaded;
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    const std::string library = shared_library_file_name("icuuc", U_ICU_VERSION_MAJOR_NUM);
    // The library stays loaded for the life of the process.
    std::optional<SharedLibrary> handle;
    try {
      handle = SharedLibrary::load(library);
    } catch (const std::runtime_error& reason) {
      failure = "Cannot load " + library + ": " + reason.what();
      return;
    }
#define VX_ICU_LOAD(name)                                                                 \
  loaded.name = reinterpret_cast<decltype(&::name)>(handle->symbol(VX_ICU_STRING(name))); \
  if (loaded.name == nullptr && failure.empty()) {                                        \
    failure = library + " lacks " VX_ICU_STRING(name);                                    \
  }
    VX_ICU_FUNCTIONS(VX_ICU_LOAD)
#undef VX_ICU_LOAD
  });
  if (!failure.empty()) throw std::runtime_error(failure);
  return loaded;
}

// UTF-8 to UTF-16; bytes that are not valid UTF-8 become U+FFFD.
std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = decode_utf8(text, pos);
    if (c == INVALID_CODE_POINT) c = 0xFFFD;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

bool is_digit_class(UCharDirection d) { return d == U_EUROPEAN_NUMBER || d == U_ARABIC_NUMBER; }

// Signs and separators that belong to a number when they touch a digit.
bool is_number_mark_class(UCharDirection d) {
  return d == U_EUROPEAN_NUMBER_SEPARATOR || d == U_EUROPEAN_NUMBER_TERMINATOR ||
         d == U_COMMON_NUMBER_SEPARATOR;
}

}  // namespace

namespace {

// Lower-cases text that is valid UTF-8.
std::string lower_valid(const Icu& api, std::string_view text) {
  const std::u16string source = to_utf16(text);
  // Lower-casing can lengthen the text (U+0130 becomes two code points); the
  // first call reports the length needed when the guess is short.
  std::u16string lowered(source.size() + source.size() / 2 + 4, u'\0');
  for (int attempt = 0;; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = api.u_strToLower(reinterpret_cast<UChar*>(lowered.data()),
                                            static_cast<int32_t>(lowered.size()),
                                            reinterpret_cast<const UChar*>(source.data()),
                                            static_cast<int32_t>(source.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      lowered.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) {
      throw std::runtime_error("Lower-casing failed (ICU error " + std::to_string(status) + ")");
    }
    lowered.resize(static_cast<std::size_t>(length));
    return to_utf8(lowered);
  }
}

}  // namespace

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (const char byte : text) ascii = ascii && static_cast<unsigned char>(byte) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
  }
  const Icu& api = icu();
  // Runs of valid UTF-8 are lower-cased; bytes that are not valid UTF-8 stay
  // as they are.
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (decode_utf8(text, pos) != INVALID_CODE_POINT) continue;
    out += lower_valid(api, text.substr(run, start - run));
    out.append(text.substr(start, pos - start));
    run = pos;
  }
  out += lower_valid(api, text.substr(run));
  return out;
}

bool may_be_right_to_left(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFE) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF);
}

bool is_right_to_left(char32_t c) {
  if (!may_be_right_to_left(c)) return false;
  const UCharDirection d = icu().u_charDirection(static_cast<UChar32>(c));
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

StrongDirection strong_direction(char32_t c) {
  if (c < 0x80) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return letter ? StrongDirection::Left : StrongDirection::None;
  }
  if (c > 0x10FFFF) return StrongDirection::None;
  const UCharDirection d = icu().u_charDirection(static_cast<UChar32>(c));
  if (d == U_LEFT_TO_RIGHT) return StrongDirection::Left;
  if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return StrongDirection::Right;
  return StrongDirection::None;
}

char32_t mirrored(char32_t c) {
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(icu().u_charMirror(static_cast<UChar32>(c)));
}

std::u32string visual_to_logical(std::u32string_view visual, const std::vector<bool>& unmirror,
                                 bool prefer_right_to_left) {
  bool any_rtl = false;
  for (const char32_t c : visual) any_rtl = any_rtl || may_be_right_to_left(c);
  if (!any_rtl) return std::u32string(visual);
  const Icu& api = icu();
  // One UTF-16 unit per code point, so that ICU's index maps are maps of code
  // points: a character beyond the basic plane stands in as a character of
  // its direction class, and so do the signs and separators that touch a
  // digit, which read with their number.
  const std::size_t n = visual.size();
  std::vector<UCharDirection> classes(n);
  // Strong directions of the leftmost and rightmost strong characters.
  int first = 0;
  int last = 0;
  bool any_right = false;
  for (std::size_t i = 0; i < n; ++i) {
    classes[i] = visual[i] > 0x10FFFF ? U_OTHER_NEUTRAL
                                      : api.u_charDirection(static_cast<UChar32>(visual[i]));
    int strong = 0;
    if (classes[i] == U_RIGHT_TO_LEFT || classes[i] == U_RIGHT_TO_LEFT_ARABIC) strong = -1;
    if (classes[i] == U_LEFT_TO_RIGHT) strong = 1;
    any_right = any_right || strong == -1;
    if (strong != 0) {
      if (first == 0) first = strong;
      last = strong;
    }
  }
  if (!any_right) return std::u32string(visual);
  std::u16string units(n, u'\0');
  for (std::size_t i = 0; i < n; ++i) {
    UCharDirection d = classes[i];
    if (is_number_mark_class(d)) {
      // A run of signs and separators that touches a digit on either side.
      std::size_t a = i;
      while (a > 0 && is_number_mark_class(classes[a - 1])) --a;
      std::size_t b = i;
      while (b + 1 < n && is_number_mark_class(classes[b + 1])) ++b;
      if ((a > 0 && is_digit_class(classes[a - 1])) ||
          (b + 1 < n && is_digit_class(classes[b + 1]))) {
        d = U_EUROPEAN_NUMBER;
      }
    }
    if (visual[i] < 0x10000 && d == classes[i]) {
      units[i] = static_cast<char16_t>(visual[i]);
      continue;
    }
    switch (d) {
      case U_LEFT_TO_RIGHT:
        units[i] = u'a';
        break;
      case U_RIGHT_TO_LEFT:
        units[i] = u'\u05D0';
        break;
      case U_RIGHT_TO_LEFT_ARABIC:
        units[i] = u'\u0627';
        break;
      case U_EUROPEAN_NUMBER:
        units[i] = u'0';
        break;
      case U_ARABIC_NUMBER:
        units[i] = u'\u0660';
        break;
      case U_DIR_NON_SPACING_MARK:
        units[i] = u'\u0300';
        break;
      default:
        units[i] = u'!';
        break;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = api.ubidi_open();
  if (bidi == nullptr) throw std::runtime_error("Cannot reorder right-to-left text (ICU)");
  struct Closer {
    const Icu& api;
    UBiDi* bidi;
    ~Closer() { api.ubidi_close(bidi); }
  } closer{api, bidi};
  // Numbers and Latin words keep their own order inside right-to-left text.
  api.ubidi_setReorderingMode(bidi, UBIDI_REORDER_INVERSE_NUMBERS_AS_L);
  const bool right_to_left = first == last ? first == -1 : prefer_right_to_left;
  const UBiDiLevel paragraph = right_to_left ? 1 : 0;
  api.ubidi_setPara(bidi, reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(n),
                    paragraph, nullptr, &status);
  std::vector<int32_t> order(n, 0);
  if (U_SUCCESS(status)) api.ubidi_getVisualMap(bidi, order.data(), &status);
  if (U_FAILURE(status)) {
    throw std::runtime_error("Cannot reorder right-to-left text (ICU error " +
                             std::to_string(status) + ")");
  }
  std::u32string logical;
  logical.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto from = static_cast<std::size_t>(order[k]);
    if (from >= n) continue;
    char32_t c = visual[from];
    if (from < unmirror.size() && unmirror[from]) c = mirrored(c);
    // Brackets in right-to-left runs were drawn as their mirror images.
    if ((api.ubidi_getLevelAt(bidi, static_cast<int32_t>(from)) & 1) != 0) c = mirrored(c);
    logical.push_back(c);
  }
  return logical;
}

}  // namespace vx
