// Corrections applied to a recognised line before it is written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vx::ocr {

// The recognizer reads a round "o" or "O" next to lower-case letters as the
// digit zero now and then ("s0" for "so", "0ctober"). In a word (a run
// without spaces) that has lower-case ASCII letters and no digit other than
// such zeros, every zero that touches a lower-case letter becomes a letter:
// the k-th zero of the line becomes `letters[k]` ("o", "O", or nothing where
// the zero was the letter beside it read twice), or "o" where `letters` has
// no k-th entry. Words with any other digit ("v0.1", "INV-20931",
// "1,250.75") or without lower-case letters ("A0", "B00") are left as read.
std::string fix_letter_zeros(std::string_view line, const std::vector<std::string>& letters = {});

// The mirror case: an "l" read for the figure one beside figures
// ("INV-2093l"). In a word that has digits and no lower-case letter but
// such "l"s, every "l" that touches a digit becomes "1".
std::string fix_figure_ones(std::string_view line);

// And an "o" or "O" read for the figure zero ("O.5", "1o0"): in a word that
// has digits and no letter but "o", "O" and "l", every "o" and "O" becomes
// "0". Words with any other letter ("No.5", "CO2") are left as read.
std::string fix_figure_zeros(std::string_view line);

// The recognizer's dictionary has the full-width forms of ASCII (U+FF01 to
// U+FF5E) that Chinese and Japanese print sets beside its own characters,
// and reads some of Latin print's brackets and stops as those ("note\uFF09"
// for "note)"). A full-width form neither of whose neighbours is a
// character beyond ASCII (spaces and the line's ends count as ASCII)
// becomes its ASCII form; one touching such a character is left as read.
std::string fix_full_width_forms(std::string_view line);

}  // namespace vx::ocr
