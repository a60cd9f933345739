// The multi-page CAT container, changed in place: walking and checking its members, moving
// bytes inside the file without losing track of what was overwritten, starting a CAT and
// keeping its size right.
#pragma once

#include <stdint.h>

#include "Common/iff_format.h"

enum : int32_t { CatHeaderBytes = GroupHeaderBytes };

// Move pieces: a large buffer sized to the move, or a small one when that cannot be had.
enum : int32_t {
  CatMovePieceMin = 64 * 1024,
  CatMovePieceMax = 1024 * 1024,
  CatMovePieceSmall = 1024,
};

// Inside an edit, a seek, read or write that fails, and a read or write that moves nothing,
// is tried again from a fresh seek to the same position, this many times more before the
// edit gives up. It puts the same bytes at the same place, so trying again is always safe.
enum : int32_t { EditCallRetries = 3 };

// The kernel calls of an edit, with those retries; reads and writes go on after a short
// call. SeekTo: ResultSuccess or ResultSeekFailed (also when the kernel reports another
// position than at). FileLength: ResultSuccess or ResultSeekFailed. ReadAt reads exactly
// count bytes at offset at: ResultSuccess, ResultSeekFailed or ResultReadFailed (a read that
// meets the end early counts as failed). WriteAt: ResultSuccess, ResultSeekFailed or
// ResultWriteFailed. `touched`, when given, is set to 1 once a write reported a byte
// written below the offset `below`.
int32_t SeekTo(int32_t file, int32_t at);
int32_t FileLength(int32_t file, int32_t* length);
int32_t ReadAt(int32_t file, int32_t at, void* buffer, int32_t count);
int32_t WriteAt(int32_t file, int32_t at, const void* data, int32_t count, int32_t below = 0,
                int32_t* touched = nullptr);

// The members of a CAT as one walk met them.
struct CatWalk {
  int32_t length;      // the file's length
  int32_t pages;       // FORM ILBM members
  int32_t pageFound;   // 1 when the page asked for exists
  int32_t pageStart;   // the page asked for, or the last page when it does not exist
  int32_t pageEnd;     // right behind that page and its pad byte
  int32_t missingPad;  // 1 when the last member is odd-sized and the file ends before its pad byte
};

// Reads "CAT " and the rest of the 12-byte CAT header from offset 0 into header. ResultSuccess, or ResultBadFile
// for a file that is shorter, does not begin with "CAT ", or cannot be read.
int32_t ReadCatHeader(int32_t file, uint8_t header[CatHeaderBytes]);

// Walks every member from offset 12 to the end of the file, odd sizes raised by one for the
// pad byte, as the reader does; the CAT size field is not looked at. page is 1-based, 0
// counts as 1, and a negative page or one beyond the count stands for the last page. 1 when
// the members fill the file exactly (a last odd member without its pad byte counts as
// ending there); ResultBadFile when a member runs past the end, is too small for its own header, or
// the members leave bytes over; ResultReadFailed when a read fails or ends before the file does; ResultSeekFailed when
// a seek or the length query fails.
int32_t WalkCat(int32_t file, int32_t page, CatWalk* walk);

// One edit of a file in place. Every write goes through EditWrite, which notes when one of
// the bytes the file had before the edit may have been overwritten: until then a failure
// can still be undone by cutting the file back.
struct CatEdit {
  int32_t file;
  int32_t oldLength;  // the bytes below this offset are the user's
  int32_t touched;    // 1 once a write over one of them reported any byte written
  uint8_t* buffer;    // the move buffer, bufferBytes long
  int32_t bufferBytes;
};

// Takes a move buffer for a move of about `bytes` bytes: a piece of 64 KiB to 1 MiB, or of
// 1024 bytes when the larger allocation fails. ResultSuccess or ResultNoWorkMemory (neither could be had).
int32_t TakeMoveBuffer(CatEdit* edit, int64_t bytes);
void ReleaseMoveBuffer(CatEdit* edit);

// WriteAt for an edit, noting in `touched` a write over the old bytes: ResultSuccess,
// ResultSeekFailed or ResultWriteFailed. A failed write counts as having written nothing; a
// short one as having written what it reports.
int32_t EditWrite(CatEdit* edit, int32_t at, const void* data, int32_t count);

// Moves count bytes from source to destination, in either direction and over any overlap:
// front to back when closing a gap, back to front when opening one, so no byte is
// overwritten before it was read. ResultSuccess, ResultReadFailed, ResultWriteFailed or ResultSeekFailed.
int32_t MoveBytes(CatEdit* edit, int32_t destination, int32_t source, int32_t count);

// Grows the file by count zero bytes at its end. ResultSuccess, ResultWriteFailed or ResultSeekFailed.
int32_t GrowFile(CatEdit* edit, int32_t count);

// Cuts the file at offset at, with the retries of an edit. ResultSuccess, ResultSeekFailed or
// ResultWriteFailed.
int32_t CutFile(int32_t file, int32_t at);

// Writes "CAT ", size 0, "ILBM" at offset 0 and returns to the position it found (the end of
// the file when that was 0). Returns ResultSuccess, ResultWriteFailed or ResultSeekFailed.
int32_t WriteCatHeader(int32_t file);

// Brings the file to even length with one zero byte and writes the CAT size (length − 8) at
// offset 4, leaving the position at 8, with the retries of an edit. Returns ResultSuccess,
// ResultWriteFailed, ResultSeekFailed, or ResultBadFile for a file shorter than a CAT header.
int32_t FinishCat(int32_t file);

// Turns `bytes` bytes at offset at (even, at least 12 in a CAT, 8 in a FORM) into one chunk
// named "JUNK", so that bytes a failed cut left behind are stepped over. ResultSuccess, ResultWriteFailed or ResultSeekFailed.
int32_t MarkAsFiller(CatEdit* edit, int32_t at, int32_t bytes);

// Ends an edit whose bytes all stand where they belong: cuts the file at end and brings the
// CAT size up to date. When the cut fails for good, the bytes left behind end become one
// member that is not a page. 1, or the failure that could not be mended.
int32_t FinishEdit(CatEdit* edit, int32_t end);
