// Names of the IFF and ILBM format: identifiers, header sizes, BMHD field offsets, the values
// of the masking and compression bytes, CAMG mode bits, and the big-endian byte helpers every
// part of the project reads and writes headers with. Names only: no code of a reader here.
#pragma once

#include <stdint.h>

// A four-character identifier as the big-endian value of its four bytes: the word a header
// holds, read with BigEndian32 or after SwapWordBytes.
constexpr uint32_t FourCc(const char (&id)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(id[3]));
}

// Group identifiers and the form types a page can have.
enum : uint32_t {
  IdForm = FourCc("FORM"),
  IdCat = FourCc("CAT "),
  IdList = FourCc("LIST"),
  IdIlbm = FourCc("ILBM"),
  IdPbm = FourCc("PBM "),
  IdAcbm = FourCc("ACBM"),
  IdRgb8 = FourCc("RGB8"),  // true-colour runs of 24 bits and a genlock bit
  IdRgbn = FourCc("RGBN"),  // true-colour runs of 12 bits and a genlock bit
  IdDeep = FourCc("DEEP"),  // chunky pixels of the elements a DPEL chunk names
  IdAnim = FourCc("ANIM"),  // an animation: its FORM ILBM members are its frames
};

// Chunk identifiers. The lower-case CMAP, CAMG and BODY of some writers are read as well.
enum : uint32_t {
  IdBmhd = FourCc("BMHD"),
  IdCmap = FourCc("CMAP"),
  IdCmapLower = FourCc("cmap"),
  IdCamg = FourCc("CAMG"),
  IdCamgLower = FourCc("camg"),
  IdBody = FourCc("BODY"),
  IdBodyLower = FourCc("body"),
  IdAbit = FourCc("ABIT"),  // the contiguous planes of a FORM ACBM
  IdVdat = FourCc("VDAT"),  // one plane of vertical word runs inside a BODY
  IdDpi = FourCc("DPI "),
  IdDcol = FourCc("DCOL"),  // direct colour: the bits of red, green and blue in the planes
  // FORM DEEP: its header (display size, compression), the elements of a pixel, the
  // body's size and place, the delta table of TVDC compression, and the pixels.
  IdDgbl = FourCc("DGBL"),
  IdDpel = FourCc("DPEL"),
  IdDloc = FourCc("DLOC"),
  IdTvdc = FourCc("TVDC"),
  IdDbod = FourCc("DBOD"),
  IdAnhd = FourCc("ANHD"),  // a frame's animation header: operation, timing, interleave
  IdDlta = FourCc("DLTA"),  // a frame's delta against an earlier frame
  IdPchg = FourCc("PCHG"),  // palette changes from line to line
  IdSham = FourCc("SHAM"),  // sliced HAM: a version word, then 16 colour words a line
  IdCtbl = FourCc("CTBL"),  // dynamic colours: 16 colour words a line
};

// Header sizes: a group (identifier, size, type), a chunk (identifier, size), and the data
// of the two chunks read as they stand whatever their size fields say.
enum : int32_t {
  GroupHeaderBytes = 12,
  ChunkHeaderBytes = 8,
  BmhdBytes = 20,
  CamgBytes = 4,
  DcolBytes = 4,  // bits of red, green, blue, and a pad byte
  DgblBytes = 8,  // display width, height, compression (2 bytes each), x and y aspect
  DlocBytes = 4,  // the body's width and height (its position behind them is not used)
  DpelHeaderBytes = 4,   // the element count; then 4 bytes an element: type, bit depth
  DpelElementBytes = 4,
  TvdcBytes = 32,        // 16 big-endian signed deltas, one for each nibble value
};

// FORM DEEP: the DGBL compression word, and the element types of a pixel the reader knows.
// The reader takes elements of 8 bits; red, green and blue each once, and at most one
// alpha; elements of other types are passed over.
enum : int32_t {
  DeepCompressionNone = 0,
  DeepCompressionRunLength = 1,  // ByteRun1 counts over whole pixels
  DeepCompressionTvdc = 5,       // nibble deltas through the TVDC table, element by element
  DeepElementRed = 1,
  DeepElementGreen = 2,
  DeepElementBlue = 3,
  DeepElementAlpha = 4,
  DeepElementAlphaFirst = 17,    // alpha as some writers of ARGB and ABGR pixels name it
  DeepElementDepth = 8,
  DeepElementLimit = 16,         // the most elements of a pixel the reader takes
};

