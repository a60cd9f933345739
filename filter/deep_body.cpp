// DEEP pixels, unpacked, ByteRun1 or TVDC, to rows of elements and on to blue, green, red.
#include "deep_body.h"

#include <string.h>

namespace {

// The body bytes available for the next piece, no more than `wanted` and the body's rest;
// -1 when a read fails.
int32_t Available(IlbmHeaderState* state, int32_t file, int32_t wanted) {
  if (wanted > state->RunBodyLeft) wanted = state->RunBodyLeft;
  int32_t available = FillReadAhead(&state->Body, file, wanted);
  if (available < 0) return -1;
  return available < wanted ? available : wanted;
}

void Take(IlbmHeaderState* state, int32_t count) {
  ConsumeReadAhead(&state->Body, count);
  state->RunBodyLeft -= count;
}

// `count` pixels straight from the body into `pixels`, in pieces the read-ahead holds.
int32_t CopyPixels(IlbmHeaderState* state, int32_t file, uint8_t* pixels, int32_t count) {
  int32_t bytes = count * state->DeepElements;
  while (bytes > 0) {
    int32_t available = Available(state, file, bytes);
    if (available < 0) return ResultReadFailed;
    if (available == 0) return ResultBadFile;
    memcpy(pixels, ReadAheadData(&state->Body), static_cast<size_t>(available));
    Take(state, available);
    pixels += available;
    bytes -= available;
  }
  return ResultSuccess;
}

// The next ByteRun1 control byte and, for a repeat, its pixel; ResultBadFile at the body's end.
int32_t TakeRunHeader(IlbmHeaderState* state, int32_t file) {
  int32_t elements = state->DeepElements;
  for (;;) {
    int32_t available = Available(state, file, 1 + elements);
    if (available < 0) return ResultReadFailed;
    if (available < 1) return ResultBadFile;
    const uint8_t* data = ReadAheadData(&state->Body);
    int32_t control = static_cast<int8_t>(data[0]);
    if (control == -128) {
      Take(state, 1);
      continue;
    }
    if (control >= 0) {
      state->RunLiteral = 1;
      state->RunLeft = static_cast<uint32_t>(control + 1);
      Take(state, 1);
      return ResultSuccess;
    }
    if (available < 1 + elements) return ResultBadFile;
    memcpy(state->RunPixel, data + 1, static_cast<size_t>(elements));
    state->RunLiteral = 0;
    state->RunLeft = static_cast<uint32_t>(1 - control);
    Take(state, 1 + elements);
    return ResultSuccess;
  }
}

int32_t DecodeRunLengthRow(IlbmHeaderState* state, int32_t file, uint8_t* pixels, int32_t width) {
  int32_t elements = state->DeepElements;
  int32_t x = 0;
  while (x < width) {
    if (state->RunLeft == 0) {
      int32_t result = TakeRunHeader(state, file);
      if (result != ResultSuccess) return result;
    }
    int32_t count = width - x;
    if (state->RunLeft < static_cast<uint32_t>(count)) count = static_cast<int32_t>(state->RunLeft);
    uint8_t* at = pixels + static_cast<int64_t>(x) * elements;
    if (state->RunLiteral) {
      int32_t result = CopyPixels(state, file, at, count);
      if (result != ResultSuccess) return result;
    } else {
      for (int32_t i = 0; i < count; ++i, at += elements) memcpy(at, state->RunPixel, static_cast<size_t>(elements));
    }
    state->RunLeft -= static_cast<uint32_t>(count);
    x += count;
  }
  return ResultSuccess;
}

// Nibbles of one element row, from the start of a byte: a window of the read-ahead taken
// a piece at a time, the bytes used given back to it when the piece or the row ends.
struct Nibbles {
  const uint8_t* At;
  int32_t Left;   // bytes of the piece not yet used
  int32_t Used;   // bytes of the piece used
  uint8_t Byte;
  int32_t Low;    // the byte's low nibble is next
};

enum : int32_t { NibblePiece = 4096 };

int32_t NextNibble(IlbmHeaderState* state, int32_t file, Nibbles* nibbles, int32_t* value) {
  if (nibbles->Low) {
    nibbles->Low = 0;
    *value = nibbles->Byte & 15;
    return ResultSuccess;
  }
  if (nibbles->Left == 0) {
    Take(state, nibbles->Used);
    nibbles->Used = 0;
    int32_t available = Available(state, file, NibblePiece);
    if (available < 0) return ResultReadFailed;
    if (available == 0) return ResultBadFile;
    nibbles->At = ReadAheadData(&state->Body);
    nibbles->Left = available;
  }
  nibbles->Byte = *nibbles->At++;
  --nibbles->Left;
  ++nibbles->Used;
  nibbles->Low = 1;
  *value = nibbles->Byte >> 4;
  return ResultSuccess;
}

int32_t DecodeTvdcRow(IlbmHeaderState* state, int32_t file, uint8_t* pixels, int32_t width) {
  int32_t elements = state->DeepElements;
  for (int32_t e = 0; e < elements; ++e) {
    Nibbles nibbles{nullptr, 0, 0, 0, 0};
    uint8_t value = 0;
    uint8_t* at = pixels + e;
    for (int32_t x = 0; x < width;) {
      int32_t nibble;
      int32_t result = NextNibble(state, file, &nibbles, &nibble);
      if (result != ResultSuccess) return result;
      int32_t delta = state->Tvdc[nibble];
      int32_t count = 1;
      if (delta != 0) {
        value = static_cast<uint8_t>(value + delta);
      } else {
        result = NextNibble(state, file, &nibbles, &count);
        if (result != ResultSuccess) return result;
        count += 1;
        if (count > width - x) count = width - x;
      }
      for (int32_t i = 0; i < count; ++i, at += elements) *at = value;
      x += count;
    }
    Take(state, nibbles.Used);
  }
  return ResultSuccess;
}

}  // namespace

void StartDeepRows(IlbmHeaderState* state) {
  state->RunLeft = 0;
  state->RunLiteral = 0;
  state->RunBodyLeft = state->BodySize;
}

int32_t DecodeDeepRow(IlbmHeaderState* state, int32_t file, uint8_t* pixels, int32_t width) {
  // A page of no width has no pixel row, and its rows take nothing from the body.
  if (width == 0) return ResultSuccess;
  if (!state->Body.Buffer && OpenReadAhead(&state->Body, BufferedIoMinimum) != ResultSuccess) return ResultNoWorkMemory;
  if (state->DeepCompression == DeepCompressionRunLength) return DecodeRunLengthRow(state, file, pixels, width);
  if (state->DeepCompression == DeepCompressionTvdc) return DecodeTvdcRow(state, file, pixels, width);
  return CopyPixels(state, file, pixels, width);
}

void DeepRowToBgr(const IlbmHeaderState* state, const uint8_t* pixels, int32_t width, uint8_t* row) {
  int32_t elements = state->DeepElements, red = state->DeepRed, green = state->DeepGreen, blue = state->DeepBlue;
  for (int32_t x = 0; x < width; ++x, pixels += elements, row += 3) {
    row[0] = pixels[blue];
    row[1] = pixels[green];
    row[2] = pixels[red];
  }
}

void DeepRowAlpha(const IlbmHeaderState* state, const uint8_t* pixels, int32_t width, uint8_t* alpha) {
  int32_t elements = state->DeepElements, at = state->DeepAlpha;
  for (int32_t x = 0; x < width; ++x, pixels += elements) alpha[x] = pixels[at];
}
