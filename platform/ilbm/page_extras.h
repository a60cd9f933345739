// What the ilbm command learns of a page's headers beside fltInfo, through the walk the
// module itself uses (Common/page_rules): the BMHD fields the module's description leaves
// out (masking, transparent colour, aspect, page size, the stored compression), the CAMG
// mode, a DPI chunk, the FORM type, and where the body lies; and, when the module cannot
// read the page, which of its rules the file breaks. A frame of an animation (FORM ANIM) is
// a page whose headers are the first frame's, with the frame's own facts beside them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "Common/iff_format.h"
#include "Common/page_rules.h"

enum class PageForm { Ilbm, Pbm, Acbm, Rgb8, Rgbn, Deep, Anim };

struct PageExtras {
  PageFacts facts{};                  // as the walk left them
  PageReason reason = PageReasonFine; // the first rule the file breaks, if any
  bool haveBmhd = false;  // the walk reached the page and read its BMHD
  bool multiPage = false; // the file is a CAT of pages
  bool animation = false; // the file is a FORM ANIM: its frames are its pages
  AnimFrameFacts failedFrame{};  // the frame a frame reason (PageReasonFrameOperation...) names
  PageForm form = PageForm::Ilbm;
  uint16_t width = 0, height = 0;
  int planes = 0;
  int masking = MaskingNone;
  int compression = 0;  // the BMHD byte as stored
  uint16_t transparent = 0;
  uint8_t xAspect = 0, yAspect = 0;
  int16_t pageWidth = 0, pageHeight = 0;
  bool haveCamg = false;
  uint32_t camg = 0;
  bool haveDpi = false;
  uint16_t dpiX = 0, dpiY = 0;
  bool haveCmap = false;
  bool directColour = false;  // a DCOL chunk names the fields in the planes
  uint8_t dcol[3] = {0, 0, 0};
  std::string deepElements;  // DEEP: the elements of a pixel in order, R, G, B, A or x (another)
  int32_t linePalette = LinePaletteNone;  // PCHG, SHAM or CTBL: registers that change from row to row
  int64_t bodyOffset = -1;  // first byte of the BODY (ABIT) data; -1: none found
  uint32_t bodySize = 0;
  int64_t fileLength = 0;
  // When the walk read a header that is no chunk's (an identifier of unprintable bytes)
  // right behind a chunk whose size it trusted: that chunk overran, and where inside the
  // bytes it claims the next real chunk header lies (-1: none found).
  bool overran = false;
  int64_t realNextAt = -1;
  uint32_t realNextId = 0;
};

// Walks the file at `path` to page `page` (1 = first; past the last: the last, as the
// module does). False only when the file cannot be opened.
bool ReadPageExtras(const std::string& path, uint32_t page, PageExtras* extras);

// Every page of the file at `path` in one walk (ScanEveryPage), in order, each as
// ReadPageExtras gives it; *reason is the walk's own (a member it cannot pass). False only
// when the file cannot be opened.
bool ReadEveryPageExtras(const std::string& path, std::vector<PageExtras>* pages, PageReason* reason);

const char* FormName(PageForm form);
// Whether four bytes can be a chunk identifier: printable, not starting with a space.
bool IsChunkIdentifier(uint32_t id);
// The chunk of a page's line palettes ("PCHG", "SHAM", "CTBL"); null for a page without.
const char* LinePaletteName(const PageExtras& extras);
// HAM, extra half-brite and interlace as the module reads them: bits of the CAMG's low word.
bool IsHam(const PageExtras& extras);
bool IsHalfBrite(const PageExtras& extras);
bool IsInterlaced(const PageExtras& extras);
