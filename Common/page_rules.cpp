// The walk to one page of an IFF file and the rules of a page. Only headers, the BMHD and
// the CAMG data are read (a CAT's member headers a window at a time); everything else is
// passed by seeking, and every walk moves forward or stops.
#include "page_rules.h"

#include <string.h>

#include "buffered_io.h"
#include "kernel_io.h"

namespace {

// What ReadCatEntryHeader found.
enum : int32_t {
  CatEntryPage = 1,  // FORM of type ILBM
  CatEntryNotForm = 2,
  CatEntryOtherForm = 3,
  CatEntryEndOfFile = 4,
};

// A size as the walk passes over data: odd sizes carry a pad byte. Sizes that would be
// negative as 32-bit seeks are refused, so no walk ever turns back.
bool PassOverSize(uint32_t size, int32_t* evenSize) {
  uint64_t even = static_cast<uint64_t>(size) + (size & 1u);
  if (even > 0x7FFFFFFFu) return false;
  *evenSize = static_cast<int32_t>(even);
  return true;
}

int32_t CurrentPosition(int32_t file) { return KernelSeek(file, 0, KernelSeekCurrent); }

void NoteProblem(PageFacts* facts, int32_t at, uint32_t id, uint32_t size) {
  facts->ProblemAt = at;
  facts->ProblemId = id;
  facts->ProblemSize = size;
}

// Reads the 8-byte chunk header at `at`; false when the read delivers other than 8. The
// header is noted as the last one met, for words about a problem.
bool ReadChunkHeader(int32_t file, int32_t at, PageFacts* facts, uint32_t* id, uint32_t* size) {
  uint8_t header[ChunkHeaderBytes];
  if (ReadFully(file, header, ChunkHeaderBytes) != ChunkHeaderBytes) return false;
  *id = BigEndian32(header);
  *size = BigEndian32(header + 4);
  facts->PreviousAt = facts->ProblemAt;
  facts->PreviousId = facts->ProblemId;
  facts->PreviousSize = facts->ProblemSize;
  NoteProblem(facts, at, *id, *size);
  return true;
}

// The FORM type of a lone FORM, or -1 for a type that holds no page.
int32_t PageFormOf(uint32_t type) {
  if (type == IdIlbm) return FormTypeIlbm;
  if (type == IdPbm) return FormTypePbm;
  if (type == IdAcbm) return FormTypeAcbm;
  if (type == IdRgb8) return FormTypeRgb8;
  if (type == IdRgbn) return FormTypeRgbn;
  if (type == IdDeep) return FormTypeDeep;
  return -1;
}

// The chunk that holds the pixels: an ACBM keeps its planes in ABIT.
bool IsPageBodyChunk(const PageFacts* facts, uint32_t id) {
  if (facts->Form == FormTypeAcbm) return id == IdAbit;
  if (facts->Form == FormTypeDeep) return id == IdDbod;
  return id == IdBody || id == IdBodyLower;
}

// A member of a CAT that is a page.
bool IsPageMember(uint32_t id, uint32_t type) { return id == IdForm && type == IdIlbm; }

// Chunks whose place only the command wants, wherever they stand; nothing is read.
void NotePassedChunk(PageFacts* facts, uint32_t id, uint32_t size, int32_t dataAt) {
  if (id == IdDpi) {
    facts->DpiOffset = dataAt;
    facts->DpiSize = static_cast<int32_t>(size);
  }
}

enum ChunkStep : int32_t { ChunkPassOver, ChunkTaken, ChunkBody };

// A chunk of the page other than BMHD and CAMG: what the page takes of it. The walk passes
// the data behind what was read (*evenSize, lowered by the bytes read) by seeking.
PageReason TakePageChunk(int32_t file, PageFacts* facts, uint32_t id, uint32_t size, int32_t* evenSize,
                         int32_t dataAt, ChunkStep* step) {
  *step = ChunkPassOver;
  if (IsPageBodyChunk(facts, id)) {
    if (!facts->HaveBmhd) return PageReasonNoBmhd;
    facts->BodyOffset = CurrentPosition(file);
    if (facts->BodyOffset < 0) return PageReasonSeekFailed;
    facts->BodySize = static_cast<int32_t>(size);  // below 2^31: PassOverSize let it through
    *step = ChunkBody;
  } else if (id == IdCmap || id == IdCmapLower) {
    facts->CmapOffset = CurrentPosition(file);
    if (facts->CmapOffset < 0) return PageReasonSeekFailed;
    facts->CmapSize = *evenSize;
  } else if (id == IdDcol) {
    // Three field widths and a pad byte; the page's rules judge them.
    uint8_t bits[DcolBytes] = {0, 0, 0, 0};
    if (size < DcolBytes || ReadFully(file, bits, DcolBytes) != DcolBytes) return PageReasonDcolCut;
    for (int32_t c = 0; c < 3; ++c) facts->DcolBits[c] = bits[c];
    facts->HaveDcol = 1;
    *evenSize -= DcolBytes;
  } else if (id == IdPchg || id == IdSham || id == IdCtbl) {
    // Only the place is noted; the load reads the data, bounded by what the file holds.
    facts->LinePalette = id == IdPchg ? LinePalettePchg : id == IdSham ? LinePaletteSham : LinePaletteCtbl;
    facts->LinePaletteOffset = dataAt;
    int64_t held = static_cast<int64_t>(facts->FileLength) - dataAt;
    facts->LinePaletteSize = static_cast<int32_t>(held < 0 ? 0 : held < size ? held : size);
  } else {
    NotePassedChunk(facts, id, size, dataAt);
  }
  return PageReasonFine;
}

// Reads the first `count` data bytes of a chunk of `size` into `data` and lowers the rest
// to pass over; false when the chunk is shorter or the file ends first.
bool ReadChunkFields(int32_t file, uint32_t size, uint8_t* data, int32_t count, int32_t* evenSize) {
  if (size < static_cast<uint32_t>(count) || ReadFully(file, data, count) != count) return false;
  *evenSize -= count;
  return true;
}

// The elements a DPEL names: their count, then each type and depth (the count already read
// is `count`, bounded by the chunk's size). Their places are kept for the layouts the reader
// takes; any other leaves the page's layout marked as one it does not.
PageReason TakeDeepElements(int32_t file, PageFacts* facts, uint32_t size, uint32_t count, int32_t* evenSize) {
  facts->DeepElements = static_cast<int32_t>(count < uint32_t{DeepElementLimit} ? count : uint32_t{DeepElementLimit});
  facts->DeepLayoutBad = 0;
  facts->DeepRed = facts->DeepGreen = facts->DeepBlue = facts->DeepAlpha = -1;
  memset(facts->DeepTypes, 0, sizeof facts->DeepTypes);
  if (count == 0 || count > DeepElementLimit) {
    facts->DeepLayoutBad = 1;
    return PageReasonFine;
  }
  uint8_t elements[DeepElementLimit * DpelElementBytes];
  int32_t bytes = static_cast<int32_t>(count) * DpelElementBytes;
  if (!ReadChunkFields(file, size - DpelHeaderBytes, elements, bytes, evenSize)) return PageReasonDeepChunkCut;
  for (int32_t e = 0; e < static_cast<int32_t>(count); ++e) {
    uint16_t type = BigEndian16(elements + DpelElementBytes * e);
    uint16_t depth = BigEndian16(elements + DpelElementBytes * e + 2);
    facts->DeepTypes[e] = static_cast<uint8_t>(type > 255 ? 255 : type);
    int8_t* place = type == DeepElementRed     ? &facts->DeepRed
                    : type == DeepElementGreen ? &facts->DeepGreen
                    : type == DeepElementBlue  ? &facts->DeepBlue
                    : type == DeepElementAlpha || type == DeepElementAlphaFirst ? &facts->DeepAlpha
                                                                                : nullptr;
    if (depth != DeepElementDepth || (place && *place >= 0)) facts->DeepLayoutBad = 1;
    if (place) *place = static_cast<int8_t>(e);
  }
  if (facts->DeepRed < 0 || facts->DeepGreen < 0 || facts->DeepBlue < 0) facts->DeepLayoutBad = 1;
  return PageReasonFine;
}

// The BMHD fields a DEEP page's chunks give, once its DBOD is met.
void FillDeepBmhd(PageFacts* facts) {
  if (facts->HaveDloc) {
    PutBigEndian16(facts->Bmhd + BmhdWidthAt, facts->DlocWidth);
    PutBigEndian16(facts->Bmhd + BmhdHeightAt, facts->DlocHeight);
  }
  facts->Bmhd[BmhdPlanesAt] = static_cast<uint8_t>(facts->DeepElements * DeepElementDepth);
  facts->Bmhd[BmhdCompressionAt] = static_cast<uint8_t>(facts->DeepCompression > 255 ? 255 : facts->DeepCompression);
}

// A chunk of a FORM DEEP: its header, elements, body size and delta table, read as the
// page needs them; the DBOD is the body.
PageReason TakeDeepChunk(int32_t file, PageFacts* facts, uint32_t id, uint32_t size, int32_t* evenSize,
                         int32_t dataAt, ChunkStep* step) {
  *step = ChunkPassOver;
  uint8_t data[TvdcBytes];
  if (id == IdDbod) {
    if (!facts->HaveBmhd) return PageReasonNoBmhd;
    facts->BodyOffset = CurrentPosition(file);
    if (facts->BodyOffset < 0) return PageReasonSeekFailed;
    facts->BodySize = static_cast<int32_t>(size);
    FillDeepBmhd(facts);
    *step = ChunkBody;
  } else if (id == IdDgbl) {
    if (!ReadChunkFields(file, size, data, DgblBytes, evenSize)) return PageReasonDeepChunkCut;
    memset(facts->Bmhd, 0, sizeof facts->Bmhd);
    facts->Bmhd[BmhdWidthAt] = data[0];
    facts->Bmhd[BmhdWidthAt + 1] = data[1];
    facts->Bmhd[BmhdHeightAt] = data[2];
    facts->Bmhd[BmhdHeightAt + 1] = data[3];
    // The display's size is the page's; DLOC may give the body another.
    for (int32_t i = 0; i < 4; ++i) facts->Bmhd[BmhdPageWidthAt + i] = data[i];
    facts->DeepCompression = BigEndian16(data + 4);
    facts->Bmhd[BmhdXAspectAt] = data[6];
    facts->Bmhd[BmhdYAspectAt] = data[7];
    facts->HaveBmhd = 1;
  } else if (id == IdDloc) {
    if (!ReadChunkFields(file, size, data, DlocBytes, evenSize)) return PageReasonDeepChunkCut;
    facts->HaveDloc = 1;
    facts->DlocWidth = BigEndian16(data);
    facts->DlocHeight = BigEndian16(data + 2);
  } else if (id == IdDpel) {
    if (!ReadChunkFields(file, size, data, DpelHeaderBytes, evenSize)) return PageReasonDeepChunkCut;
    return TakeDeepElements(file, facts, size, BigEndian32(data), evenSize);
  } else if (id == IdTvdc) {
    if (!ReadChunkFields(file, size, data, TvdcBytes, evenSize)) return PageReasonDeepChunkCut;
    for (int32_t i = 0; i < TvdcBytes / 2; ++i) facts->Tvdc[i] = static_cast<int16_t>(BigEndian16(data + 2 * i));
    facts->HaveTvdc = 1;
  } else {
    NotePassedChunk(facts, id, size, dataAt);
  }
  return PageReasonFine;
}

// Reads the member header of a CAT at `at` through the window; `step` is the distance from
// the member before.
PageReason ReadCatEntryHeader(int32_t file, ReadWindow* window, int64_t at, int64_t step, PageFacts* facts,
                              int32_t* kind, int32_t* skipCount) {
  const uint8_t* header = nullptr;
  int32_t got = ReadWindowAt(window, file, at, GroupHeaderBytes, step, &header);
  if (got == ReadWindowSeekFailed) return PageReasonSeekFailed;
  if (got == 0) {
    *kind = CatEntryEndOfFile;
    return PageReasonFine;
  }
  int32_t where = static_cast<int32_t>(at);
  NoteProblem(facts, where, got >= 4 ? BigEndian32(header) : 0, got >= 8 ? BigEndian32(header + 4) : 0);
  if (got != GroupHeaderBytes) return PageReasonMemberCut;
  uint32_t id = BigEndian32(header), size = BigEndian32(header + 4);
  int32_t evenSize;
  if (!PassOverSize(size, &evenSize)) return PageReasonMemberSizeBad;
  // The type field is already read; a plain chunk under 4 bytes gives a negative skip that
  // still lands right behind the member.
  *skipCount = evenSize - 4;
  *kind = id != IdForm ? CatEntryNotForm : IsPageMember(id, BigEndian32(header + 8)) ? CatEntryPage : CatEntryOtherForm;
  return PageReasonFine;
}

void ClearPageChunks(PageFacts* facts) {
  facts->HaveBmhd = 0;
  memset(facts->Bmhd, 0, sizeof facts->Bmhd);
  facts->HaveCamg = 0;
  facts->Camg = 0;
  facts->CmapOffset = 0;
  facts->CmapSize = 0;
  facts->BodyOffset = 0;
  facts->BodySize = 0;
  facts->HaveDcol = 0;
  memset(facts->DcolBits, 0, sizeof facts->DcolBits);
  facts->LinePalette = LinePaletteNone;
  facts->LinePaletteOffset = 0;
  facts->LinePaletteSize = 0;
  facts->DpiOffset = 0;
  facts->DpiSize = 0;
  facts->DeepCompression = 0;
  facts->HaveDloc = 0;
  facts->DlocWidth = facts->DlocHeight = 0;
  facts->DeepElements = 0;
  facts->DeepLayoutBad = 0;
  memset(facts->DeepTypes, 0, sizeof facts->DeepTypes);
  facts->DeepRed = facts->DeepGreen = facts->DeepBlue = facts->DeepAlpha = -1;
  facts->HaveTvdc = 0;
  memset(facts->Tvdc, 0, sizeof facts->Tvdc);
}

// Scans the page whose FORM header is at `formAt` from its first chunk, the current position.
PageReason ScanPageAt(int32_t file, int32_t formAt, PageFacts* facts) {
  facts->FormAt = formAt;
  return ScanPage(file, facts);
}

// The walk over a CAT's members from offset 12: counts every page and scans the requested
// one (or, beyond the last, the last). The member headers come through a read window, so a
// CAT of many small pages costs a few large reads rather than a read and seeks a member.
// With `visit` given, every page is scanned and handed to it, and the walk goes on past a
// page that breaks a rule; `page` is not looked at.
PageReason WalkCatMembers(int32_t file, uint32_t page, uint64_t catEnd, ReadWindow* window, PageFacts* facts,
                          PageVisit visit, void* context) {
  int32_t pages = 0;
  int32_t lastPage = 0;  // right behind the header of the last page met
  int64_t at = GroupHeaderBytes;
  int64_t step = 0;
  for (;;) {
    int32_t skip = 0, kind = 0;
    PageReason reason = ReadCatEntryHeader(file, window, at, step, facts, &kind, &skip);
    if (reason != PageReasonFine) return reason;
    // The end met before the length found above is a read that gave up early; a member
    // running past the end still ends the walk there.
    if (kind == CatEntryEndOfFile) {
      if (at < facts->FileLength) {
        facts->ProblemAt = static_cast<int32_t>(at);
        return PageReasonCatEndsEarly;
      }
      break;
    }
    if (kind == CatEntryPage) {
      lastPage = static_cast<int32_t>(at) + GroupHeaderBytes;
      ++pages;
      if (visit || static_cast<uint32_t>(pages) == page) {
        facts->Form = FormTypeIlbm;
        // The scan reads from the file's position; the walk goes on from its own.
        if (KernelSeek(file, lastPage, KernelSeekStart) < 0) return PageReasonSeekFailed;
        reason = ScanPageAt(file, lastPage - GroupHeaderBytes, facts);
        if (visit) {
          facts->PageNumber = static_cast<uint32_t>(pages);
          if (!visit(context, facts, reason)) return PageReasonFine;
        } else if (reason != PageReasonFine) {
          return reason;
        }
      }
    }
    // Positions are the kernel's, 32-bit: a member reaching beyond them cannot be passed.
    int64_t next = at + GroupHeaderBytes + skip;
    if (next > 0x7FFFFFFF) return PageReasonSeekFailed;
    if (static_cast<uint64_t>(next) == catEnd) break;
    step = next - at;
    at = next;
  }
  facts->PageCount = pages;
  if (pages == 0) return PageReasonNoPages;
  if (visit || page <= static_cast<uint32_t>(pages)) return PageReasonFine;
  if (KernelSeek(file, lastPage, KernelSeekStart) < 0) return PageReasonSeekFailed;
  facts->PageNumber = static_cast<uint32_t>(pages);
  facts->Form = FormTypeIlbm;
  return ScanPageAt(file, lastPage - GroupHeaderBytes, facts);
}

PageReason WalkCat(int32_t file, uint32_t page, uint64_t catEnd, PageFacts* facts, PageVisit visit, void* context) {
  ReadWindow window;
  OpenReadWindow(&window, ReadWindowCapacityFor(facts->FileLength, GroupHeaderBytes));
  PageReason reason = WalkCatMembers(file, page, catEnd, &window, facts, visit, context);
  CloseReadWindow(&window);
  return reason;
}

// The chunks of one frame, from its first chunk header to the end of its FORM: ANHD, CMAP,
// and DLTA or BODY. Every chunk lies within the frame.
PageReason ScanFrameChunks(int32_t file, PageFacts* facts, AnimFrameFacts* frame) {
  int32_t at = frame->FormAt + GroupHeaderBytes;
  if (KernelSeek(file, at, KernelSeekStart) < 0) return PageReasonSeekFailed;
  while (frame->End - at >= ChunkHeaderBytes) {
    uint32_t id, size;
    facts->StopAt = at;
    // The frame lies within the file: a header that cannot be read is a read that failed.
    if (!ReadChunkHeader(file, at, facts, &id, &size)) return PageReasonMemberCut;
    int64_t data = static_cast<int64_t>(at) + ChunkHeaderBytes;
    if (data + size > frame->End) return PageReasonFrameOutside;
    if (id == IdAnhd) {
      uint8_t anhd[AnhdBytes] = {};
      int32_t take = size < AnhdBytes ? static_cast<int32_t>(size) : AnhdBytes;
      if (ReadFully(file, anhd, take) != take) return PageReasonMemberCut;
      frame->HaveAnhd = 1;
      frame->Operation = anhd[AnhdOperationAt];
      frame->AbsTime = BigEndian32(anhd + AnhdAbsTimeAt);
      frame->RelTime = BigEndian32(anhd + AnhdRelTimeAt);
      frame->Interleave = anhd[AnhdInterleaveAt] == 0 ? 2 : anhd[AnhdInterleaveAt];
      frame->Bits = BigEndian32(anhd + AnhdBitsAt);
    } else if (id == IdCmap || id == IdCmapLower) {
      frame->CmapOffset = static_cast<int32_t>(data);
      frame->CmapSize = static_cast<int32_t>(size + (size & 1u));
    } else if (id == IdDlta || id == IdBody || id == IdBodyLower) {
      frame->DataOffset = static_cast<int32_t>(data);
      frame->DataSize = static_cast<int32_t>(size);
    }
    // At most one byte behind the frame, where the loop ends.
    at = static_cast<int32_t>(data + size + (size & 1u));
    if (KernelSeek(file, at, KernelSeekStart) < 0) return PageReasonSeekFailed;
  }
  return PageReasonFine;
}

// The first frame: an ILBM page whose BODY lies within its own FORM, and whose planes the
// frame composer can hold and fill.
PageReason ScanFirstFrame(int32_t file, PageFacts* facts, AnimFrameFacts* frame) {
  facts->Form = FormTypeIlbm;
  if (KernelSeek(file, frame->FormAt + GroupHeaderBytes, KernelSeekStart) < 0) return PageReasonSeekFailed;
  PageReason reason = ScanPageAt(file, frame->FormAt, facts);
  if (reason != PageReasonFine) return reason;
  // The body the scan found lies in a later member: the first frame has none. The BODY
  // header is the problem noted last.
  if (facts->BodyOffset >= frame->End) return PageReasonNoBody;
  if (static_cast<int64_t>(facts->BodyOffset) + facts->BodySize > frame->End) return PageReasonFrameOutside;
  // Vertical words are decoded whole on their own; a frame is composed from rows.
  if (PageCompression(facts) == CompressionVerticalWords) return PageReasonFirstFramePacking;
  if (PageIsDirectColour(facts)) return PageReasonFirstFrameColour;
  int64_t bytes = WholePlaneBytes(facts);
  if (bytes > WholePlanesLimit) return PageReasonWholePlanesTooLarge;
  // Every plane byte of every frame comes from the first frame's BODY, which ByteRun1 makes
  // at most 64 times larger (2 bytes to a run of 128): a few bytes never ask for gigabytes.
  int64_t most = static_cast<int64_t>(facts->BodySize) * (PageCompression(facts) == CompressionNone ? 1 : 64);
  if (bytes > most) return PageReasonFirstFrameShort;
  frame->Operation = 0;
  frame->DataOffset = facts->BodyOffset;
  frame->DataSize = facts->BodySize;
  return PageReasonFine;
}

// The walk over an animation's frames: counts them, scans and judges the first as an ILBM
// page and every later one up to the requested one (beyond the last, the last), and notes
// the palette in force for it.
PageReason WalkAnim(int32_t file, uint32_t page, PageFacts* facts) {
  AnimWalk walk;
  StartAnimWalk(facts, &walk);
  int32_t cmapOffset = 0, cmapSize = 0;
  for (;;) {
    AnimFrameFacts frame;
    bool found = false;
    // Frames behind the requested one are only counted.
    bool wanted = static_cast<uint32_t>(walk.Frames) < page;
    PageReason reason = NextAnimFrame(file, &walk, wanted, facts, &frame, &found);
    if (reason != PageReasonFine) return reason;
    if (!found) break;
    if (!wanted) continue;
    if (frame.Number == 1) {
      reason = ScanFirstFrame(file, facts, &frame);
      if (reason != PageReasonFine) return reason;
      cmapOffset = facts->CmapOffset;
      cmapSize = facts->CmapSize;
    } else {
      facts->ProblemAt = frame.FormAt;
      if (frame.DataOffset == 0) return PageReasonFrameNoData;
      if (frame.CmapOffset != 0) {
        cmapOffset = frame.CmapOffset;
        cmapSize = frame.CmapSize;
      }
    }
    facts->Frame = frame;
  }
  facts->PageCount = walk.Frames;
  if (walk.Frames == 0) return PageReasonNoFrames;
  if (page > static_cast<uint32_t>(walk.Frames)) facts->PageNumber = static_cast<uint32_t>(walk.Frames);
  facts->CmapOffset = cmapOffset;
  facts->CmapSize = cmapSize;
  facts->Form = FormTypeAnim;
  return PageReasonFine;
}

}  // namespace

