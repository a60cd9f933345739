// The transparency of a page, row by row: its mask plane, read as the module reads the
// page's other planes, or the genlock bits and alpha elements of its pixels, decoded by the
// module's own decoders.
#include "mask_rows.h"

#include <string.h>

#include "Common/TOOLFUNC.h"
#include "Common/kernel_io.h"
#include "Common/kernels/kernels.h"
#include "deep_body.h"
#include "header_reader.h"
#include "run_length_colour.h"
#include "vdat_body.h"

namespace {

enum : int32_t { MaskInterleaved = 1, MaskAbitPlane = 2, MaskVdatChunk = 3, MaskGenlock = 4, MaskDeepAlpha = 5 };

// The BODY's data bytes the file holds: a body said to run past the file's end is cut there.
int64_t BodyPresent(const PageFacts* facts) {
  int64_t present = static_cast<int64_t>(facts->FileLength) - facts->BodyOffset;
  return present < facts->BodySize ? (present < 0 ? 0 : present) : facts->BodySize;
}

// Rewinds the interleaved rows to the first.
int32_t StartRows(MaskRows* rows, const PageFacts* facts) {
  rows->NextRow = 0;
  rows->BodyLeft = static_cast<int32_t>(BodyPresent(facts));
  rows->Body.Start = rows->Body.End = rows->Body.AtEnd = 0;
  return KernelSeek(rows->File, facts->BodyOffset, KernelSeekStart) < 0 ? ResultSeekFailed : ResultSuccess;
}

void* Allocate(int32_t bytes) { return KernelAllocate(bytes > 0 ? bytes : 1, 1, KERNEL_TAG); }

// The VDAT chunk behind the image planes' chunks, counted and then decoded into one plane.
int32_t ReadVdatMask(MaskRows* rows, const PageFacts* facts) {
  int64_t planeBytes = static_cast<int64_t>(rows->PlaneRowBytes) * rows->Height;
  if (planeBytes > WholePlanesLimit) return ResultImageTooLarge;
  int32_t at = facts->BodyOffset;
  int64_t end = static_cast<int64_t>(facts->BodyOffset) + BodyPresent(facts);
  for (int32_t p = 0;; ++p) {
    uint8_t header[ChunkHeaderBytes];
    if (at + int64_t{ChunkHeaderBytes} > end) return 0;  // no mask chunk: the page is opaque
    if (KernelSeek(rows->File, at, KernelSeekStart) < 0) return ResultSeekFailed;
    if (ReadFully(rows->File, header, ChunkHeaderBytes) != ChunkHeaderBytes) return ResultReadFailed;
    uint32_t size = BigEndian32(header + 4);
    if (BigEndian32(header) != IdVdat || size > end - at - ChunkHeaderBytes) return 0;
    if (p < PagePlanes(facts)) {
      at += ChunkHeaderBytes + static_cast<int32_t>(size + (size & 1));
      continue;
    }
    auto* chunk = static_cast<uint8_t*>(Allocate(static_cast<int32_t>(size)));
    if (!chunk) return ResultNoWorkMemory;
    int32_t result = ReadFully(rows->File, chunk, static_cast<int32_t>(size)) == static_cast<int32_t>(size)
                         ? ResultSuccess
                         : ResultReadFailed;
    int32_t columns = rows->PlaneRowBytes / 2;
    // Counted first: the plane is allocated only when the commands can fill it.
    if (result == ResultSuccess) result = DecodeVdatPlane(chunk, static_cast<int32_t>(size), nullptr, columns, rows->Height);
    if (result == ResultSuccess) {
      rows->Plane = static_cast<uint8_t*>(Allocate(static_cast<int32_t>(planeBytes)));
      result = rows->Plane ? DecodeVdatPlane(chunk, static_cast<int32_t>(size), rows->Plane, columns, rows->Height)
                           : ResultNoWorkMemory;
    }
    KernelRelease(chunk, KERNEL_TAG);
    return result;
  }
}

// RGB8, RGBN and DEEP: the pixels from the body's start, decoded as the module decodes them.
int32_t StartPixels(MaskRows* rows) {
  IlbmHeaderState* state = rows->Decoder;
  state->Body.Start = state->Body.End = state->Body.AtEnd = 0;
  if (rows->Layout == MaskDeepAlpha) StartDeepRows(state);
  else StartColourRuns(state);
  rows->NextRow = 0;
  return KernelSeek(rows->File, state->BodyOffset, KernelSeekStart) < 0 ? ResultSeekFailed : ResultSuccess;
}

int32_t NextPixelOpacity(MaskRows* rows, uint8_t* opacity) {
  IlbmHeaderState* state = rows->Decoder;
  if (rows->Layout == MaskGenlock)
    return DecodeColourRunRow(state, rows->File, state->FormType == FormTypeRgbn, rows->Pixels, rows->Width, opacity);
  int32_t result = DecodeDeepRow(state, rows->File, rows->Pixels, rows->Width);
  if (result == ResultSuccess) DeepRowAlpha(state, rows->Pixels, rows->Width, opacity);
  return result;
}

// The page's pixels carry its transparency: every row is decoded once to check it (and,
// for genlock bits, to find whether any is set), then the rows from the first again.
int32_t OpenPixelOpacity(MaskRows* rows, const PageFacts* facts) {
  if (facts->Form == FormTypeDeep && facts->DeepAlpha < 0) return 0;
  rows->Layout = facts->Form == FormTypeDeep ? MaskDeepAlpha : MaskGenlock;
  rows->Decoder = static_cast<IlbmHeaderState*>(Allocate(static_cast<int32_t>(sizeof(IlbmHeaderState))));
  if (!rows->Decoder) return ResultNoWorkMemory;
  memset(rows->Decoder, 0, sizeof *rows->Decoder);
  ImageDescriptor descriptor{};
  descriptor.State = rows->Decoder;
  DescribePage(facts, &descriptor);
  rows->Width = descriptor.Width;
  rows->Height = descriptor.Height;
  int32_t pixelBytes = rows->Layout == MaskDeepAlpha ? descriptor.BodyRowBytes : 3 * rows->Width;
  rows->Pixels = static_cast<uint8_t*>(Allocate(pixelBytes));
  rows->Row = static_cast<uint8_t*>(Allocate(rows->Width));
  if (!rows->Pixels || !rows->Row) return ResultNoWorkMemory;
  if (rows->Width == 0 || rows->Height == 0) return 0;
  int32_t result = StartPixels(rows);
  bool clear = rows->Layout == MaskDeepAlpha;
  for (int32_t y = 0; y < rows->Height && result == ResultSuccess; ++y) {
    result = NextPixelOpacity(rows, rows->Row);
    for (int32_t x = 0; x < rows->Width && !clear && result == ResultSuccess; ++x) clear = rows->Row[x] == 0;
  }
  if (result != ResultSuccess) return result;
  // Runs without a genlock bit: the page is opaque.
  if (!clear) return 0;
  return StartPixels(rows);
}

// The next row's mask bits, PlaneRowBytes bytes, most significant bit first, a set bit an
// opaque pixel.
int32_t NextMaskBits(MaskRows* rows, const uint8_t** mask);

}  // namespace

