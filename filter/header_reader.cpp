// The header reader: finds the requested page through the shared walk (Common/page_rules),
// turns the walk's reason into a result code, and describes the page for the host.
#include "header_reader.h"

#include "Common/page_rules.h"
#include "acbm_body.h"
#include "anim_frames.h"
#include "direct_colour.h"
#include "pbm_body.h"

const char16_t CompressionNames[CompressionNameCount][CompressionNameUnits] = {
    u"Run Length", u"Run Length + HAM6 ", u"Run Length + HAM8 ",
    u"No Compression", u"HAM6 ", u"HAM8 ",
    u"RGB8 Run Length", u"RGBN Run Length", u"Run Length + DCOL", u"DCOL",
    u"DEEP", u"DEEP Run Length", u"DEEP TVDC",
    u"Run Length + PCHG", u"PCHG", u"Run Length + SHAM", u"SHAM", u"Run Length + CTBL", u"CTBL",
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
  NameDeep = 10,
  NameDeepRunLength = 11,
  NameDeepTvdc = 12,
  NameLinePalettesPacked = 13,  // then the unpacked name; PCHG, SHAM and CTBL in turn
};

void CopyCompressionName(char16_t* destination, int32_t index) {
  const char16_t* source = CompressionNames[index];
  int32_t i = 0;
  for (; i < CompressionNameUnits - 1 && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
}

// The description every true-colour page shares: 24 bits per pixel, rows of blue, green, red.
void DescribeTrueColour(ImageDescriptor* descriptor, int32_t name) {
  const IlbmHeaderState* state = HeaderState(descriptor);
  descriptor->Width = BmhdWidth(state);
  descriptor->Height = BmhdHeight(state);
  descriptor->BitsPerPixel = 24;
  descriptor->ColorOrder = ColorOrderBgr;
  descriptor->RowOrder = 1;
  descriptor->ImageSize = static_cast<uint32_t>(PaddedRowBytes(descriptor->Width, 24) * descriptor->Height);
  descriptor->BodyOffset = state->BodyOffset;
  CopyCompressionName(descriptor->CompressionName, name);
}

// RGB8 and RGBN: runs over the whole page, no planes and no palette; HAM and masking have
// no meaning there.
void DescribeColourRunPage(ImageDescriptor* descriptor) {
  IlbmHeaderState* state = HeaderState(descriptor);
  state->IsHam = 0;
  state->IsEhb = 0;
  DescribeTrueColour(descriptor, state->FormType == FormTypeRgb8 ? NameRgb8 : NameRgbn);
  descriptor->PlaneRowBytes = 0;
  descriptor->BodyRowBytes = 0;
}

// DCOL: planes as on any ILBM page, their fields to 24-bit colour.
void DescribeDirectColourPage(ImageDescriptor* descriptor) {
  IlbmHeaderState* state = HeaderState(descriptor);
  bool packed = BmhdCompression(state) != CompressionNone;
  DescribeTrueColour(descriptor, packed ? NameDirectColourPacked : NameDirectColour);
  int32_t planes = BmhdPlaneCount(state);
  descriptor->PlaneRowBytes = PlaneRowBytesFor(descriptor->Width);
  int32_t rowPlanes = BmhdMasking(state) == MaskingHasMask ? planes + 1 : planes;
  descriptor->BodyRowBytes = rowPlanes * descriptor->PlaneRowBytes;
}

// DEEP: chunky pixels of DeepElements bytes, decoded into the body row buffer and taken
// to 24-bit rows; its alpha, where it has one, goes to a program beside the module
// (filter/mask_rows.h).
void DescribeDeepPage(const PageFacts* facts, ImageDescriptor* descriptor) {
  IlbmHeaderState* state = HeaderState(descriptor);
  state->IsHam = 0;
  state->IsEhb = 0;
  state->IsDirectColour = 0;
  state->DeepCompression = facts->DeepCompression;
  state->DeepElements = facts->DeepElements;
  state->DeepRed = facts->DeepRed;
  state->DeepGreen = facts->DeepGreen;
  state->DeepBlue = facts->DeepBlue;
  state->DeepAlpha = facts->DeepAlpha;
  for (int32_t i = 0; i < TvdcBytes / 2; ++i) state->Tvdc[i] = facts->Tvdc[i];
  // The body's runs stop where the file does, whatever the DBOD's size says.
  int64_t present = static_cast<int64_t>(facts->FileLength) - facts->BodyOffset;
  if (present < state->BodySize) state->BodySize = present < 0 ? 0 : static_cast<int32_t>(present);
  int32_t name = facts->DeepCompression == DeepCompressionRunLength ? NameDeepRunLength
                 : facts->DeepCompression == DeepCompressionTvdc    ? NameDeepTvdc
                                                                    : NameDeep;
  DescribeTrueColour(descriptor, name);
  descriptor->PlaneRowBytes = 0;
  descriptor->BodyRowBytes = descriptor->Width * facts->DeepElements;
}

int32_t Described(PageReason reason, const PageFacts* facts, ImageDescriptor* descriptor);

}  // namespace

