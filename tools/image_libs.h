// Error plumbing for libpng and libjpeg, shared by the decoders and the
// encoders behind tools/image_io.h.
//
// The C codecs report fatal errors through a callback that must not return;
// each caller leaves it with longjmp. Every function that calls setjmp keeps
// only plain data in its own frame: the C++ objects live in its caller, which
// releases them however the codec ends.
#pragma once

// clang-format off
#include <csetjmp>
#include <cstdio>
// clang-format on

#include <jpeglib.h>
#include <png.h>

namespace vx::image_codec {

struct PngFailure {
  char message[256];
};

// libpng's error callback: keeps the message in the PngFailure given as the
// error pointer and jumps back to the caller's setjmp.
void png_fail(png_structp png, png_const_charp message);
void png_ignore_warning(png_structp, png_const_charp);

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  // Whether running out of data ("Premature end of JPEG file", a warning to
  // libjpeg, which then decodes the rest of the image from nothing) is fatal.
  bool end_of_data_is_fatal;
};

// libjpeg's error_exit: keeps the message and jumps to `JpegFailure::jump`.
void jpeg_fail(j_common_ptr cinfo);
// Corrupt-data warnings are not fatal: the decoder fills in what is missing.
void jpeg_quiet(j_common_ptr, int);

}  // namespace vx::image_codec