void StartAnimWalk(const PageFacts* facts, AnimWalk* walk) {
  walk->Next = GroupHeaderBytes;
  walk->End = facts->FileLength;  // the outer group fills the file
  walk->Frames = 0;
}

PageReason NextAnimFrame(int32_t file, AnimWalk* walk, bool scan, PageFacts* facts, AnimFrameFacts* frame,
                         bool* found) {
  *found = false;
  // Every member is at least a chunk header long: the walk moves forward at every step.
  while (walk->Next < walk->End) {
    int32_t at = walk->Next;
    uint8_t header[GroupHeaderBytes] = {};
    int32_t want = walk->End - at >= GroupHeaderBytes ? GroupHeaderBytes : ChunkHeaderBytes;
    if (KernelSeek(file, at, KernelSeekStart) < 0) return PageReasonSeekFailed;
    int32_t got = ReadFully(file, header, want);
    NoteProblem(facts, at, got >= 4 ? BigEndian32(header) : 0, got >= 8 ? BigEndian32(header + 4) : 0);
    if (got != want) return PageReasonMemberCut;
    uint32_t id = BigEndian32(header), size = BigEndian32(header + 4);
    int32_t evenSize;
    if (!PassOverSize(size, &evenSize)) return PageReasonMemberSizeBad;
    int64_t end = static_cast<int64_t>(at) + ChunkHeaderBytes + evenSize;
    // The last member may leave out the pad byte of an odd size.
    if (end > walk->End + static_cast<int64_t>(size & 1u)) return PageReasonFrameOutside;
    walk->Next = end > walk->End ? walk->End : static_cast<int32_t>(end);
    if (want != GroupHeaderBytes || !IsPageMember(id, BigEndian32(header + 8))) continue;
    memset(frame, 0, sizeof *frame);
    frame->Number = ++walk->Frames;
    frame->FormAt = at;
    frame->End = walk->Next;
    frame->Interleave = 2;
    *found = true;
    return scan ? ScanFrameChunks(file, facts, frame) : PageReasonFine;
  }
  return PageReasonFine;
}

