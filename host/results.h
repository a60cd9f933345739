// Result codes of the filter module and their meanings, for hosts and the module alike.
#pragma once

#include <stdint.h>

#include "callconv.h"

TK_ENUM(int32_t) {
  ResultSuccess = 1,
  ResultNoMemory = -1,
  ResultNoWorkMemory = -3,
  ResultSeekFailed = -4,
  ResultWriteFailed = -5,
  ResultReadFailed = -7,
  ResultNoFileName = -8,
  ResultBadFile = -9,
  ResultOpenReadFailed = -10,
  ResultImageTooLarge = -11,
  ResultOpenWriteFailed = -14,
  ResultEndOfData = -15,
  ResultNotSupported = -16,
  ResultBitsNotSupported = -27,
  ResultRunPastInput = -37,
  ResultNoPages = -144,
  ResultPageOutOfRange = -310,
  ResultOnlyPage = -311,
};

// A short sentence for a result code; callback results and unknown codes get a generic one.
TK_INLINE const char* ResultMeaning(int32_t result) {
  switch (result) {
    case ResultSuccess: return "success";
    case ResultNoMemory: return "out of memory";
    case ResultNoWorkMemory: return "out of work memory";
    case ResultSeekFailed: return "seek failed";
    case ResultWriteFailed: return "write failed";
    case ResultReadFailed: return "read failed or file cut short";
    case ResultNoFileName: return "no file name";
    case ResultBadFile: return "not an ILBM file of the expected kind, or corrupt";
    case ResultOpenReadFailed: return "cannot open the file for reading";
    case ResultImageTooLarge: return "image too large";
    case ResultOpenWriteFailed: return "cannot open or create the file for writing";
    case ResultEndOfData: return "packed body data ends early";
    case ResultNotSupported: return "not supported (LIST file, 16 planes, deep page with a palette, or unknown format)";
    case ResultBitsNotSupported: return "bits per pixel not supported for saving";
    case ResultRunPastInput: return "packed data runs past its input";
    case ResultNoPages: return "multi-page file without any ILBM page";
    case ResultPageOutOfRange: return "page number out of range";
    case ResultOnlyPage: return "the only page of a file cannot be deleted";
    case 0: return "stopped (no page found, or a callback returned 0)";
    default: return "stopped by a callback or unknown result";
  }
}