int32_t OpenMaskRows(MaskRows* rows, int32_t file, const PageFacts* facts, int32_t readableOnly) {
  memset(rows, 0, sizeof *rows);
  rows->File = file;
  bool pixels = facts->Form == FormTypeRgb8 || facts->Form == FormTypeRgbn || facts->Form == FormTypeDeep;
  if (pixels && facts->BodyOffset != 0) {
    int32_t result = OpenPixelOpacity(rows, facts);
    if (result != ResultSuccess) CloseMaskRows(rows);
    return result;
  }
  // PBM rows have no room for a mask plane; the frames of an animation change the image
  // planes only, so no mask of the first frame is theirs.
  if (PageMasking(facts) != MaskingHasMask || facts->Form == FormTypePbm || facts->Form == FormTypeAnim || pixels ||
      facts->BodyOffset == 0)
    return 0;
  IlbmHeaderState state{};
  ImageDescriptor descriptor{};
  descriptor.State = &state;
  DescribePage(facts, &descriptor);
  rows->Width = descriptor.Width;
  rows->Height = descriptor.Height;
  rows->PlaneRowBytes = descriptor.PlaneRowBytes;
  if (rows->Width == 0 || rows->Height == 0) return 0;
  int64_t planeBytes = static_cast<int64_t>(rows->PlaneRowBytes) * rows->Height;
  if (facts->Form == FormTypeAcbm) {
    // One more whole plane behind the image planes in ABIT; an ABIT that stops before it
    // leaves the page opaque.
    int64_t maskAt = planeBytes * PagePlanes(facts);
    if (BodyPresent(facts) < maskAt + planeBytes ||
        facts->BodyOffset + maskAt + planeBytes > 0x7FFFFFFF)
      return 0;
    rows->Layout = MaskAbitPlane;
    rows->At = facts->BodyOffset + static_cast<int32_t>(maskAt);
    rows->Row = static_cast<uint8_t*>(Allocate(rows->PlaneRowBytes));
    return rows->Row ? ResultSuccess : ResultNoWorkMemory;
  }
  if (PageCompression(facts) == CompressionVerticalWords) {
    rows->Layout = MaskVdatChunk;
    int32_t result = ReadVdatMask(rows, facts);
    if (result != ResultSuccess) CloseMaskRows(rows);
    return result;
  }
  // Interleaved rows: the mask row is the last plane row of every body row, read with the
  // window of bytes per row the module's decoder allows.
  rows->Layout = MaskInterleaved;
  rows->BodyRowBytes = descriptor.BodyRowBytes;
  rows->Packed = PageCompression(facts) != CompressionNone;
  rows->Window = rows->Packed ? PackedReadSize(&descriptor) : rows->BodyRowBytes;
  rows->Row = static_cast<uint8_t*>(Allocate(rows->BodyRowBytes));
  int32_t capacity = rows->Window < BufferedIoMinimum / 2 ? BufferedIoMinimum : 2 * rows->Window;
  if (!rows->Row || OpenReadAhead(&rows->Body, capacity) != ResultSuccess) {
    CloseMaskRows(rows);
    return ResultNoWorkMemory;
  }
  // Every row checked once, a row at a time, then the rows from the first again.
  int32_t result = StartRows(rows, facts);
  const uint8_t* mask = nullptr;
  int32_t readable = 0;
  for (; readable < rows->Height && result == ResultSuccess; ++readable) result = NextMaskBits(rows, &mask);
  if (result != ResultSuccess && readableOnly && result != ResultSeekFailed && result != ResultNoWorkMemory) {
    rows->Height = readable > 0 ? readable - 1 : 0;
    result = rows->Height > 0 ? ResultSuccess : 0;
  }
  if (result == ResultSuccess) result = StartRows(rows, facts);
  if (result != ResultSuccess) CloseMaskRows(rows);
  return result;
}