bool PlanesComeWholeFor(const PageFacts* facts) {
  if (facts->Form == FormTypeAcbm || facts->Form == FormTypeAnim) return true;
  return facts->Form == FormTypeIlbm && PageCompression(facts) == CompressionVerticalWords;
}

int64_t WholePlaneBytes(const PageFacts* facts) {
  return static_cast<int64_t>(PlaneRowBytesFor(PageWidth(facts))) * PageHeight(facts) * PagePlanes(facts);
}

bool DirectColourFits(const uint8_t bits[3], int32_t planes) {
  for (int32_t c = 0; c < 3; ++c) {
    if (bits[c] < 1 || bits[c] > 8) return false;
  }
  return bits[0] + bits[1] + bits[2] == planes;
}

// A page delivered as 24-bit rows must have an image size that fits its 32-bit field: at the
// side limit, 64000 rows of 192000 bytes do not.
bool TrueColourSizeFits(const PageFacts* facts) {
  return PaddedRowBytes(PageWidth(facts), 24) * PageHeight(facts) <= 0xFFFFFFFFu;
}

PageReason CheckPageRules(const PageFacts* facts) {
  if (PageWidth(facts) > ReaderSideLimit || PageHeight(facts) > ReaderSideLimit) return PageReasonSideTooLarge;
  // RGB8 and RGBN: runs over the whole page, no planes and no palette.
  if (facts->Form == FormTypeRgb8 || facts->Form == FormTypeRgbn) {
    if (PageCompression(facts) != CompressionColourRuns) return PageReasonColourRunsCompression;
    return TrueColourSizeFits(facts) ? PageReasonFine : PageReasonBitmapTooLarge;
  }
  // DEEP: the elements of a pixel, one byte each, to 24-bit rows.
  if (facts->Form == FormTypeDeep) {
    if (facts->DeepLayoutBad) return PageReasonDeepElements;  // a DPEL of no element among them
    if (facts->DeepElements == 0) return PageReasonDeepNoElements;
    uint16_t compression = facts->DeepCompression;
    if (compression != DeepCompressionNone && compression != DeepCompressionRunLength &&
        compression != DeepCompressionTvdc)
      return PageReasonDeepCompression;
    if (compression == DeepCompressionTvdc && !facts->HaveTvdc) return PageReasonDeepNoTvdc;
    return TrueColourSizeFits(facts) ? PageReasonFine : PageReasonBitmapTooLarge;
  }
  int32_t planes = PagePlanes(facts);
  bool ham = PageIsHam(facts);
  if (PageIsDirectColour(facts)) {
    // The fields must fill the planes; a HAM page has no fields.
    if (!DirectColourFits(facts->DcolBits, planes) || ham) return PageReasonDcolFields;
    if (!TrueColourSizeFits(facts)) return PageReasonBitmapTooLarge;
    if (facts->Form == FormTypeAcbm && PageCompression(facts) != CompressionNone) return PageReasonAcbmPacked;
    if (PlanesComeWholeFor(facts) && WholePlaneBytes(facts) > WholePlanesLimit) return PageReasonWholePlanesTooLarge;
    return PageReasonFine;
  }
  if (planes == 16) return PageReasonSixteenPlanes;
  // A CMAP on a page of more than 8 planes is ignored (the palette loader makes no palette).
  // HAM lives in the control bits of 6 or 8 planes; without any plane its rows would come
  // from no data at all, and a few bytes could ask for gigabytes of pixels.
  if ((planes > 8 || planes == 0) && ham) return PageReasonHamPlanes;
  // Line palettes make 24-bit rows of a palette page.
  bool wide = ham || PageHasLinePalettes(facts);
  uint64_t imageSize = PaddedRowBytes(PageWidth(facts), wide ? 24u : static_cast<uint32_t>(planes)) * PageHeight(facts);
  if (imageSize > 0xFFFFFFFFu) return PageReasonBitmapTooLarge;
  if (facts->Form == FormTypePbm) {
    if (planes == 0) return PageReasonPbmNoPlanes;
    if (planes > 8) return PageReasonPbmDeep;
  }
  // An ABIT is unpacked by definition.
  if (facts->Form == FormTypeAcbm && PageCompression(facts) != CompressionNone) return PageReasonAcbmPacked;
  if (PlanesComeWholeFor(facts) && WholePlaneBytes(facts) > WholePlanesLimit) return PageReasonWholePlanesTooLarge;
  return PageReasonFine;
}