void DescribePage(const PageFacts* facts, ImageDescriptor* descriptor) {
  IlbmHeaderState* state = HeaderState(descriptor);
  for (int32_t i = 0; i < BmhdBytes; ++i) state->RawBmhd[i] = facts->Bmhd[i];
  state->FormType = facts->Form;
  state->IsHam = PageIsHam(facts) ? 1 : 0;
  state->IsEhb = PageIsExtraHalfBrite(facts) ? 1 : 0;
  state->CmapOffset = facts->CmapOffset;
  state->CmapSize = facts->CmapSize;
  state->BodyOffset = facts->BodyOffset;
  state->BodySize = facts->BodySize;
  state->IsDirectColour = PageIsDirectColour(facts) ? 1 : 0;
  for (int32_t c = 0; c < 3; ++c) state->DirectBits[c] = facts->DcolBits[c];
  state->IsLace = facts->HaveCamg && (facts->Camg & CamgLace) != 0 ? 1 : 0;
  if (PageHasLinePalettes(facts)) {
    state->LinePalette = facts->LinePalette;
    state->LinePaletteOffset = facts->LinePaletteOffset;
    state->LinePaletteSize = facts->LinePaletteSize;
  }
  if (state->FormType == FormTypeRgb8 || state->FormType == FormTypeRgbn) return DescribeColourRunPage(descriptor);
  if (state->FormType == FormTypeDeep) return DescribeDeepPage(facts, descriptor);
  if (state->IsDirectColour == 1) return DescribeDirectColourPage(descriptor);

  int32_t planes = BmhdPlaneCount(state);
  uint16_t width = BmhdWidth(state);
  uint16_t height = BmhdHeight(state);
  bool haveCmap = state->CmapOffset != 0;
  if (!haveCmap && planes <= 8) descriptor->ColorOrder = ColorOrderDefault;
  else descriptor->ColorOrder = planes == 24 ? ColorOrderBgr : ColorOrderPalette;

  descriptor->Width = width;
  descriptor->Height = height;
  descriptor->BitsPerPixel = state->IsHam == 1 ? 24 : planes;
  // Below 4 GiB: the page's rules hold.
  descriptor->ImageSize =
      static_cast<uint32_t>(PaddedRowBytes(width, static_cast<uint32_t>(descriptor->BitsPerPixel)) * height);
  descriptor->RowOrder = 1;

  int32_t name = BmhdCompression(state) != CompressionNone ? NameRunLength : NameUnpacked;
  if (state->IsHam == 1) name += planes == 6 ? 1 : planes == 8 ? 2 : 0;
  if (state->LinePalette != LinePaletteNone) {
    name = NameLinePalettesPacked + 2 * (state->LinePalette - LinePalettePchg) +
           (BmhdCompression(state) != CompressionNone ? 0 : 1);
    // The registers change from row to row, so no one palette fits: 24-bit rows of blue,
    // green, red, as a 24-plane page has. A HAM page stays as it is.
    if (state->IsHam != 1) {
      descriptor->BitsPerPixel = 24;
      descriptor->ColorOrder = ColorOrderBgr;
      descriptor->ImageSize = static_cast<uint32_t>(PaddedRowBytes(width, 24) * height);
    }
  }
  CopyCompressionName(descriptor->CompressionName, name);

  descriptor->PlaneRowBytes = PlaneRowBytesFor(width);
  int32_t rowPlanes = BmhdMasking(state) == MaskingHasMask ? planes + 1 : planes;
  descriptor->BodyRowBytes = rowPlanes * descriptor->PlaneRowBytes;
  descriptor->BodyOffset = state->BodyOffset;
  if (state->FormType == FormTypePbm) DescribePbmPage(descriptor);
  // A later frame of an animation is named by how it is made.
  if (state->FormType == FormTypeAnim && facts->Frame.Number > 1) NameAnimFrame(&facts->Frame, descriptor->CompressionName);
}

