// Text helpers shared by every part of the engine: UTF-8 decoding and the
// engine's one definition of white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

// The 29 white-space code points: U+0009..U+000D, U+001C..U+001F, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000. U+200B and U+FEFF are not white space.
bool is_white_space(char32_t code_point);

// Marks a byte sequence that is not valid UTF-8 in the result of decode_utf8.
inline constexpr char32_t INVALID_CODE_POINT = 0xFFFFFFFF;

// Decodes the code point that starts at text[pos] and advances pos past it.
// An invalid or truncated sequence (overlong forms, surrogates and values
// above U+10FFFF included) yields INVALID_CODE_POINT and advances by one byte.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of code_point to out.
void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view text);

// Removes white space at both ends. Bytes that are not valid UTF-8 count as
// ordinary characters.
std::string_view trim_white_space(std::string_view text);

// Splits at runs of white space; no empty parts.
std::vector<std::string> split_white_space(std::string_view text);

// Trims and replaces every run of inner white space by one U+0020.
std::string collapse_white_space(std::string_view text);

// The text lower-cased with Unicode's full mapping (root locale): U+0130
// gives "i" and U+0307, a final capital sigma gives U+03C2, U+00DF stays.
// Bytes that are not valid UTF-8 stay as they are. Throws
// std::runtime_error when ICU, needed for text beyond ASCII, cannot be
// loaded.
std::string to_lower(std::string_view text);

// Whether `c` lies in a block that holds right-to-left letters (Hebrew,
// Arabic, Syriac, Thaana, N'Ko and their presentation forms); no ICU call.
bool may_be_right_to_left(char32_t c);

// Whether `c`'s bidirectional class is R or AL (ICU).
bool is_right_to_left(char32_t c);

// The direction a character reads in, by its bidirectional class: Left for
// L, Right for R and AL, None for numbers, marks and neutrals (ICU, loaded
// only for characters beyond ASCII).
enum class StrongDirection { None, Left, Right };
StrongDirection strong_direction(char32_t c);

// The mirror image of `c` (a bracket's partner), or `c` itself (ICU).
char32_t mirrored(char32_t c);

// A line of text given in visual order (left to right as drawn) put into
// logical order by the Unicode Bidirectional Algorithm run in reverse: runs
// of right-to-left letters are turned round, numbers (with their signs and
// separators) and left-to-right words keep their order, and brackets in
// right-to-left runs take their mirror image. A character whose
// `unmirror` flag is set is first replaced by its mirror image (it was
// reported mirrored). The line reads right to left when its strong
// characters at both ends are right-to-left, left to right when both are
// left-to-right, and as `prefer_right_to_left` says otherwise (the direction
// of the text around it). Text without right-to-left letters comes back as
// it is and does not load ICU. Throws std::runtime_error when ICU cannot be
// loaded.
std::u32string visual_to_logical(std::u32string_view visual, const std::vector<bool>& unmirror = {},
                                 bool prefer_right_to_left = true);

}  // namespace vx