PageReason ScanPage(int32_t file, PageFacts* facts) {
  ClearPageChunks(facts);
  int32_t at = facts->FormAt + GroupHeaderBytes;  // kept by arithmetic: no position is asked for
  // Every chunk from the FORM's first on, up to the body: BMHD, CMAP, CAMG and DCOL may come
  // in any order, and the last of each before the body counts.
  uint32_t id, size;
  int32_t evenSize;
  for (;;) {
    facts->StopAt = at;
    if (!ReadChunkHeader(file, at, facts, &id, &size)) {
      if (!facts->HaveBmhd) return PageReasonNoBmhd;
      bool tooLarge = PageWidth(facts) > ReaderSideLimit || PageHeight(facts) > ReaderSideLimit;
      return tooLarge ? PageReasonSideTooLarge : PageReasonNoBody;
    }
    bool deep = facts->Form == FormTypeDeep;
    if (id == IdBmhd && !deep) {
      // BMHD holds exactly 20 data bytes whatever its size field says.
      if (ReadFully(file, facts->Bmhd, BmhdBytes) != BmhdBytes) return PageReasonBmhdCut;
      facts->HaveBmhd = 1;
      at += ChunkHeaderBytes + BmhdBytes;
      continue;
    }
    if ((id == IdCamg || id == IdCamgLower) && !deep) {
      // Exactly 4 data bytes; a short read is noticed at the next header.
      uint8_t mode[CamgBytes] = {0, 0, 0, 0};
      ReadFully(file, mode, CamgBytes);
      facts->HaveCamg = 1;
      facts->Camg = BigEndian32(mode);
      at += ChunkHeaderBytes + CamgBytes;
      continue;
    }
    if (!PassOverSize(size, &evenSize)) return PageReasonChunkSizeBad;
    ChunkStep step;
    int32_t passed = evenSize;
    PageReason reason = deep ? TakeDeepChunk(file, facts, id, size, &evenSize, at + ChunkHeaderBytes, &step)
                             : TakePageChunk(file, facts, id, size, &evenSize, at + ChunkHeaderBytes, &step);
    if (reason != PageReasonFine) return reason;
    // A seek that fails leaves the position where it was: chunk data would be read as headers.
    if (KernelSeek(file, evenSize, KernelSeekCurrent) < 0) return PageReasonSeekFailed;
    at += ChunkHeaderBytes + passed;
    if (step == ChunkBody) break;
  }
  return CheckPageRules(facts);
}

