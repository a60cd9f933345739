// The plain C++ ByteRun1 kernels: the unpacker with every check, the one that skips the
// checks while both ends are far, and the packer. The reference for the SIMD variants.
#include "kernels.h"

#include <string.h>

#include "host/results.h"

int32_t UnpackByteRun1Plain(const uint8_t* packed, int32_t available, uint8_t* output,
                            int32_t outputLength, int32_t* used) {
  int32_t result = ResultSuccess;
  int32_t at = 0;  // read position
  int32_t i = 0;
  while (i < outputLength) {
    if (at >= available) {
      result = ResultRunPastInput;
      break;
    }
    int32_t n = static_cast<int8_t>(packed[at]);
    if (n >= 0) {
      if (i + n + 1 > outputLength) {
        result = ResultBadFile;
        break;
      }
      if (at + 1 + n + 1 > available) {
        result = ResultRunPastInput;
        break;
      }
      memcpy(output + i, packed + at + 1, static_cast<size_t>(n + 1));
      i += n + 1;
      at += n + 2;
    } else if (n != -128) {
      if (i + 1 - n > outputLength) {
        result = ResultBadFile;
        break;
      }
      if (at + 1 >= available) {
        result = ResultRunPastInput;
        break;
      }
      memset(output + i, packed[at + 1], static_cast<size_t>(1 - n));
      i += 1 - n;
      at += 2;
    } else {
      at += 1;
    }
  }
  *used = at;
  return result;
}

int32_t UnpackByteRun1(const uint8_t* packed, int32_t available, uint8_t* output,
                       int32_t outputLength, int32_t* used) {
  // While 128 output bytes and 130 input bytes remain no segment can pass either end, so
  // nothing is checked; segments are copied in whole pieces of 16 bytes, the surplus
  // overwritten by the segments after them. Pointers, not indexes: the next control byte's
  // address is all that one segment waits for from the one before.
  const uint8_t* in = packed;
  uint8_t* out = output;
  bool roomy = available >= 130 && outputLength >= 128;
  const uint8_t* inFastEnd = roomy ? packed + available - 130 : packed;
  uint8_t* outFastEnd = roomy ? output + outputLength - 128 : output;
  while (roomy && in <= inFastEnd && out <= outFastEnd) {
    int32_t n = static_cast<int8_t>(*in);
    if (n >= 0) {
      for (int32_t j = 0; j <= n; j += 16) memcpy(out + j, in + 1 + j, 16);
      out += n + 1;
      in += n + 2;
    } else if (n != -128) {
      uint8_t piece[16];
      memset(piece, in[1], 16);
      for (int32_t j = 0; j < 1 - n; j += 16) memcpy(out + j, piece, 16);
      out += 1 - n;
      in += 2;
    } else {
      in += 1;
    }
  }
  int32_t at = static_cast<int32_t>(in - packed);
  int32_t i = static_cast<int32_t>(out - output);
  // The end of the row, or of the input, with every check.
  int32_t tailUsed = 0;
  int32_t result = UnpackByteRun1Plain(packed + at, available - at, output + i, outputLength - i, &tailUsed);
  *used = at + tailUsed;
  return result;
}

namespace {

// A literal never looks further ahead than the longest literal it could still become, so
// a row without equal neighbours packs in one pass.
int32_t LiteralLength(const uint8_t* source, int32_t length, int32_t at) {
  int32_t left = length - at;
  // An equal pair may start a run unless it is the row's last two bytes.
  int32_t lastPairStart = length - 3;
  int32_t scanEnd = at + 127 < lastPairStart ? at + 127 : lastPairStart;
  for (int32_t e = at + 1; e <= scanEnd; ++e) {
    if (source[e] == source[e + 1]) return e - at;
  }
  if (left <= 128) return left;
  // 129 bytes: 128 now and the last byte as a literal of its own.
  return left == 129 ? 128 : 127;
}

}  // namespace

int32_t PackByteRun1(const uint8_t* source, int32_t length, uint8_t* output) {
  if (length < 2) return 0;
  uint8_t* out = output;
  int32_t at = 0;
  while (at < length) {
    if (at == length - 1) {
      *out++ = 0;
      *out++ = source[at];
      break;
    }
    uint8_t value = source[at];
    if (source[at + 1] == value) {
      int32_t limit = length - at < 128 ? length - at : 128;
      int32_t n = 2;
      while (n < limit && source[at + n] == value) ++n;
      *out++ = static_cast<uint8_t>(1 - n);
      *out++ = value;
      at += n;
    } else {
      int32_t n = LiteralLength(source, length, at);
      *out++ = static_cast<uint8_t>(n - 1);
      for (int32_t i = 0; i < n; ++i) out[i] = source[at + i];
      out += n;
      at += n;
    }
  }
  return static_cast<int32_t>(out - output);
}