namespace {

int32_t NextMaskBits(MaskRows* rows, const uint8_t** mask) {
  if (rows->NextRow >= rows->Height) return ResultEndOfData;
  int32_t y = rows->NextRow++;
  if (rows->Layout == MaskVdatChunk) {
    *mask = rows->Plane + static_cast<int64_t>(y) * rows->PlaneRowBytes;
    return ResultSuccess;
  }
  if (rows->Layout == MaskAbitPlane) {
    if (KernelSeek(rows->File, rows->At, KernelSeekStart) < 0) return ResultSeekFailed;
    if (ReadFully(rows->File, rows->Row, rows->PlaneRowBytes) != rows->PlaneRowBytes) return ResultReadFailed;
    rows->At += rows->PlaneRowBytes;
    *mask = rows->Row;
    return ResultSuccess;
  }
  int32_t bodyBytes = rows->BodyRowBytes;
  int32_t wanted = rows->Window < rows->BodyLeft ? rows->Window : rows->BodyLeft;
  int32_t available = FillReadAhead(&rows->Body, rows->File, wanted);
  if (available > wanted) available = wanted;
  if (!rows->Packed) {
    if (available < bodyBytes) return ResultReadFailed;
    memcpy(rows->Row, ReadAheadData(&rows->Body), static_cast<size_t>(bodyBytes));
    ConsumeReadAhead(&rows->Body, bodyBytes);
    rows->BodyLeft -= bodyBytes;
  } else {
    if (available < 0) return ResultReadFailed;
    if (available == 0) return ResultEndOfData;
    int32_t used = 0;
    int32_t result = UnpackByteRun1(ReadAheadData(&rows->Body), available, rows->Row, bodyBytes, &used);
    if (result != ResultSuccess) return result;
    ConsumeReadAhead(&rows->Body, used);
    rows->BodyLeft -= used;
  }
  *mask = rows->Row + bodyBytes - rows->PlaneRowBytes;
  return ResultSuccess;
}

}  // namespace

int32_t NextOpacityRow(MaskRows* rows, uint8_t* opacity) {
  if (rows->Decoder) {
    if (rows->NextRow >= rows->Height) return ResultEndOfData;
    ++rows->NextRow;
    return NextPixelOpacity(rows, opacity);
  }
  const uint8_t* mask = nullptr;
  int32_t result = NextMaskBits(rows, &mask);
  if (result != ResultSuccess) return result;
  for (int32_t x = 0; x < rows->Width; ++x) opacity[x] = (mask[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
  return ResultSuccess;
}

void CloseMaskRows(MaskRows* rows) {
  if (rows->Row) KernelRelease(rows->Row, KERNEL_TAG);
  if (rows->Plane) KernelRelease(rows->Plane, KERNEL_TAG);
  if (rows->Pixels) KernelRelease(rows->Pixels, KERNEL_TAG);
  if (rows->Decoder) {
    CloseReadAhead(&rows->Decoder->Body);
    KernelRelease(rows->Decoder, KERNEL_TAG);
  }
  CloseReadAhead(&rows->Body);
  rows->Row = nullptr;
  rows->Plane = nullptr;
  rows->Pixels = nullptr;
  rows->Decoder = nullptr;
}
