// Body rows to bitmap rows: obtain the plane rows through the load's read-ahead, merge them
// into packed pixel values, and decode HAM.
#include "body_decoder.h"

#include <string.h>

#include "Common/TOOLFUNC.h"
#include "deep_body.h"
#include "direct_colour.h"
#include "line_palettes.h"
#include "pbm_body.h"
#include "run_length_colour.h"
#include "whole_planes.h"

namespace {

// The page's HAM table, kept behind the merged values of a row (AllocRowBuffers); null
// for a page without pixels.
HamTable* PageHamTable(const ImageDescriptor* descriptor) {
  uint8_t* values = HeaderState(descriptor)->HamIndexRow;
  return values ? reinterpret_cast<HamTable*>(values + ((descriptor->Width + 3) & ~3)) : nullptr;
}

// What HAM decoding reads of the page: its palette, or the registers of the row when they
// change from line to line.
HamPage HamPageOf(const ImageDescriptor* descriptor) {
  const IlbmHeaderState* state = HeaderState(descriptor);
  if (state->Lines) return HamPage{BmhdPlaneCount(state), descriptor->Width, state->Lines->Registers, LineRegisterCount};
  return HamPage{BmhdPlaneCount(state), descriptor->Width, state->Palette, state->PaletteCount};
}

// The body row in the body row buffer, from the read-ahead: one read of many rows at a time.
int32_t ReadBodyRow(ImageDescriptor* descriptor, IlbmHeaderState* state, int32_t file,
                    uint8_t* bodyRowBuffer) {
  int32_t bodyBytes = descriptor->BodyRowBytes;
  bool packed = BmhdCompression(state) != CompressionNone;
  int32_t window = packed ? PackedReadSize(descriptor) : bodyBytes;
  ReadAhead* reader = &state->Body;
  if (!reader->Buffer) {
    int32_t capacity = window < BufferedIoMinimum / 2 ? BufferedIoMinimum : 2 * window;
    if (OpenReadAhead(reader, capacity) != ResultSuccess) return ResultNoWorkMemory;
  }
  int32_t available = FillReadAhead(reader, file, window);
  if (!packed) {
    if (available < bodyBytes) return ResultReadFailed;
    // A page of no width has no body row buffer at all.
    if (bodyBytes > 0) memcpy(bodyRowBuffer, ReadAheadData(reader), static_cast<size_t>(bodyBytes));
    ConsumeReadAhead(reader, bodyBytes);
    return ResultSuccess;
  }
  if (available < 0) return ResultReadFailed;
  if (available == 0) return ResultEndOfData;
  // A row whose packed form is longer than the window is refused, as if only the window had
  // been read.
  int32_t used = 0;
  int32_t result = state->Kernels.UnpackByteRun1(ReadAheadData(reader), available < window ? available : window,
                                                 bodyRowBuffer, bodyBytes, &used);
  if (result == ResultSuccess) ConsumeReadAhead(reader, used);
  return result;
}

}  // namespace

void MergePlanes(const ImageDescriptor* descriptor, uint8_t* output, int32_t length,
                 uint8_t* const* planeRows) {
  const IlbmHeaderState* state = HeaderState(descriptor);
  state->Kernels.MergePlanes(output, length, planeRows, BmhdPlaneCount(state), descriptor->PlaneRowBytes);
}

int32_t DecodeHamRow(const ImageDescriptor* descriptor, uint8_t* const* pixels,
                     const uint8_t* mergedRow) {
  const IlbmHeaderState* state = HeaderState(descriptor);
  HamTable* table = PageHamTable(descriptor);
  // AllocRowBuffers pointed pixel i at byte 3 × i of the row buffer, so the row is written
  // straight from its first pixel; a page of no width has neither pixels nor table.
  if (!table || !pixels) return ResultSuccess;
  HamPage page = HamPageOf(descriptor);
  state->Kernels.DecodeHamRow(&page, table, pixels[0], mergedRow);
  return ResultSuccess;
}

int32_t DecodeBodyRow(ImageDescriptor* descriptor, int32_t file, uint8_t* bodyRowBuffer,
                      uint8_t* rowBuffer) {
  IlbmHeaderState* state = HeaderState(descriptor);
  bool ham = state->IsHam == 1;
  bool runs = state->FormType == FormTypeRgb8 || state->FormType == FormTypeRgbn;
  bool deep = state->FormType == FormTypeDeep;
  if (!state->Kernels.MergePlanes) {
    if (runs) StartColourRuns(state);
    if (deep) StartDeepRows(state);
    // The first row: the kernels are chosen, and the HAM table made from the palette,
    // which is final once the header is read (line palettes make it below, row by row).
    ChooseKernels(&state->Kernels, state->WidestKernels);
    if (ham && PageHamTable(descriptor) && !state->Lines) {
      HamPage page = HamPageOf(descriptor);
      BuildHamTable(&page, PageHamTable(descriptor));
    }
  }
  LinePalettes* lines = state->Lines;
  if (lines) {
    // This row's register changes first; a HAM page's table follows its registers (made at
    // the first row whatever changed, later only when they change).
    bool changed = false;
    if (NextRowRegisters(lines, &changed) != ResultSuccess) return ResultBadFile;
    if (ham && PageHamTable(descriptor) && (changed || lines->Row == 1)) {
      HamPage page = HamPageOf(descriptor);
      BuildHamTable(&page, PageHamTable(descriptor));
    }
  }
  bool values = ham || lines;  // merged values first, then colours
  uint8_t* target = ham ? state->HamIndexRow : lines ? lines->Values : rowBuffer;
  int32_t length = values ? (descriptor->Width + 3) & ~3 : descriptor->BitmapRowBytes;
  if (runs) return DecodeColourRunRow(state, file, state->FormType == FormTypeRgbn, rowBuffer, descriptor->Width);
  if (deep) {
    // The elements of a row in the body row buffer, then their colours.
    int32_t result = DecodeDeepRow(state, file, bodyRowBuffer, descriptor->Width);
    if (result == ResultSuccess) DeepRowToBgr(state, bodyRowBuffer, descriptor->Width, rowBuffer);
    return result;
  }
  if (state->FormType == FormTypePbm) {
    // Chunky rows come through the same read-ahead as plane rows.
    int32_t result = ReadBodyRow(descriptor, state, file, bodyRowBuffer);
    if (result != ResultSuccess) return result;
    PackPbmRow(descriptor, bodyRowBuffer, target, length);
  } else {
    int32_t result = PlanesComeWhole(state) ? NextWholePlaneRow(descriptor, file, bodyRowBuffer)
                                            : ReadBodyRow(descriptor, state, file, bodyRowBuffer);
    if (result != ResultSuccess) return result;
    if (state->IsDirectColour == 1) {
      DecodeDirectColourRow(state->DirectBits, state->PlaneRows, descriptor->Width, rowBuffer);
      return ResultSuccess;
    }
    MergePlanes(descriptor, target, length, state->PlaneRows);
  }
  if (ham) return DecodeHamRow(descriptor, state->HamPixels, state->HamIndexRow);
  if (lines && lines->Values) PaintRegisterRow(lines, BmhdPlaneCount(state), descriptor->Width, rowBuffer);
  return ResultSuccess;
}
