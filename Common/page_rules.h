// Finding one page of an IFF file and judging it: the walk over the outer group and a CAT's
// members, the scan of the page's chunks, and the rules a page must keep to be read. The
// module's header reader and the ilbm command's descriptions both use it, so a file is
// judged the same way by both. Every check gives a PageReason; the module turns it into its
// result code (filter/header_reader.cpp), the command into words (platform/ilbm/refusals.cpp).
//
// The walk reads only headers (12 bytes a member, 8 a chunk) and the few data bytes that
// decide the page (the 20 of BMHD, the 4 of CAMG), and passes over everything else: a page
// of any size is found and judged in a few small reads. A CAT's member headers come through
// a read window (Common/buffered_io.h), so a CAT of thousands of small pages is walked in a
// few large reads; after a long member only the next header is read. Chunk data that others
// need is recorded as a place (offset and size), not read.
//
// Adding to it:
// - A chunk the page needs: a field in PageFacts and a case in TakePageChunk
//   (page_rules.cpp). Record where its data lies rather than read it, unless a few bytes
//   decide what the page is. The reader of the chunk's data (palette loader, row decoder,
//   the command) seeks there itself.
// - A FORM type that holds a page: a PageForm value, its identifier in PageFormOf, the
//   chunk that holds its pixels in IsPageBodyChunk, and its own rules in CheckPageRules.
// - A rule: a PageReason of its own, placed in CheckPageRules where the reader checks it
//   (the order decides which reason a page breaking two rules gets), its result code in
//   the module's PageReasonResult and its words in the command's PageReasonText.
// - Pages that are not FORM members of a CAT: the walk in FindPage decides what is a page
//   (IsPageMember) and how pages are counted. The frames of a FORM ANIM are such pages:
//   NextAnimFrame walks them, for FindPage and for the module's frame composer alike.
#pragma once

#include <stdint.h>

#include "iff_format.h"

// FORM types that make a page: ILBM (interleaved planes), PBM (one byte per pixel), ACBM
// (contiguous planes), RGB8 and RGBN (runs of true colour), DEEP (chunky pixels of named
// elements). Only FORM ILBM members are pages of a CAT. The pages of a FORM ANIM are its
// FORM ILBM members, its frames: the first one is scanned and judged as an ILBM page, and
// the facts then say FormTypeAnim, as every frame is composed from the first frame's planes
// and the deltas of the frames up to it.
enum : int32_t {
  FormTypeIlbm = 0,
  FormTypePbm = 1,
  FormTypeAcbm = 2,
  FormTypeRgb8 = 3,
  FormTypeRgbn = 4,
  FormTypeDeep = 5,
  FormTypeAnim = 6,
};

// The most bytes of planes a page decoded whole (VDAT, ACBM) may ask for: 256 MiB, far
// beyond any paint program's page. A page that needs more is too large.
enum : int64_t { WholePlanesLimit = int64_t{256} << 20 };