// BMHD fields: byte offsets inside its 20 data bytes (all numbers big-endian, unsigned).
enum : int32_t {
  BmhdWidthAt = 0,          // 2 bytes
  BmhdHeightAt = 2,         // 2 bytes
  BmhdXAt = 4,              // 2 bytes, not used
  BmhdYAt = 6,              // 2 bytes, not used
  BmhdPlanesAt = 8,         // nPlanes
  BmhdMaskingAt = 9,
  BmhdCompressionAt = 10,
  BmhdPad1At = 11,
  BmhdTransparentAt = 12,   // 2 bytes: the transparent colour index
  BmhdXAspectAt = 14,
  BmhdYAspectAt = 15,
  BmhdPageWidthAt = 16,     // 2 bytes, signed in the standard
  BmhdPageHeightAt = 18,    // 2 bytes, signed in the standard
};

// ANHD fields: byte offsets inside its 40 data bytes (numbers big-endian). A shorter ANHD
// is read as far as it goes, the rest as zeros.
enum : int32_t {
  AnhdBytes = 40,
  AnhdOperationAt = 0,   // how the frame is made: 0 a whole BODY, else a delta's kind
  AnhdAbsTimeAt = 10,    // 4 bytes, 1/60 s from the first frame
  AnhdRelTimeAt = 14,    // 4 bytes, 1/60 s from the frame before
  AnhdInterleaveAt = 18, // frames back the delta applies to; 0 means 2
  AnhdBitsAt = 20,       // 4 bytes of option bits of the delta
};

// The BMHD masking byte.
enum : int32_t {
  MaskingNone = 0,
  MaskingHasMask = 1,          // a mask plane row behind the image plane rows of every body row
  MaskingTransparentColor = 2, // the BMHD's transparent colour index is clear
  MaskingLasso = 3,
};

// The BMHD compression byte. The reader takes every value other than None as ByteRun1 on
// FORM ILBM pages, except VerticalWords (the VDAT runs of Atari ST writers).
enum : int32_t {
  CompressionNone = 0,
  CompressionByteRun1 = 1,
  CompressionVerticalWords = 2,
  CompressionColourRuns = 4,  // the one compression of FORM RGB8 and FORM RGBN
};

// PCHG: a 20-byte header, then the line data (behind a compression header and a Huffman
// tree when compressed): one bit a line saying whether it changes registers (the first line
// in the top bit of the first 32-bit word), then each changing line's changes, small
// (counts of changes to registers 0-15 and 16-31, then a word 0xKRGB each, K the register)
// or big (a count word, then register word, alpha, red, blue, green bytes each).
enum : int32_t {
  PchgHeaderBytes = 20,
  PchgCompressionAt = 0,    // 2 bytes
  PchgFlagsAt = 2,          // 2 bytes
  PchgStartLineAt = 4,      // 2 bytes, signed
  PchgLineCountAt = 6,      // 2 bytes
  PchgCompHeaderBytes = 8,  // tree bytes, then line data bytes once decompressed (4 each)
  PchgCompressionNone = 0,
  PchgCompressionHuffman = 1,
  PchgFlagSmall = 0x1,      // 12-bit colours
  PchgFlagBig = 0x2,        // 8-bit channels
  PchgBigChangeBytes = 6,
  LinePaletteColours = 16,  // SHAM and CTBL: colour words a line
  ShamVersionBytes = 2,
};

// CAMG display mode bits (the low word of the 4-byte mode).
enum : uint32_t {
  CamgLace = 0x4,
  CamgExtraHalfBrite = 0x80,
  CamgHam = 0x800,
  CamgHires = 0x8000,
};

// The largest width and height the reader takes; beyond it a page is too large.
enum : uint32_t { ReaderSideLimit = 64000 };

// Big-endian numbers in a byte buffer.
inline uint16_t BigEndian16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }
inline uint32_t BigEndian32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}
inline void PutBigEndian16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}
inline void PutBigEndian32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}
