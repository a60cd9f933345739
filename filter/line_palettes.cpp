// Line palettes: the chunk's bytes are read once (bounded by what the file holds; Huffman
// data decodes to at most 8 bytes a packed byte), then each row takes its own changes.
#include "line_palettes.h"

#include "Common/kernel_io.h"
#include "Common/kernels/kernels.h"
#include "pchg_huffman.h"

namespace {

void Release(void* pointer) {
  if (pointer) KernelRelease(pointer, KERNEL_TAG);
}

void SetRegister(LinePalettes* lines, uint32_t index, uint8_t red, uint8_t green, uint8_t blue) {
  if (index >= LineRegisterCount) return;  // a register no page of 8 planes shows
  uint8_t* entry = lines->Registers + 4 * index;
  entry[0] = blue;
  entry[1] = green;
  entry[2] = red;
  if (lines->Halve == 1 && index < 32) {
    uint8_t* half = lines->Registers + 4 * (index + 32);
    half[0] = static_cast<uint8_t>(blue >> 1);
    half[1] = static_cast<uint8_t>(green >> 1);
    half[2] = static_cast<uint8_t>(red >> 1);
  }
}

// A colour word 0x?RGB of 4-bit channels, each c as 17 × c.
void SetRegisterWord(LinePalettes* lines, uint32_t index, uint32_t word) {
  SetRegister(lines, index, static_cast<uint8_t>(((word >> 8) & 15) * 17), static_cast<uint8_t>(((word >> 4) & 15) * 17),
              static_cast<uint8_t>((word & 15) * 17));
}

// The PCHG header and, when compressed, its line data decoded; Data then holds the line
// mask and the changes.
int32_t OpenPchg(LinePalettes* lines) {
  const uint8_t* chunk = lines->Held;
  int32_t size = lines->DataBytes;
  if (size < PchgHeaderBytes) return ResultBadFile;
  uint32_t compression = BigEndian16(chunk + PchgCompressionAt);
  uint32_t flags = BigEndian16(chunk + PchgFlagsAt);
  // Both kinds named: the small ones, as netpbm reads them.
  if ((flags & (PchgFlagSmall | PchgFlagBig)) == 0) return ResultBadFile;
  lines->Big = (flags & PchgFlagSmall) == 0 ? 1 : 0;
  lines->StartLine = static_cast<int16_t>(BigEndian16(chunk + PchgStartLineAt));
  lines->LineCount = BigEndian16(chunk + PchgLineCountAt);
  if (compression == PchgCompressionNone) {
    lines->Data = chunk + PchgHeaderBytes;
    lines->DataBytes = size - PchgHeaderBytes;
  } else if (compression == PchgCompressionHuffman) {
    if (size < PchgHeaderBytes + PchgCompHeaderBytes) return ResultBadFile;
    const uint8_t* comp = chunk + PchgHeaderBytes;
    uint32_t treeBytes = BigEndian32(comp), original = BigEndian32(comp + 4);
    uint32_t rest = static_cast<uint32_t>(size - PchgHeaderBytes - PchgCompHeaderBytes);
    if (treeBytes < 2 || treeBytes > rest) return ResultBadFile;
    uint32_t packedBytes = rest - treeBytes;
    // Every byte takes at least one bit: more than that the data cannot hold.
    if (original > 8 * static_cast<uint64_t>(packedBytes)) return ResultBadFile;
    uint8_t* decoded = original > 0 ? static_cast<uint8_t*>(KernelAllocate(static_cast<int32_t>(original), 1, KERNEL_TAG))
                                    : nullptr;
    if (original > 0 && !decoded) return ResultNoMemory;
    const uint8_t* tree = comp + PchgCompHeaderBytes;
    int32_t result = UnpackPchgHuffman(tree, static_cast<int32_t>(treeBytes), tree + treeBytes,
                                       static_cast<int32_t>(packedBytes), decoded, static_cast<int32_t>(original));
    Release(lines->Held);
    lines->Held = decoded;
    lines->Data = decoded;
    lines->DataBytes = static_cast<int32_t>(original);
    if (result != ResultSuccess) return result;
  } else {
    return ResultBadFile;
  }
  // The line mask: one bit a line, in 32-bit words.
  int64_t maskBytes = (static_cast<int64_t>(lines->LineCount) + 31) / 32 * 4;
  if (maskBytes > lines->DataBytes) return ResultBadFile;
  lines->Cursor = static_cast<int32_t>(maskBytes);
  return ResultSuccess;
}

// The changes of one PCHG line.
int32_t TakePchgLine(LinePalettes* lines) {
  const uint8_t* data = lines->Data;
  int32_t at = lines->Cursor, end = lines->DataBytes;
  if (end - at < 2) return ResultBadFile;
  if (lines->Big == 1) {
    int32_t count = BigEndian16(data + at);
    at += 2;
    if ((end - at) / PchgBigChangeBytes < count) return ResultBadFile;
    for (int32_t i = 0; i < count; ++i, at += PchgBigChangeBytes) {
      // Register, then alpha, red, blue, green.
      const uint8_t* change = data + at;
      SetRegister(lines, BigEndian16(change), change[3], change[5], change[4]);
    }
  } else {
    int32_t low = data[at], count = low + data[at + 1];
    at += 2;
    if ((end - at) / 2 < count) return ResultBadFile;
    for (int32_t i = 0; i < count; ++i, at += 2) {
      uint32_t word = BigEndian16(data + at);
      SetRegisterWord(lines, (word >> 12) + (i < low ? 0u : 16u), word);
    }
  }
  lines->Cursor = at;
  return ResultSuccess;
}

int32_t NextPchgRow(LinePalettes* lines, int32_t row, bool* changed) {
  while (lines->NextLine < lines->LineCount && lines->StartLine + lines->NextLine <= row) {
    int32_t line = lines->NextLine++;
    if (((lines->Data[line >> 3] >> (7 - (line & 7))) & 1) == 0) continue;
    int32_t result = TakePchgLine(lines);
    if (result != ResultSuccess) return result;
    *changed = true;
  }
  return ResultSuccess;
}

void NextColourLineRow(LinePalettes* lines, int32_t row, bool* changed) {
  if (lines->Lines == 0) return;
  int32_t line = row / lines->RowsPerLine;
  if (line >= lines->Lines) line = lines->Lines - 1;
  if (line == lines->ShownLine) return;
  const uint8_t* words = lines->Data + static_cast<int64_t>(line) * LinePaletteColours * 2;
  for (int32_t i = 0; i < LinePaletteColours; ++i) SetRegisterWord(lines, static_cast<uint32_t>(i), BigEndian16(words + 2 * i));
  lines->ShownLine = line;
  *changed = true;
}

// The chunk's bytes, read whole: a failed read is no line palette.
int32_t ReadChunk(LinePalettes* lines, const IlbmHeaderState* state, int32_t file) {
  int32_t size = state->LinePaletteSize;
  lines->DataBytes = size;
  if (size == 0) return ResultSuccess;
  lines->Held = static_cast<uint8_t*>(KernelAllocate(size, 1, KERNEL_TAG));
  if (!lines->Held) return ResultNoMemory;
  if (KernelSeek(file, state->LinePaletteOffset, KernelSeekStart) < 0) return ResultSeekFailed;
  if (ReadFully(file, lines->Held, size) != size) return ResultReadFailed;
  lines->Data = lines->Held;
  return ResultSuccess;
}

int32_t StartLinePalettes(ImageDescriptor* descriptor, LinePalettes* lines, int32_t file) {
  IlbmHeaderState* state = HeaderState(descriptor);
  int32_t result = ReadChunk(lines, state, file);
  if (result != ResultSuccess) return result;
  if (lines->Kind == LinePalettePchg) return OpenPchg(lines);
  int32_t skip = lines->Kind == LinePaletteSham ? ShamVersionBytes : 0;
  int32_t colours = lines->DataBytes > skip ? lines->DataBytes - skip : 0;
  lines->Data = lines->Held ? lines->Held + skip : nullptr;
  lines->Lines = colours / (LinePaletteColours * 2);
  // SHAM's lines are frame lines: on an interlaced page each serves two rows.
  lines->RowsPerLine = lines->Kind == LinePaletteSham && state->IsLace == 1 ? 2 : 1;
  return ResultSuccess;
}

}  // namespace