// Why a file or a page cannot be read, in the order the walk meets them; PageReasonFine
// when it can.
enum PageReason : int32_t {
  PageReasonFine = 0,
  // The outer group.
  PageReasonSeekFailed,         // a seek the walk relies on failed
  PageReasonFileUnreadable,     // the first 12 bytes cannot be read
  PageReasonOuterSizeWrong,     // the outer group does not fill the file exactly
  PageReasonFormTypeUnknown,    // a lone FORM of a type that holds no page
  PageReasonList,               // the outer group is a LIST
  PageReasonNotIff,             // the outer group is none of FORM, CAT, LIST
  // The members of a CAT (ProblemAt names the member).
  PageReasonMemberCut,          // a member header is cut short, or its read failed
  PageReasonMemberSizeBad,      // a member size no file can have (2 GiB or more)
  PageReasonCatEndsEarly,       // the file ended before its length
  PageReasonNoPages,            // a CAT without any FORM ILBM member
  // The chunks of the page (ProblemAt, ProblemId and ProblemSize name the chunk).
  PageReasonNoBmhd,             // the file ends before a BMHD
  PageReasonBmhdCut,            // the 20 BMHD bytes cannot be read
  PageReasonChunkSizeBad,       // a chunk size no file can have (2 GiB or more)
  PageReasonNoBody,             // the file ends before the page's body
  PageReasonDcolCut,            // a DCOL chunk of fewer than 4 bytes
  PageReasonDeepChunkCut,       // a DGBL, DLOC, DPEL or TVDC chunk shorter than its fields
  // The page's rules, in the order they are checked.
  PageReasonSideTooLarge,       // width or height beyond ReaderSideLimit
  PageReasonColourRunsCompression,  // an RGB8 or RGBN page whose compression is not 4
  PageReasonDeepNoElements,     // a DEEP page without a DPEL before its DBOD
  PageReasonDeepElements,       // DEEP elements the reader does not take (DeepElementLimit...)
  PageReasonDeepCompression,    // a DEEP compression other than none, run length and TVDC
  PageReasonDeepNoTvdc,         // TVDC compression without a TVDC table before the DBOD
  PageReasonDcolFields,         // DCOL fields that do not fill the planes, or on a HAM page
  PageReasonSixteenPlanes,
  PageReasonHamPlanes,          // HAM on a page of no plane or more than 8
  PageReasonBitmapTooLarge,     // the padded bitmap exceeds 4 GiB
  PageReasonPbmNoPlanes,
  PageReasonPbmDeep,            // a PBM page of more than 8 planes
  PageReasonAcbmPacked,         // an ACBM whose compression byte is not 0
  PageReasonWholePlanesTooLarge,  // planes decoded whole beyond WholePlanesLimit
  // The frames of an animation (ProblemAt names the frame's FORM or the chunk).
  PageReasonNoFrames,           // a FORM ANIM without any FORM ILBM member
  PageReasonFrameOutside,       // a member or chunk that runs past the group holding it
  PageReasonFrameNoData,        // a frame after the first without a DLTA (or BODY)
  PageReasonFirstFramePacking,  // a first frame of vertical words (compression 2)
  PageReasonFirstFrameColour,   // a first frame of direct colour (DCOL)
  PageReasonFirstFrameShort,    // planes no BODY of the first frame's size can fill
  // The frames' operations, judged by the module's frame composer (AnimFramesReason).
  PageReasonFrameOperation,     // an operation the module does not decode
  PageReasonFrameInterleave,    // a delta more than two frames back
  PageReasonFrameDeepDelta,     // a delta on a page of more than 8 planes
};

// One frame of an animation as its chunks say: the ANHD (how the frame is made from an
// earlier one, and when it is shown), a CMAP of its own, and its data. The first frame's
// data is its BODY and its operation 0, whatever an ANHD there says.
struct AnimFrameFacts {
  int32_t Number;       // from 1
  int32_t FormAt;       // the frame's FORM header
  int32_t End;          // behind the frame's FORM
  int32_t HaveAnhd;
  int32_t Operation;    // ANHD operation: 0 a whole BODY; 0 without an ANHD
  uint32_t Bits;        // ANHD option bits of the delta
  int32_t Interleave;   // frames back the delta applies to: 0 in the ANHD becomes 2
  uint32_t AbsTime;     // ANHD abstime, 1/60 s
  uint32_t RelTime;     // ANHD reltime, 1/60 s: how long the frame before is shown
  int32_t CmapOffset;   // data of the frame's own CMAP; 0: none
  int32_t CmapSize;     // raised to even
  int32_t DataOffset;   // data of the DLTA (or BODY); 0: none
  int32_t DataSize;     // as its size field says
};

// A walk over the frames of a FORM ANIM, from its first member on.
struct AnimWalk {
  int32_t Next;    // the next member header
  int32_t End;     // behind the ANIM
  int32_t Frames;  // frames met so far
};

// Colour registers that change from line to line: the chunk that says how.
enum : int32_t { LinePaletteNone = 0, LinePalettePchg = 1, LinePaletteSham = 2, LinePaletteCtbl = 3 };

