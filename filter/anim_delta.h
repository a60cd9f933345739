// The deltas of IFF ANIM frames: each one changes the bit-planes of an earlier frame into the
// planes of its own. The planes are held whole, plane after plane, each row by row, as the
// body row layout of an ILBM page has them (rows of PlaneRowBytes, 2 bytes per 16 pixels).
//
// The vertical deltas (operations 5, 7 and 8) work a column at a time, top to bottom: a
// column is one byte (5), one 16-bit word or one 32-bit long (7 and 8, by bit 0 of the ANHD
// bits) wide. Each column has a count of ops; an op either skips rows, sets the next rows to
// one value ("same") or sets them to the values that follow ("unique"). Operation 5 keeps
// ops and values in one byte stream per plane; operation 7 keeps byte ops apart from the
// values (a second stream per plane); operation 8 keeps both in one stream of items of the
// column's width. A long column in the last place of a row of 2 mod 4 bytes sets only its
// first 2 bytes.
//
// The other deltas set bytes where their offsets say (anim_delta_offsets.cpp: operations 3,
// 'd', 'e' and 'l'; anim_delta_graham.cpp: 'J'). Each is read as FFmpeg reads it, except
// where that reading is at fault (those files say where).
#pragma once

#include <stdint.h>

struct AnimPlanes {
  uint8_t* Planes;     // plane p at p × PlaneBytes
  int32_t PlaneCount;  // image planes only: a mask plane is not animated
  int32_t RowBytes;    // bytes of a plane row, even
  int32_t Height;
  int32_t PlaneBytes;  // RowBytes × Height
  int32_t Width = 0;   // pixels of a row, for the deltas that count the bytes holding them
                       // ((Width + 7) / 8 a row); 0: RowBytes × 8
};

// ANHD operations.
enum : int32_t {
  AnimOperationBody = 0,          // a whole BODY, as in the first frame
  AnimOperationByteVertical = 5,  // byte vertical delta
  AnimOperationVertical = 7,      // word or long vertical delta, ops and values apart
  AnimOperationVerticalItems = 8, // word or long vertical delta, ops and values as items
  AnimOperationShortDelta = 3,    // words set at offsets through a plane
  AnimOperationGraham = 0x4A,     // 'J': blocks of bytes across all planes
  AnimOperationLongRuns = 0x64,   // 'd': runs of longs down a column, each at a byte offset
  AnimOperationWordRuns = 0x65,   // 'e': the same with words
  AnimOperationWordLists = 0x6C,  // 'l': runs of words, the ops apart from the values
};

// ANHD bits. Long data: the deltas of operations 7 and 8 work on 32-bit longs rather than
// 16-bit words, and the runs of 'l' go along the plane's rows rather than down a column.
// Interlaced: 'd' and 'e' frames of half the rows, not built.
enum : uint32_t { AnimBitsLongData = 0x1, AnimBitsInterlaced = 0x40 };

// The operations this module decodes, and whether it decodes a frame of `operation` with
// these ANHD bits (interlaced 'd' and 'e' frames it does not).
bool AnimOperationBuilt(int32_t operation);
bool AnimFrameBuilt(int32_t operation, uint32_t bits);

// Applies the data of one DLTA chunk (size bytes, as read) to the planes in place. 1, or -9
// when a pointer or an op points outside the delta or the frame; -16 for an operation that
// is not built (interlaced 'd' and 'e' frames among them) or a frame of more planes than the
// delta can address.
int32_t ApplyAnimDelta(int32_t operation, uint32_t bits, const uint8_t* delta, int32_t size,
                       const AnimPlanes* frame);
