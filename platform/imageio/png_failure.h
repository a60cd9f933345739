// How the tool hears of libpng's errors: libpng jumps back to the caller's setjmp with the
// message kept here, and its warnings are dropped.
#pragma once

#if defined(ILBM_HAVE_PNG)

#include <png.h>

#include <csetjmp>
#include <cstdio>

struct PngFailure {
  std::jmp_buf jump;
  char message[200] = "";
};

inline void PngError(png_structp png, png_const_charp message) {
  PngFailure* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  std::longjmp(failure->jump, 1);
}

inline void PngWarning(png_structp, png_const_charp) {}

#endif