int32_t OpenLinePalettes(ImageDescriptor* descriptor, int32_t file) {
  IlbmHeaderState* state = HeaderState(descriptor);
  if (state->LinePalette == LinePaletteNone) return ResultSuccess;
  auto* lines = static_cast<LinePalettes*>(KernelAllocate(static_cast<int32_t>(sizeof(LinePalettes)), 1, KERNEL_TAG));
  if (!lines) return ResultNoMemory;
  KernelFill(lines, 0, static_cast<int32_t>(sizeof *lines));
  state->Lines = lines;
  lines->Kind = state->LinePalette;
  lines->ShownLine = -1;
  lines->Halve = state->IsEhb == 1 && state->IsHam != 1 && BmhdPlaneCount(state) == 6 ? 1 : 0;
  int32_t count = state->PaletteCount < LineRegisterCount ? state->PaletteCount : LineRegisterCount;
  if (state->Palette && count > 0) KernelCopy(lines->Registers, state->Palette, 4 * count);
  int32_t result = StartLinePalettes(descriptor, lines, file);
  // Palette pages: a row of merged values, as wide as a HAM page's.
  int32_t roundedWidth = (descriptor->Width + 3) & ~3;
  if (result == ResultSuccess && state->IsHam != 1 && roundedWidth > 0) {
    lines->Values = static_cast<uint8_t*>(KernelAllocate(roundedWidth, 1, KERNEL_TAG));
    if (!lines->Values) result = ResultNoMemory;
  }
  if (result != ResultSuccess) CloseLinePalettes(state);
  return result;
}

int32_t NextRowRegisters(LinePalettes* lines, bool* changed) {
  *changed = false;
  int32_t row = lines->Row++;
  if (lines->Kind == LinePalettePchg) return NextPchgRow(lines, row, changed);
  NextColourLineRow(lines, row, changed);
  return ResultSuccess;
}

void PaintRegisterRow(const LinePalettes* lines, int32_t planes, int32_t width, uint8_t* row) {
  const uint8_t* values = lines->Values;
  const uint8_t* registers = lines->Registers;
  for (int32_t x = 0; x < width; ++x, row += 3) {
    uint32_t v = planes == 8 ? values[x] : FetchMergedValue(values, planes, x);
    const uint8_t* entry = registers + 4 * v;
    row[0] = entry[0];
    row[1] = entry[1];
    row[2] = entry[2];
  }
}

void CloseLinePalettes(IlbmHeaderState* state) {
  LinePalettes* lines = state->Lines;
  if (!lines) return;
  Release(lines->Held);
  Release(lines->Values);
  KernelRelease(lines, KERNEL_TAG);
  state->Lines = nullptr;
}