namespace {

// FindPage and ScanEveryPage: the outer group, then the lone page or the CAT's walk.
PageReason WalkFile(int32_t file, uint32_t page, PageFacts* facts, PageVisit visit, void* context) {
  memset(facts, 0, sizeof *facts);
  if (page == 0) page = 1;
  facts->PageNumber = page;
  uint8_t header[GroupHeaderBytes];
  if (KernelSeek(file, 0, KernelSeekStart) < 0) return PageReasonSeekFailed;
  if (ReadFully(file, header, GroupHeaderBytes) != GroupHeaderBytes) return PageReasonFileUnreadable;
  uint32_t id = BigEndian32(header);
  uint32_t outerSize = BigEndian32(header + 4);
  int32_t length = KernelSeek(file, 0, KernelSeekEnd);
  facts->FileLength = length;
  NoteProblem(facts, 0, id, outerSize);
  // The outer group fills the file exactly; its size is compared as it stands.
  if (length < GroupHeaderBytes || outerSize != static_cast<uint32_t>(length) - 8) return PageReasonOuterSizeWrong;
  uint64_t catEnd = 8 + static_cast<uint64_t>(outerSize) + (outerSize & 1u);
  if (KernelSeek(file, GroupHeaderBytes, KernelSeekStart) < 0) return PageReasonSeekFailed;

  if (id == IdForm) {
    uint32_t type = BigEndian32(header + 8);
    if (type == IdAnim) {
      facts->IsAnim = 1;
      // A listing finds each frame on its own: a frame is judged with the operations of
      // the frames before it, which the module's frame composer knows.
      return visit ? PageReasonFine : WalkAnim(file, page, facts);
    }
    int32_t form = PageFormOf(type);
    if (form < 0) {
      facts->ProblemId = type;
      return PageReasonFormTypeUnknown;
    }
    facts->Form = form;
    facts->PageCount = 1;
    facts->PageNumber = 1;
    PageReason reason = ScanPageAt(file, 0, facts);
    if (!visit) return reason;
    visit(context, facts, reason);
    return PageReasonFine;
  }
  if (id == IdList) return PageReasonList;
  if (id != IdCat) return PageReasonNotIff;
  facts->IsCat = 1;
  return WalkCat(file, page, catEnd, facts, visit, context);
}

}  // namespace

PageReason FindPage(int32_t file, uint32_t page, PageFacts* facts) {
  return WalkFile(file, page, facts, nullptr, nullptr);
}

PageReason ScanEveryPage(int32_t file, PageVisit visit, void* context, PageFacts* facts) {
  return WalkFile(file, 1, facts, visit, context);
}
