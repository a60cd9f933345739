// Body rows to bitmap rows: planar to chunky, and HAM.
#include "body_decoder.h"

#include <string.h>

#include "../Common/TOOLFUNC.h"
#include "../Common/kernel_io.h"

namespace {

// The 8 bits of a plane byte spread over the 8 byte lanes of a word, leftmost pixel (bit 7)
// in lane 0, each in bit 0 of its lane.
inline uint64_t SpreadBits(uint8_t planeByte) {
  return ((planeByte * 0x8040201008040201ull) >> 7) & 0x0101010101010101ull;
}

inline uint8_t Lane(uint64_t lanes, int32_t i) { return static_cast<uint8_t>(lanes >> (8 * i)); }

// Pixel values (up to 8 bits) of the 8 pixels of plane byte k, from planes first..first+count-1.
inline uint64_t GatherLanes(uint8_t* const* planeRows, int32_t first, int32_t count, int32_t k) {
  uint64_t lanes = 0;
  for (int32_t p = 0; p < count; ++p) lanes |= SpreadBits(planeRows[first + p][k]) << p;
  return lanes;
}

// The output of one plane byte: 8 pixels of m bits each, exactly m bytes.
void MergeGroup(uint8_t* const* planeRows, int32_t m, int32_t k, uint8_t* out) {
  if (m <= 8) {
    uint64_t lanes = GatherLanes(planeRows, 0, m, k);
    if (m == 8) {
      for (int32_t i = 0; i < 8; ++i) out[i] = Lane(lanes, i);
      return;
    }
    uint64_t bits = 0;
    for (int32_t i = 0; i < 8; ++i) bits = bits << m | Lane(lanes, i);
    for (int32_t j = 0; j < m; ++j) out[j] = static_cast<uint8_t>(bits >> (8 * (m - 1 - j)));
    return;
  }
  // Deep pages: planes in chunks of 8 from the top; each pixel is chunk 0's bits (the
  // highest planes), then chunk 1's, and so on.
  int32_t chunks = (m + 7) / 8;
  uint64_t chunkLanes[32];
  int32_t chunkWidth[32];
  for (int32_t c = 0; c < chunks; ++c) {
    int32_t high = m - 1 - 8 * c;
    int32_t width = high + 1 < 8 ? high + 1 : 8;
    chunkWidth[c] = width;
    chunkLanes[c] = GatherLanes(planeRows, high + 1 - width, width, k);
  }
  if (m % 8 == 0) {
    for (int32_t i = 0; i < 8; ++i) {
      for (int32_t c = 0; c < chunks; ++c) out[i * chunks + c] = Lane(chunkLanes[c], i);
    }
    return;
  }
  memset(out, 0, static_cast<size_t>(m));
  int32_t bit = 0;
  for (int32_t i = 0; i < 8; ++i) {
    for (int32_t c = 0; c < chunks; ++c) {
      uint32_t value = Lane(chunkLanes[c], i);
      for (int32_t b = chunkWidth[c] - 1; b >= 0; --b, ++bit) {
        if ((value >> b) & 1) out[bit >> 3] |= static_cast<uint8_t>(0x80 >> (bit & 7));
      }
    }
  }
}

// The m-bit value that starts at bit offset i × m of the merged row.
inline uint32_t FetchValue(const uint8_t* row, int32_t m, int32_t i) {
  int64_t bit = static_cast<int64_t>(i) * m;
  const uint8_t* p = row + (bit >> 3);
  int32_t shift = static_cast<int32_t>(bit & 7);
  // m is at most 8 here, so the value lies within two bytes.
  uint32_t word = static_cast<uint32_t>(p[0]) << 8;
  if (shift + m > 8) word |= p[1];
  return (word >> (16 - shift - m)) & ((1u << m) - 1);
}

}  // namespace

void MergePlanes(const ImageDescriptor* descriptor, uint8_t* output, int32_t length,
                 uint8_t* const* planeRows) {
  if (length <= 0) return;
  memset(output, 0, static_cast<size_t>(length));
  const IlbmHeaderState* state = HeaderState(descriptor);
  int32_t m = BmhdPlaneCount(state);
  int32_t planeBytes = descriptor->PlaneRowBytes;
  if (m == 0) return;
  if (m == 1) {
    memcpy(output, planeRows[0], static_cast<size_t>(planeBytes < length ? planeBytes : length));
    return;
  }
  uint8_t partial[256];
  for (int32_t k = 0; k < planeBytes; ++k) {
    int64_t at = static_cast<int64_t>(k) * m;
    if (at >= length) break;
    if (at + m <= length) {
      MergeGroup(planeRows, m, k, output + at);
    } else {
      // The output ends inside this group of 8 pixels, possibly inside a pixel.
      MergeGroup(planeRows, m, k, partial);
      memcpy(output + at, partial, static_cast<size_t>(length - at));
    }
  }
}

int32_t DecodeHamRow(const ImageDescriptor* descriptor, uint8_t* const* pixels,
                     const uint8_t* mergedRow) {
  const IlbmHeaderState* state = HeaderState(descriptor);
  int32_t m = BmhdPlaneCount(state);
  int32_t dataBits = m == 6 ? 4 : 6;
  uint32_t dataMask = (1u << dataBits) - 1;
  uint32_t keepMask = (1u << (8 - dataBits)) - 1;
  const uint8_t* palette = state->Palette;
  uint32_t paletteCount = static_cast<uint32_t>(state->PaletteCount > 0 ? state->PaletteCount : 0);
  uint32_t red = 0, green = 0, blue = 0;
  for (int32_t i = 0; i < descriptor->Width; ++i) {
    uint32_t value = m == 8 ? mergedRow[i] : FetchValue(mergedRow, m, i);
    uint32_t data = value & dataMask;
    switch (value >> dataBits) {
      case 0:
        if (data < paletteCount) {
          blue = palette[4 * data];
          green = palette[4 * data + 1];
          red = palette[4 * data + 2];
        } else {
          red = green = blue = 0;  // beyond a short CMAP: black
        }
        break;
      case 1: blue = data << (8 - dataBits) | (blue & keepMask); break;
      case 2: red = data << (8 - dataBits) | (red & keepMask); break;
      default: green = data << (8 - dataBits) | (green & keepMask); break;
    }
    uint8_t* pixel = pixels[i];
    pixel[0] = static_cast<uint8_t>(red);
    pixel[1] = static_cast<uint8_t>(green);
    pixel[2] = static_cast<uint8_t>(blue);
  }
  return ResultSuccess;
}

int32_t DecodeBodyRow(ImageDescriptor* descriptor, int32_t file, uint8_t* bodyRowBuffer,
                      uint8_t* rowBuffer) {
  IlbmHeaderState* state = HeaderState(descriptor);
  bool ham = state->IsHam == 1;
  uint8_t* target = ham ? state->HamIndexRow : rowBuffer;
  int32_t bodyBytes = descriptor->BodyRowBytes;
  if (BmhdCompression(state) == 0) {
    if (ReadFully(file, bodyRowBuffer, bodyBytes) != bodyBytes) return ResultReadFailed;
  } else {
    int32_t result = UnpackByteRun1Row(descriptor, file, bodyRowBuffer, bodyBytes);
    if (result != ResultSuccess) return result;
  }
  int32_t length = ham ? (descriptor->Width + 3) & ~3 : descriptor->BitmapRowBytes;
  MergePlanes(descriptor, target, length, state->PlaneRows);
  if (ham) return DecodeHamRow(descriptor, state->HamPixels, state->HamIndexRow);
  return ResultSuccess;
}
