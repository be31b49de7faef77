// The OCR helper's command line:
//
//   vorlix-ocr-helper ocr INPUT --page N --det-model DET --rec-model REC
//                     --dict-path DICT --output PAGE_TXT
//
// Reads page N (one-based) of the PDF INPUT, writes its text lines in reading
// order to PAGE_TXT (UTF-8, each line ended by LF; empty for a page without
// text) and prints one JSON object on standard output: "page", "pageCount",
// "width" and "height" (points), "imageWidth" and "imageHeight" (pixels),
// "boxCount", "lineCount", "meanConfidence" and "seconds" (load, render,
// detect, recognize, total). Exit status 0 on success; 2 for a malformed
// command line (usage on standard error); 1 for any other failure, with one
// message on standard error and nothing on standard output.
//
// With --timings (anywhere after "ocr"; the engine never passes it) a
// successful run also prints one line on standard error with the seconds
// of each step: load (what rendering did not cover), render, detect,
// orient, crop, recognize, layout and total.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vx::ocr {

// Runs the helper with the words after the program's name.
int helper_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vx::ocr
