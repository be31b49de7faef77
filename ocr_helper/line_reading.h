// What a CTC recognizer's output says of one text line: the characters
// read and where, and the corrections that look at the line's ink (letters
// read once for two, stops read as letters, word spaces left out). Nothing
// here runs a model.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vx::ocr {

struct Recognition {
  std::string text;      // UTF-8
  float confidence = 0;  // mean probability of the characters read; 0 when none
  // For each "0" of `text`, in order: the letter it is should it stand for
  // one (see zero_letters).
  std::vector<std::string> zero_letters;
};

// Where one decoded character was read: its first and last time steps.
struct CharPlace {
  std::size_t first = 0, last = 0;
  bool space = false;
};

// Greedy CTC decoding of one line: the most likely class at each time step,
// repeats merged, blanks dropped. Class 0 is the blank; class i > 0 is
// charset[i - 1]. `scores` holds steps x classes values, probabilities or
// raw scores (turned into probabilities for the confidence). When `places`
// is given, it receives the place of each character of the text.
Recognition ctc_greedy_decode(const float* scores, std::size_t steps, std::size_t classes,
                              const std::vector<std::string>& charset,
                              std::vector<CharPlace>* places = nullptr);

// For each "0" of `text`, read by ctc_greedy_decode from `scores` at
// `places`, in order: the letter the recognizer scored higher over its steps
// of "o" and "O", or "" where that letter is the character read next to it
// with no blank step between them. There the glyph was read as the digit,
// then as the letter, and is one letter (CTC merges a class repeated
// without a blank between).
std::vector<std::string> zero_letters(const float* scores, std::size_t classes,
                                      const std::vector<std::string>& charset,
                                      const std::string& text,
                                      const std::vector<CharPlace>& places);

// The semicolon of some faces (a typewriter's, with its heavy tail) is read
// as a dotted letter, "i" or "j", with little confidence and ";" next. Where
// a dotted letter of `text` (read by ctc_greedy_decode from `scores` at
// `places`) is that doubtful, ";" or ":" among its next choices, and its
// lowest mark in the 8-bit grey line image `gray` (time steps of
// `step_width` pixels) stays in the lower part of the print's body, where a
// stop's mark stands and a letter's stem does not, it becomes that stop.
// Returns `text`, fixed.
std::string read_stops_under_dots(const std::string& text, const std::vector<CharPlace>& places,
                                  const float* scores, std::size_t classes,
                                  const std::vector<std::string>& charset, const cv::Mat& gray,
                                  double step_width);

// A dotted letter repeated ("ii" in "skiing", "iii") may be read once: at
// the model's input two narrow letters can fall within the time steps of
// one, and CTC reads two of a kind only with a blank step between. Each
// stem with a dot over it in the 8-bit grey line image `gray` (time steps of
// `step_width` pixels) goes to the character of `text` read at `places`
// nearest it. A run of "i" and "j" (and an "l" given a dotted stem between
// two of them: "ili" for "iii") given more stems (within a step of its
// steps) than it has letters, or as many with an "l" among them, is read
// once a stem instead: "j" where the stem reaches well below the baseline,
// "i" otherwise, each at the step of its stem. `text` and `places` are
// changed in place.
void repeat_dotted_letters(std::string& text, std::vector<CharPlace>& places, const cv::Mat& gray,
                           double step_width);

// The word spaces a recognizer left out, put back: between two characters
// read at `places` (time steps of `step_width` pixels over the 8-bit grey
// line image `gray` as the model saw it), a space goes where the ink leaves
// a gap at least as wide as a word space of the line's print (a share of
// its ink height). Gaps between letters, even of wide letters, are far
// narrower. Returns `text` with the spaces added.
std::string restore_spaces(const std::string& text, const std::vector<CharPlace>& places,
                           const cv::Mat& gray, double step_width);

}  // namespace vx::ocr
