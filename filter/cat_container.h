// The multi-page CAT container, changed in place: locating pages, moving the file's tail,
// starting a CAT and keeping its size right.
#pragma once

#include <stdint.h>

// Bytes of the one buffer a move works through.
enum : int32_t { CatMoveBufferBytes = 1024 };

// Walks the members from offset 12 and locates page n (1-based; 0 counts as 1; a negative n
// walks the whole file). Returns the pages counted, 0 when there is none, -7 on a failed or
// short member header, -9 on a member size of 0x80000000 or more or one too small to hold
// its own 12-byte header, -4 on a failed seek. start is set only when a page is found; last
// is set to 0 on entry. Member sizes are used as they stand; a single zero byte at an odd
// offset at the very end is the pad byte of the CAT and ends the walk.
int32_t FindCatPage(int32_t file, int32_t page, int32_t* start, int32_t* last);

// Moves the bytes from source to the end of the file so that they begin at destination,
// through one 1024-byte buffer from the kernel: closing a gap cuts the file behind the moved
// bytes, opening one grows it. Returns 1, -3 (no buffer), -7 (a failed read), -5 (a failed
// or short write) or -4 (a failed seek).
int32_t MoveFileTail(int32_t file, int32_t destination, int32_t source);

// The same move through a caller's buffer of CatMoveBufferBytes bytes; never -3.
int32_t MoveFileTailThrough(int32_t file, int32_t destination, int32_t source, uint8_t* buffer);

// Writes "CAT ", size 0, "ILBM" at offset 0 and returns to the position it found (the end of
// the file when that was 0). Returns 1, -5 or -4.
int32_t WriteCatHeader(int32_t file);

// Brings the file to even length with one zero byte and writes the CAT size (length − 8) at
// offset 4, leaving the position at 8. Returns 1, -5, -4, or -9 for a file shorter than a
// CAT header.
int32_t FinishCat(int32_t file);
