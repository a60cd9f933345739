// RGB8 and RGBN runs to rows of blue, green, red.
#include "run_length_colour.h"

#include <string.h>

namespace {

// The longest run header: RGB8's 4 bytes, a count byte and a count word.
enum : int32_t { LongestRunHeader = 7 };

// Takes the next run header from `data` (`available` bytes, no more than the BODY's rest)
// into the state's run; the bytes taken, or 0 when the header is cut short or counts 0.
int32_t TakeRunHeader(const uint8_t* data, int32_t available, bool rgbn, IlbmHeaderState* state) {
  int32_t used;
  uint32_t count;
  uint8_t* colour = state->RunColour;  // blue, green, red
  if (rgbn) {
    if (available < 2) return 0;
    uint32_t word = BigEndian16(data);
    colour[2] = static_cast<uint8_t>((word >> 12) * 17);
    colour[1] = static_cast<uint8_t>(((word >> 8) & 15) * 17);
    colour[0] = static_cast<uint8_t>(((word >> 4) & 15) * 17);
    count = word & 7;
    state->RunGenlock = (word & 8) != 0;
    used = 2;
  } else {
    if (available < 4) return 0;
    colour[2] = data[0];
    colour[1] = data[1];
    colour[0] = data[2];
    count = data[3] & 0x7F;
    state->RunGenlock = (data[3] & 0x80) != 0;
    used = 4;
  }
  if (count == 0) {
    if (available < used + 1) return 0;
    count = data[used++];
    if (count == 0) {
      if (available < used + 2) return 0;
      count = BigEndian16(data + used);
      used += 2;
    }
  }
  if (count == 0) return 0;
  state->RunLeft = count;
  return used;
}

}  // namespace

void StartColourRuns(IlbmHeaderState* state) {
  state->RunColour[0] = state->RunColour[1] = state->RunColour[2] = 0;
  state->RunGenlock = 0;
  state->RunLeft = 0;
  state->RunBodyLeft = state->BodySize;
}

int32_t DecodeColourRunRow(IlbmHeaderState* state, int32_t file, bool rgbn, uint8_t* row, int32_t width,
                           uint8_t* opacity) {
  ReadAhead* reader = &state->Body;
  if (!reader->Buffer && OpenReadAhead(reader, BufferedIoMinimum) != ResultSuccess) return ResultNoWorkMemory;
  int32_t x = 0;
  while (x < width) {
    if (state->RunLeft == 0) {
      int32_t available = FillReadAhead(reader, file, LongestRunHeader);
      if (available < 0) return ResultReadFailed;
      if (available > state->RunBodyLeft) available = state->RunBodyLeft;
      int32_t used = TakeRunHeader(ReadAheadData(reader), available, rgbn, state);
      if (used == 0) return ResultBadFile;
      ConsumeReadAhead(reader, used);
      state->RunBodyLeft -= used;
    }
    int32_t count = width - x;
    if (state->RunLeft < static_cast<uint32_t>(count)) count = static_cast<int32_t>(state->RunLeft);
    const uint8_t* colour = state->RunColour;
    uint8_t* pixel = row + 3 * x;
    for (int32_t i = 0; i < count; ++i, pixel += 3) {
      pixel[0] = colour[0];
      pixel[1] = colour[1];
      pixel[2] = colour[2];
    }
    if (opacity) memset(opacity + x, state->RunGenlock ? 0 : 255, static_cast<size_t>(count));
    state->RunLeft -= static_cast<uint32_t>(count);
    x += count;
  }
  return ResultSuccess;
}
