// Writing the FORM ILBM of one page: FORM and BMHD, CMAP, the BODY header, and at the end
// the pad bytes and the two sizes that are only known then.
#include "chunk_writer.h"

#include "byte_order.h"
#include "file_io.h"

namespace {

void PutId(uint8_t* at, const char (&id)[5]) { PutBigEndian32(at, FourCc(id)); }

int32_t CurrentPosition(int32_t file, int32_t* position) {
  return SeekChecked(file, 0, KernelSeekCurrent, position);
}

const uint8_t kZero = 0;

}  // namespace

int32_t PrepareSaveDescriptor(ImageDescriptor* descriptor, const SaveRequest* request) {
  descriptor->Width = static_cast<uint16_t>(request->Bitmap->Width);
  descriptor->Height = static_cast<uint16_t>(request->Bitmap->Height);
  descriptor->FormatCode = request->FormatCode;
  descriptor->SaveFlags = request->Flags | (request->BitsPerPixel == 24 ? SaveFlagTrueColor : 0u);
  descriptor->BitsPerPixel = request->BitsPerPixel;
  descriptor->PlaneRowBytes = PlaneRowBytesFor(descriptor->Width);
  descriptor->BodyRowBytes = descriptor->BitsPerPixel * descriptor->PlaneRowBytes;
  return ResultSuccess;
}

int32_t WriteFormHeader(ImageDescriptor* descriptor, int32_t file) {
  IlbmWriteState* state = WriteState(descriptor);
  int32_t result = CurrentPosition(file, &state->FormStart);
  if (result != ResultSuccess) return result;

  // FORM with its size left at 0 for FinishForm, ILBM, and the whole BMHD chunk.
  uint8_t header[40] = {};
  PutId(header, "FORM");
  PutId(header + 8, "ILBM");
  PutId(header + 12, "BMHD");
  PutBigEndian32(header + 16, BmhdBytes);
  uint8_t* bmhd = header + 20;
  PutBigEndian16(bmhd + BmhdWidthAt, descriptor->Width);
  PutBigEndian16(bmhd + BmhdHeightAt, descriptor->Height);
  bmhd[BmhdPlanesAt] = static_cast<uint8_t>(descriptor->BitsPerPixel);
  bool packed = descriptor->FormatCode == FormatIlbm || descriptor->FormatCode == FormatIlbmCat;
  bmhd[BmhdCompressionAt] = packed ? CompressionByteRun1 : CompressionNone;
  // The aspect bytes give the shape of one pixel, and the host's pixels are square.
  bmhd[BmhdXAspectAt] = 1;
  bmhd[BmhdYAspectAt] = 1;
  PutBigEndian16(bmhd + BmhdPageWidthAt, descriptor->Width);
  PutBigEndian16(bmhd + BmhdPageHeightAt, descriptor->Height);
  return WriteExact(file, header, sizeof header);
}

int32_t WriteColorMap(ImageDescriptor* descriptor, int32_t file, const PaletteRecord* palette) {
  int32_t depth = descriptor->BitsPerPixel;
  if (depth > 8 || depth < 1) return ResultSuccess;
  int32_t entries = 1 << depth;
  int32_t size = 3 * entries;
  bool pad = size & 1;
  if (pad) ++size;
  uint8_t chunk[8 + 3 * 256 + 1];
  PutId(chunk, "CMAP");
  PutBigEndian32(chunk + 4, static_cast<uint32_t>(size));
  uint8_t* rgb = chunk + 8;
  // Host entries are blue, green, red; CMAP triples red, green, blue.
  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = palette->Entries + 4 * i;
    rgb[3 * i] = entry[2];
    rgb[3 * i + 1] = entry[1];
    rgb[3 * i + 2] = entry[0];
  }
  if (pad) rgb[3 * entries] = 0;
  return WriteExact(file, chunk, 8 + size);
}

int32_t BeginBody(int32_t file, ImageDescriptor* descriptor) {
  uint8_t header[8] = {};
  PutId(header, "BODY");
  int32_t result = WriteExact(file, header, sizeof header);
  if (result != ResultSuccess) return result;
  return CurrentPosition(file, &WriteState(descriptor)->BodyDataStart);
}

int32_t FinishForm(ImageDescriptor* descriptor, int32_t file) {
  const IlbmWriteState* state = WriteState(descriptor);
  int32_t end;
  int32_t result = CurrentPosition(file, &end);
  if (result != ResultSuccess) return result;

  // Every chunk and group size is even, its pad byte counted.
  int32_t bodySize = end - state->BodyDataStart;
  if (bodySize & 1) {
    if ((result = WriteExact(file, &kZero, 1)) != ResultSuccess) return result;
    ++bodySize;
    ++end;
  }
  int32_t formSize = end - state->FormStart - 8;
  if (formSize & 1) {
    if ((result = WriteExact(file, &kZero, 1)) != ResultSuccess) return result;
    ++formSize;
  }
  if ((result = SeekChecked(file, state->BodyDataStart - 4, KernelSeekStart)) != ResultSuccess) return result;
  if ((result = WriteBigEndian32(file, static_cast<uint32_t>(bodySize))) != ResultSuccess) return result;
  if ((result = SeekChecked(file, state->FormStart + 4, KernelSeekStart)) != ResultSuccess) return result;
  return WriteBigEndian32(file, static_cast<uint32_t>(formSize));
}
