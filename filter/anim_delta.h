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
#pragma once

#include <stdint.h>

struct AnimPlanes {
  uint8_t* Planes;     // plane p at p × PlaneBytes
  int32_t PlaneCount;  // image planes only: a mask plane is not animated
  int32_t RowBytes;    // bytes of a plane row, even
  int32_t Height;
  int32_t PlaneBytes;  // RowBytes × Height
};

// ANHD operations.
enum : int32_t {
  AnimOperationBody = 0,          // a whole BODY, as in the first frame
  AnimOperationByteVertical = 5,  // byte vertical delta
  AnimOperationVertical = 7,      // word or long vertical delta, ops and values apart
  AnimOperationVerticalItems = 8, // word or long vertical delta, ops and values as items
};

// ANHD bits: the deltas of operations 7 and 8 work on 32-bit longs rather than 16-bit words.
enum : uint32_t { AnimBitsLongData = 0x1 };

// The operations this module decodes.
bool AnimOperationBuilt(int32_t operation);

// Applies the data of one DLTA chunk (size bytes, as read) to the planes in place. 1, or -9
// when a pointer or an op points outside the delta or the frame; -16 for an operation that
// is not built or a frame of more planes than the delta can address.
int32_t ApplyAnimDelta(int32_t operation, uint32_t bits, const uint8_t* delta, int32_t size,
                       const AnimPlanes* frame);
