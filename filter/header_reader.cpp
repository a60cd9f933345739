// The header reader: identifies the outer group, walks a CAT's members to count and pick
// pages, and scans one FORM ILBM's chunks. Only headers, BMHD and CAMG data are read; all
// other data is passed over by seeking, and every walk moves forward or stops.
#include "header_reader.h"

#include "../Common/kernel_io.h"
#include "acbm_body.h"
#include "byte_order.h"
#include "direct_colour.h"
#include "pbm_body.h"

const char16_t CompressionNames[CompressionNameCount][CompressionNameUnits] = {
    u"Run Length", u"Run Length + HAM6 ", u"Run Length + HAM8 ",
    u"No Compression", u"HAM6 ", u"HAM8 ",
    u"RGB8 Run Length", u"RGBN Run Length", u"Run Length + DCOL", u"DCOL",
};

namespace {

// Indexes into CompressionNames.
enum : int32_t {
  NameRunLength = 0,
  NameUnpacked = 3,
  NameRgb8 = 6,
  NameRgbn = 7,
  NameDirectColourPacked = 8,
  NameDirectColour = 9,
};

// A size as the reader passes over data: odd sizes carry a pad byte. Sizes that would be
// negative as 32-bit seeks are refused, so no walk ever turns back.
bool PassOverSize(uint32_t size, int32_t* evenSize) {
  uint64_t even = static_cast<uint64_t>(size) + (size & 1u);
  if (even > 0x7FFFFFFFu) return false;
  *evenSize = static_cast<int32_t>(even);
  return true;
}

int32_t CurrentPosition(int32_t file) { return KernelSeek(file, 0, KernelSeekCurrent); }

// Reads an 8-byte chunk header into host order; false when the read delivers other than 8.
bool ReadChunkHeader(int32_t file, uint32_t* id, uint32_t* size) {
  uint8_t header[ChunkHeaderBytes];
  if (ReadFully(file, header, ChunkHeaderBytes) != ChunkHeaderBytes) return false;
  SwapWordBytes(header, ChunkHeaderBytes);
  *id = HeaderWord(header, 0);
  *size = HeaderWord(header, 1);
  return true;
}

void CopyCompressionName(char16_t* destination, int32_t index) {
  const char16_t* source = CompressionNames[index];
  int32_t i = 0;
  for (; i < CompressionNameUnits - 1 && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
}

// The form type of a lone FORM, or -1 for a type that holds no page.
int32_t LoneFormType(uint32_t type) {
  if (type == IdIlbm) return FormTypeIlbm;
  if (type == IdPbm) return FormTypePbm;
  if (type == IdAcbm) return FormTypeAcbm;
  if (type == IdRgb8) return FormTypeRgb8;
  if (type == IdRgbn) return FormTypeRgbn;
  return -1;
}

// The chunk that holds the pixels: an ACBM keeps its planes in ABIT.
bool IsBodyChunk(const IlbmHeaderState* state, uint32_t id) {
  if (state->FormType == FormTypeAcbm) return id == IdAbit;
  return id == IdBody || id == IdBodyLower;
}

// The description every true-colour page shares: 24 bits per pixel, rows of blue, green, red.
void DescribeTrueColour(ImageDescriptor* descriptor, int32_t name) {
  const IlbmHeaderState* state = HeaderState(descriptor);
  descriptor->Width = BmhdWidth(state);
  descriptor->Height = BmhdHeight(state);
  descriptor->BitsPerPixel = 24;
  descriptor->ColorOrder = ColorOrderBgr;
  descriptor->RowOrder = 1;
  // 64000 × 3 bytes a row and 64000 rows stay below 2^32.
  descriptor->ImageSize = static_cast<uint32_t>(PaddedRowBytes(descriptor->Width, 24) * descriptor->Height);
  descriptor->BodyOffset = state->BodyOffset;
  CopyCompressionName(descriptor->CompressionName, name);
}

// RGB8 and RGBN: runs over the whole page, no planes and no palette; HAM and masking have
// no meaning there.
int32_t DescribeColourRunPage(ImageDescriptor* descriptor) {
  IlbmHeaderState* state = HeaderState(descriptor);
  if (BmhdCompression(state) != CompressionColourRuns) return ResultNotSupported;
  state->IsHam = 0;
  state->IsEhb = 0;
  DescribeTrueColour(descriptor, state->FormType == FormTypeRgb8 ? NameRgb8 : NameRgbn);
  descriptor->PlaneRowBytes = 0;
  descriptor->BodyRowBytes = 0;
  return ResultSuccess;
}

// DCOL: planes as on any ILBM page, their fields to 24-bit colour.
int32_t DescribeDirectColourPage(ImageDescriptor* descriptor) {
  IlbmHeaderState* state = HeaderState(descriptor);
  bool packed = BmhdCompression(state) != CompressionNone;
  DescribeTrueColour(descriptor, packed ? NameDirectColourPacked : NameDirectColour);
  int32_t planes = BmhdPlaneCount(state);
  descriptor->PlaneRowBytes = PlaneRowBytesFor(descriptor->Width);
  int32_t rowPlanes = BmhdMasking(state) == MaskingHasMask ? planes + 1 : planes;
  descriptor->BodyRowBytes = rowPlanes * descriptor->PlaneRowBytes;
  if (state->FormType == FormTypeAcbm) return DescribeAcbmPage(descriptor);
  return ResultSuccess;
}

}  // namespace

int32_t ReadCatEntryHeader(int32_t file, int32_t* skipCount) {
  uint8_t header[GroupHeaderBytes];
  int32_t got = ReadFully(file, header, GroupHeaderBytes);
  if (got == 0) return CatEntryEndOfFile;
  if (got != GroupHeaderBytes) return ResultReadFailed;
  SwapWordBytes(header, GroupHeaderBytes);
  int32_t size;
  if (!PassOverSize(HeaderWord(header, 1), &size)) return ResultBadFile;
  // The type field is already read; a plain chunk under 4 bytes gives a negative skip that
  // still lands right behind the member.
  *skipCount = size - 4;
  if (HeaderWord(header, 0) != IdForm) return CatEntryNotForm;
  return HeaderWord(header, 2) == IdIlbm ? CatEntryPage : CatEntryOtherForm;
}

int32_t ScanFormChunks(int32_t file, ImageDescriptor* descriptor) {
  IlbmHeaderState* state = HeaderState(descriptor);
  state->IsHam = 0;
  state->IsEhb = 0;
  state->CmapOffset = 0;
  state->BodyOffset = 0;

  state->IsDirectColour = 0;

  // Every chunk from the FORM's first on, up to the body: BMHD, CMAP, CAMG and DCOL may come
  // in any order, and the last of each before the body counts.
  uint32_t id, size;
  int32_t evenSize;
  bool haveBmhd = false;
  for (;;) {
    if (!ReadChunkHeader(file, &id, &size)) {
      if (!haveBmhd) return ResultReadFailed;
      bool tooLarge = BmhdWidth(state) > ReaderSideLimit || BmhdHeight(state) > ReaderSideLimit;
      return tooLarge ? ResultImageTooLarge : ResultBadFile;
    }
    if (id == IdBmhd) {
      // BMHD holds exactly 20 data bytes whatever its size field says.
      if (ReadFully(file, state->RawBmhd, BmhdBytes) != BmhdBytes) return ResultReadFailed;
      haveBmhd = true;
      continue;
    }
    if (id == IdCamg || id == IdCamgLower) {
      // Exactly 4 data bytes; a short read is noticed at the next header.
      uint8_t mode[CamgBytes] = {0, 0, 0, 0};
      ReadFully(file, mode, CamgBytes);
      uint32_t camg = BigEndian32(mode);
      state->IsHam = (camg & CamgHam) ? 1 : 0;
      state->IsEhb = (camg & CamgExtraHalfBrite) ? 1 : 0;
      continue;
    }
    if (!PassOverSize(size, &evenSize)) return ResultBadFile;
    bool body = IsBodyChunk(state, id);
    if (body && !haveBmhd) return ResultReadFailed;
    if (body) {
      state->BodyOffset = CurrentPosition(file);
      if (state->BodyOffset < 0) return ResultSeekFailed;
      state->BodySize = static_cast<int32_t>(size);  // below 2^31: PassOverSize let it through
    } else if (id == IdCmap || id == IdCmapLower) {
      state->CmapOffset = CurrentPosition(file);
      if (state->CmapOffset < 0) return ResultSeekFailed;
      state->CmapSize = evenSize;
    } else if (id == IdDcol) {
      // Three field widths and a pad byte; the page's rules judge them.
      uint8_t bits[DcolBytes] = {0, 0, 0, 0};
      if (size < DcolBytes || ReadFully(file, bits, DcolBytes) != DcolBytes) return ResultBadFile;
      for (int32_t c = 0; c < 3; ++c) state->DirectBits[c] = bits[c];
      state->IsDirectColour = 1;
      evenSize -= DcolBytes;
    }
    if (KernelSeek(file, evenSize, KernelSeekCurrent) < 0) return ResultSeekFailed;
    if (body) break;
  }
  uint16_t width = BmhdWidth(state);
  uint16_t height = BmhdHeight(state);
  if (width > ReaderSideLimit || height > ReaderSideLimit) return ResultImageTooLarge;
  if (state->FormType == FormTypeRgb8 || state->FormType == FormTypeRgbn) return DescribeColourRunPage(descriptor);

  int32_t planes = BmhdPlaneCount(state);
  bool haveCmap = state->CmapOffset != 0;
  bool defaultPalette = false;
  // Direct colour only in planes: a PBM's bytes are palette indexes whatever DCOL says.
  if (state->FormType == FormTypePbm) state->IsDirectColour = 0;
  bool direct = state->IsDirectColour == 1;
  if (planes == 16 && !direct) return ResultNotSupported;
  if (direct) {
    // The fields must fill the planes; a HAM page has no fields.
    if (!DirectColourFits(state->DirectBits, planes) || state->IsHam == 1) return ResultBadFile;
    return DescribeDirectColourPage(descriptor);
  }
  if (!haveCmap && planes <= 8) {
    descriptor->ColorOrder = ColorOrderDefault;
    defaultPalette = true;
  }
  // A CMAP on a page of more than 8 planes is ignored (LoadPalette makes no palette).
  // HAM lives in the control bits of 6 or 8 planes; without any plane its rows would come
  // from no data at all, and a few bytes could ask for gigabytes of pixels.
  if ((planes > 8 || planes == 0) && state->IsHam == 1) return ResultBadFile;
  if (!defaultPalette) descriptor->ColorOrder = planes == 24 ? ColorOrderBgr : ColorOrderPalette;

  descriptor->Width = width;
  descriptor->Height = height;
  descriptor->BitsPerPixel = state->IsHam == 1 ? 24 : planes;
  uint64_t imageSize = PaddedRowBytes(width, static_cast<uint32_t>(descriptor->BitsPerPixel)) * height;
  if (imageSize > 0xFFFFFFFFu) return ResultImageTooLarge;
  descriptor->ImageSize = static_cast<uint32_t>(imageSize);
  descriptor->RowOrder = 1;

  int32_t name = BmhdCompression(state) != CompressionNone ? NameRunLength : NameUnpacked;
  if (state->IsHam == 1) name += planes == 6 ? 1 : planes == 8 ? 2 : 0;
  CopyCompressionName(descriptor->CompressionName, name);

  descriptor->PlaneRowBytes = PlaneRowBytesFor(width);
  int32_t rowPlanes = BmhdMasking(state) == MaskingHasMask ? planes + 1 : planes;
  descriptor->BodyRowBytes = rowPlanes * descriptor->PlaneRowBytes;
  descriptor->BodyOffset = state->BodyOffset;
  if (state->FormType == FormTypePbm) return DescribePbmPage(descriptor);
  if (state->FormType == FormTypeAcbm) return DescribeAcbmPage(descriptor);
  return ResultSuccess;
}

int32_t ProbeContainer(int32_t file, ImageDescriptor* descriptor) {
  uint8_t header[GroupHeaderBytes];
  if (KernelSeek(file, 0, KernelSeekStart) < 0) return ResultSeekFailed;
  if (ReadFully(file, header, GroupHeaderBytes) != GroupHeaderBytes) return ResultReadFailed;
  SwapWordBytes(header, GroupHeaderBytes);
  uint32_t id = HeaderWord(header, 0);
  uint32_t outerSize = HeaderWord(header, 1);
  int32_t length = KernelSeek(file, 0, KernelSeekEnd);
  // The outer group fills the file exactly; its size is compared as it stands.
  if (length < GroupHeaderBytes || outerSize != static_cast<uint32_t>(length) - 8) return ResultBadFile;
  uint64_t catEnd = 8 + static_cast<uint64_t>(outerSize) + (outerSize & 1u);
  if (KernelSeek(file, GroupHeaderBytes, KernelSeekStart) < 0) return ResultSeekFailed;

  if (id == IdForm) {
    int32_t form = LoneFormType(HeaderWord(header, 2));
    if (form < 0) return ResultBadFile;
    HeaderState(descriptor)->FormType = form;
    descriptor->PageCount = 1;
    descriptor->PageNumber = 1;
    descriptor->FormatCode = FormatIlbm;
    return ScanFormChunks(file, descriptor);
  }
  if (id == IdList) return ResultNotSupported;
  if (id != IdCat) return ResultBadFile;

  descriptor->FormatCode = FormatIlbmCat;
  int32_t pages = 0;
  int32_t lastPage = 0;  // right behind the header of the last page met
  for (;;) {
    int32_t skip = 0;
    int32_t kind = ReadCatEntryHeader(file, &skip);
    if (kind < 0) return kind;
    // The end met before the length found above is a read that gave up early; a member
    // running past the end still ends the walk there.
    if (kind == CatEntryEndOfFile) {
      if (CurrentPosition(file) < length) return ResultReadFailed;
      break;
    }
    if (kind == CatEntryPage) {
      // The walk goes on from here: a lost position would miscount the pages.
      lastPage = CurrentPosition(file);
      if (lastPage < 0) return ResultSeekFailed;
      ++pages;
      if (static_cast<uint32_t>(pages) == descriptor->PageNumber) {
        int32_t scanned = ScanFormChunks(file, descriptor);
        if (scanned != ResultSuccess) return scanned;
        if (KernelSeek(file, lastPage, KernelSeekStart) < 0) return ResultSeekFailed;
      }
    }
    // A failed seek would leave the walk reading member data as headers.
    int32_t next = KernelSeek(file, skip, KernelSeekCurrent);
    if (next < 0) return ResultSeekFailed;
    if (static_cast<uint64_t>(next) == catEnd) break;
  }
  descriptor->PageCount = pages;
  if (pages == 0) return ResultNoPages;
  if (descriptor->PageNumber <= static_cast<uint32_t>(pages)) return ResultSuccess;
  if (KernelSeek(file, lastPage, KernelSeekStart) < 0) return ResultSeekFailed;
  descriptor->PageNumber = static_cast<uint32_t>(pages);
  return ScanFormChunks(file, descriptor);
}
