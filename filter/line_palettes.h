// Colour registers that change from line to line: PCHG (small or big line changes, plain or
// Huffman-coded), SHAM (a version word, then 16 colours a line; on an interlaced page a line
// serves two rows) and CTBL (16 colours a line). Rows start from the page's palette (its
// CMAP, or the kernel's default); each row's changes stay in force for the rows below, and a
// SHAM or CTBL chunk of fewer lines than rows leaves its last line's colours in force.
#pragma once

#include <stdint.h>

#include "Common/ilbm_records.h"

enum : int32_t { LineRegisterCount = 256 };

struct LinePalettes {
  int32_t Kind;        // LinePalettePchg, LinePaletteSham or LinePaletteCtbl
  uint8_t* Held;       // the chunk's bytes as read, or PCHG's line data once decompressed
  const uint8_t* Data; // PCHG: the line mask, then the changes; SHAM, CTBL: the first colour word
  int32_t DataBytes;
  int32_t Row;         // the row the registers are made for next
  // PCHG.
  int32_t Big;         // big line changes (8-bit channels) rather than small (4-bit)
  int32_t StartLine;   // the row of the first line, signed: lines above the page count before row 0
  int32_t LineCount;
  int32_t NextLine;    // the first line whose changes are not yet in the registers
  int32_t Cursor;      // the first change byte not yet taken
  // SHAM, CTBL.
  int32_t Lines;       // lines of colours the chunk holds
  int32_t RowsPerLine;
  int32_t ShownLine;   // the line in the registers; -1: none yet
  int32_t Halve;       // extra half-brite: registers 32 to 63 are 0 to 31 at half brightness
  uint8_t* Values;     // palette pages: the merged register numbers of a row
  uint8_t Registers[LineRegisterCount * 4];  // blue, green, red, 0
};

// Reads and checks the page's line palette chunk (the header state's LinePalette), starts the
// registers from the page's palette, and links the result from the state. A page without line
// palettes gets nothing. ResultSuccess, ResultNoMemory, ResultReadFailed or ResultBadFile (a
// header cut short, an unknown compression or kind of change, a line mask or Huffman tree
// beyond the chunk); nothing of it is left allocated on failure. The file's position moves.
int32_t OpenLinePalettes(ImageDescriptor* descriptor, int32_t file);

// Puts the changes of the next row into the registers; *changed says whether any came.
// ResultSuccess, or ResultBadFile when a line's changes run beyond the chunk.
int32_t NextRowRegisters(LinePalettes* lines, bool* changed);

// The merged values of a row (`planes` bits each) through the registers, as blue, green, red.
void PaintRegisterRow(const LinePalettes* lines, int32_t planes, int32_t width, uint8_t* row);

// Releases what OpenLinePalettes made.
void CloseLinePalettes(IlbmHeaderState* state);