// What the walk learnt of the file and of one page. Offsets are file positions; 0 means
// "not seen" for the chunk places (no chunk data starts at offset 0).
struct PageFacts {
  // The file.
  int32_t FileLength;
  int32_t IsCat;           // the outer group is a CAT
  int32_t IsAnim;          // the outer group is a FORM ANIM: its frames are the pages
  uint32_t PageNumber;     // the page described, from 1
  int32_t PageCount;       // pages of the file (known once the walk is over)
  // The page.
  int32_t Form;            // FormTypeIlbm ... FormTypeAnim
  int32_t FormAt;          // the page's FORM header
  int32_t HaveBmhd;
  uint8_t Bmhd[BmhdBytes]; // the last BMHD before the body, big-endian, as read
  int32_t HaveCamg;
  uint32_t Camg;           // the last CAMG before the body
  int32_t CmapOffset;      // data of the last CMAP before the body; 0: none. For a frame of
                           // an animation, the palette in force: the last CMAP of the
                           // frames up to it
  int32_t CmapSize;        // raised to even
  int32_t BodyOffset;      // data of the body chunk (BODY, ABIT for ACBM); 0: none
  int32_t BodySize;        // as its size field says
  int32_t HaveDcol;        // direct colour: the fields of red, green and blue in the planes
  uint8_t DcolBits[3];     // their widths in bits
  int32_t LinePalette;        // LinePalettePchg, Sham or Ctbl: the last of them before the body
  int32_t LinePaletteOffset;  // its data
  int32_t LinePaletteSize;    // its data bytes the file holds (its size field, cut at the file's end)
  int32_t DpiOffset;       // data of a DPI chunk; 0: none (its bytes are not read)
  int32_t DpiSize;
  // FORM DEEP. Its DGBL, DLOC and DPEL fill the BMHD fields above as a BMHD would hold
  // them (width and height of the body, 8 planes an element, the compression clipped to
  // a byte, the aspect), so that every reader of the facts finds the page's size there.
  uint16_t DeepCompression;  // the DGBL compression word
  int32_t HaveDloc;
  uint16_t DlocWidth, DlocHeight;
  int32_t DeepElements;      // elements of a pixel, one byte each; 0: no DPEL seen (or one of none)
  int32_t DeepLayoutBad;     // the DPEL names a layout the reader does not take
  uint8_t DeepTypes[DeepElementLimit];  // the element types in pixel order (clipped to 255)
  int8_t DeepRed, DeepGreen, DeepBlue, DeepAlpha;  // the element of each; -1: none
  int32_t HaveTvdc;
  int16_t Tvdc[TvdcBytes / 2];
  AnimFrameFacts Frame;    // an animation's frame described (PageNumber)
  // Where the walk stopped on a problem: the last member or chunk header it read, and the
  // header it could not read.
  int32_t ProblemAt;
  uint32_t ProblemId;
  uint32_t ProblemSize;
  int32_t StopAt;
  // The header read before the last one: a chunk that claims more bytes than it holds makes
  // the walk read its neighbour's data as the next header.
  int32_t PreviousAt;
  uint32_t PreviousId;
  uint32_t PreviousSize;
};

// BMHD fields of the facts.
inline uint16_t PageWidth(const PageFacts* f) { return BigEndian16(f->Bmhd + BmhdWidthAt); }
inline uint16_t PageHeight(const PageFacts* f) { return BigEndian16(f->Bmhd + BmhdHeightAt); }
inline int32_t PagePlanes(const PageFacts* f) { return f->Bmhd[BmhdPlanesAt]; }
inline int32_t PageMasking(const PageFacts* f) { return f->Bmhd[BmhdMaskingAt]; }
inline int32_t PageCompression(const PageFacts* f) { return f->Bmhd[BmhdCompressionAt]; }
inline bool PageIsHam(const PageFacts* f) { return f->HaveCamg && (f->Camg & CamgHam) != 0; }
inline bool PageIsExtraHalfBrite(const PageFacts* f) {
  return f->HaveCamg && (f->Camg & CamgExtraHalfBrite) != 0;
}