namespace {

int32_t Described(PageReason reason, const PageFacts* facts, ImageDescriptor* descriptor) {
  if (reason != PageReasonFine) return PageReasonResult(reason);
  DescribePage(facts, descriptor);
  return ResultSuccess;
}

}  // namespace

void CopyDescriptionToInfo(const ImageDescriptor* descriptor, FileInfo* info) {
  info->FormatCode = descriptor->FormatCode;
  info->Width = descriptor->Width;
  info->Height = descriptor->Height;
  info->BitsPerPixel = descriptor->BitsPerPixel;
  info->PageCount = descriptor->PageCount;
  info->PageNumber = descriptor->PageNumber;
  info->ColorOrder = descriptor->ColorOrder;
  info->RowOrder = descriptor->RowOrder;
  info->ImageSize = descriptor->ImageSize;
  for (int32_t i = 0; i < CompressionNameUnits; ++i) info->CompressionName[i] = descriptor->CompressionName[i];
}

int32_t PageReasonResult(PageReason reason) {
  switch (reason) {
    case PageReasonFine: return ResultSuccess;
    case PageReasonSeekFailed: return ResultSeekFailed;
    case PageReasonFileUnreadable:
    case PageReasonMemberCut:
    case PageReasonCatEndsEarly:
    case PageReasonNoBmhd:
    case PageReasonBmhdCut: return ResultReadFailed;
    case PageReasonList:
    case PageReasonSixteenPlanes:
    case PageReasonColourRunsCompression:
    case PageReasonDeepElements:
    case PageReasonDeepCompression:
    case PageReasonPbmDeep:
    case PageReasonFirstFramePacking:
    case PageReasonFirstFrameColour:
    case PageReasonFrameOperation:
    case PageReasonFrameInterleave:
    case PageReasonFrameDeepDelta: return ResultNotSupported;
    case PageReasonNoPages: return ResultNoPages;
    case PageReasonSideTooLarge:
    case PageReasonBitmapTooLarge:
    case PageReasonWholePlanesTooLarge: return ResultImageTooLarge;
    case PageReasonOuterSizeWrong:
    case PageReasonFormTypeUnknown:
    case PageReasonNotIff:
    case PageReasonMemberSizeBad:
    case PageReasonChunkSizeBad:
    case PageReasonNoBody:
    case PageReasonDcolCut:
    case PageReasonDeepChunkCut:
    case PageReasonDeepNoElements:
    case PageReasonDeepNoTvdc:
    case PageReasonDcolFields:
    case PageReasonHamPlanes:
    case PageReasonPbmNoPlanes:
    case PageReasonAcbmPacked:
    case PageReasonNoFrames:
    case PageReasonFrameOutside:
    case PageReasonFrameNoData:
    case PageReasonFirstFrameShort: return ResultBadFile;
  }
  return ResultBadFile;
}

int32_t ProbeContainer(int32_t file, ImageDescriptor* descriptor) {
  PageFacts facts;
  PageReason reason = FindPage(file, descriptor->PageNumber, &facts);
  // Every frame up to the one described must be composed to reach it.
  if (reason == PageReasonFine && facts.IsAnim) reason = AnimFramesReason(file, &facts, nullptr);
  // An animation's frames are numbered as the pages of a CAT.
  descriptor->FormatCode = facts.IsCat || facts.IsAnim ? FormatIlbmCat : FormatIlbm;
  descriptor->PageCount = facts.PageCount;
  descriptor->PageNumber = facts.PageNumber;
  return Described(reason, &facts, descriptor);
}