// Bytes of one plane row: 2 for every 16 pixels or part of 16.
inline int32_t PlaneRowBytesFor(uint32_t width) {
  return static_cast<int32_t>(((width + 15) / 8) & ~1u);
}

// Bytes of a bitmap row of width × bits, padded to 32 bits; 64-bit so callers can test the fit.
inline uint64_t PaddedRowBytes(uint64_t width, uint64_t bitsPerPixel) {
  return ((width * bitsPerPixel + 31) / 8) & ~uint64_t{3};
}

// Whether the field widths a DCOL chunk names (red, green, blue) fill a page of `planes`
// planes exactly, each 1 to 8 bits wide.
bool DirectColourFits(const uint8_t bits[3], int32_t planes);
// A page whose colours are fields of its planes (DCOL); a PBM's bytes are indexes whatever
// DCOL says.
inline bool PageIsDirectColour(const PageFacts* f) {
  return f->HaveDcol && f->Form != FormTypePbm && f->Form != FormTypeDeep;
}

// A palette page (1 to 8 planes, HAM included) whose registers change from line to line;
// on deeper and true-colour pages a line palette means nothing, as a CMAP does.
inline bool PageHasLinePalettes(const PageFacts* f) {
  return f->LinePalette != LinePaletteNone && PagePlanes(f) >= 1 && PagePlanes(f) <= 8 && !PageIsDirectColour(f) &&
         (f->Form == FormTypeIlbm || f->Form == FormTypePbm || f->Form == FormTypeAcbm);
}

// A page whose planes are decoded whole before its first row: an ACBM, or vertical words.
bool PlanesComeWholeFor(const PageFacts* facts);
// The bytes of the planes such a page decodes (the image planes, not the mask).
int64_t WholePlaneBytes(const PageFacts* facts);

// Finds page `page` (0 and 1 both the first; beyond the last, the last) of the file open
// as kernel handle `file` and judges it; fills `facts` (cleared first) as far as the walk
// got. The page count is the whole file's on success only.
PageReason FindPage(int32_t file, uint32_t page, PageFacts* facts);

// Every page of the file in one walk, in file order, for a program that lists them all (a
// host listing every page through fltInfo walks the file once a page). Each page is scanned
// and judged as FindPage judges it and handed to `visit` with its facts (PageNumber set, the
// page count not yet known) and its reason; the walk goes on past a page that breaks a rule,
// and ends where `visit` returns false. A file or member that the walk cannot pass ends it
// with that reason, after the pages before it were visited. On PageReasonFine, facts hold
// the page count (when the walk was not ended early) and the last page visited. The frames
// of an animation are not visited: the walk ends at once, IsAnim set and no page visited,
// and each frame is found with FindPage.
typedef bool (*PageVisit)(void* context, const PageFacts* facts, PageReason reason);
PageReason ScanEveryPage(int32_t file, PageVisit visit, void* context, PageFacts* facts);

// The scan of one page's chunks from the file's current position (the first chunk header
// of a FORM whose Form is set in facts), then its rules. Clears the page's chunk facts.
PageReason ScanPage(int32_t file, PageFacts* facts);

// The rules of a page whose chunks were scanned, in the reader's order.
PageReason CheckPageRules(const PageFacts* facts);

// Starts a walk over the frames of the FORM ANIM that fills the file (FindPage said IsAnim).
void StartAnimWalk(const PageFacts* facts, AnimWalk* walk);
// The next frame of the walk: scans its chunks into `frame` (with `scan` false, only finds
// it); *found false behind the last. The walk's problems are noted in `facts` as FindPage
// notes them. Frame 1's chunks are found as any frame's; its BODY and rules are FindPage's.
PageReason NextAnimFrame(int32_t file, AnimWalk* walk, bool scan, PageFacts* facts, AnimFrameFacts* frame,
                         bool* found);
