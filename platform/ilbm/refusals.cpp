#include "refusals.h"

#include "animation.h"
#include "host/results.h"
#include "messages.h"
#include "page_extras.h"

namespace {

bool IsRefusal(int32_t result) {
  return result == ResultBadFile || result == ResultNotSupported || result == ResultReadFailed ||
         result == ResultEndOfData || result == ResultRunPastInput || result == ResultImageTooLarge ||
         result == ResultNoPages;
}

std::string Planes(int planes) { return std::to_string(planes) + (planes == 1 ? " plane" : " planes"); }

// An identifier as text, printable or not.
std::string IdText(uint32_t id) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(id >> shift & 0xFF);
    out += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return out;
}

// The group identifier shown to a person: "PBM " reads as "PBM".
std::string GroupText(uint32_t id) {
  std::string text = IdText(id);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

uint64_t Even(uint32_t size) { return uint64_t(size) + (size & 1u); }

// Reasons that lie in the outer group or the walk over a CAT's members, not in a page.
bool IsContainerReason(PageReason reason) {
  return reason >= PageReasonFileUnreadable && reason <= PageReasonNoPages;
}

std::string OuterSizeText(const PageExtras& e) {
  const PageFacts& f = e.facts;
  const uint32_t id = f.ProblemId;
  if (e.fileLength < GroupHeaderBytes) return "too short for an IFF file (" + std::to_string(e.fileLength) + " bytes)";
  if (id != IdForm && id != IdCat && id != IdList) return "not an IFF file";
  const uint64_t size = f.ProblemSize;
  const uint64_t length = uint64_t(e.fileLength);
  return size + 8 > length ? "the file is cut short: its " + GroupText(id) + " says " + std::to_string(size + 8) +
                                 " bytes, the file holds " + std::to_string(length)
                           : "the file has " + std::to_string(length - 8 - size) + " bytes behind its " +
                                 GroupText(id) + " group";
}

// A chunk that claims more bytes than it holds: the walk read the bytes behind its claim as
// a header that is no chunk's. Names the chunk, where it is, and what follows it in truth.
std::string OverrunText(const PageExtras& e) {
  const PageFacts& f = e.facts;
  std::string text = "the " + IdText(f.PreviousId) + " chunk at offset " + std::to_string(f.PreviousAt) + " claims " +
                     std::to_string(f.PreviousSize) + " bytes";
  if (e.realNextAt >= 0)
    text += " and holds " + std::to_string(e.realNextAt - f.PreviousAt - ChunkHeaderBytes) + " (a " +
            IdText(e.realNextId) + " chunk starts at offset " + std::to_string(e.realNextAt) + ")";
  return text + ": behind the bytes it claims, at offset " + std::to_string(f.ProblemAt) + ", lies no chunk (\"" +
         IdText(f.ProblemId) + "\", size " + std::to_string(f.ProblemSize) + ")";
}

// The walk stopped at a header it could not read: the chunk before it may claim more bytes
// than the file holds, or the file ends there or inside the header.
std::string EndOfChunksText(const PageExtras& e, const std::string& missing) {
  const PageFacts& f = e.facts;
  const bool chunkMet = f.ProblemAt >= f.FormAt + GroupHeaderBytes && f.ProblemAt < f.StopAt;
  if (chunkMet && e.overran) return OverrunText(e);
  if (chunkMet && f.ProblemAt + ChunkHeaderBytes + int64_t(Even(f.ProblemSize)) > e.fileLength)
    return "the " + IdText(f.ProblemId) + " chunk's size (" + std::to_string(f.ProblemSize) +
           ") runs past the end of the file (the chunk at offset " + std::to_string(f.ProblemAt) + ")";
  if (f.StopAt < e.fileLength && missing == "BMHD") return "the file ends inside a chunk header";
  return "no " + missing + " chunk";
}

std::string MemberText(const PageFacts& f) {
  return "the CAT member at offset " + std::to_string(f.ProblemAt) + " (\"" + IdText(f.ProblemId) + "\")";
}

std::string FrameText(const AnimFrameFacts& frame) { return "frame " + std::to_string(frame.Number); }

// The words for a rule the walk found broken, in the order the module checks them.
std::string PageReasonText(const PageExtras& e) {
  const PageFacts& f = e.facts;
  switch (e.reason) {
    case PageReasonFine:
    case PageReasonSeekFailed: return "";
    case PageReasonFileUnreadable:
    case PageReasonOuterSizeWrong: return OuterSizeText(e);
    case PageReasonFormTypeUnknown: return "FORM " + GroupText(f.ProblemId) + " is not supported";
    case PageReasonList: return "LIST files are not supported";
    case PageReasonNotIff: return "not an IFF file";
    case PageReasonMemberCut:
      return "the CAT member at offset " + std::to_string(f.ProblemAt) + " is cut short: the file ends inside its header";
    case PageReasonMemberSizeBad:
      return MemberText(f) + " has a size (" + std::to_string(f.ProblemSize) + ") that no file can have";
    case PageReasonCatEndsEarly:
      return "the file ends early: the walk over its members stopped at offset " + std::to_string(f.ProblemAt);
    case PageReasonNoPages: return "the multi-page file holds no FORM ILBM page";
    case PageReasonNoBmhd: return EndOfChunksText(e, e.form == PageForm::Deep ? "DGBL" : "BMHD");
    case PageReasonBmhdCut: return "the BMHD chunk is cut short";
    case PageReasonChunkSizeBad:
      if (e.overran) return OverrunText(e);
      return "the " + IdText(f.ProblemId) + " chunk's size (" + std::to_string(f.ProblemSize) +
             ") is not a size a file can have";
    case PageReasonNoBody:
      return EndOfChunksText(e, e.form == PageForm::Acbm ? "ABIT" : e.form == PageForm::Deep ? "DBOD" : "BODY");
    case PageReasonSideTooLarge:
    case PageReasonBitmapTooLarge:
      return "image too large (" + std::to_string(e.width) + " x " + std::to_string(e.height) + ")";
    case PageReasonSixteenPlanes: return "pages of 16 planes are not supported";
    case PageReasonDcolCut: return "the DCOL chunk is cut short";
    case PageReasonDeepChunkCut: return "the " + IdText(f.ProblemId) + " chunk is cut short";
    case PageReasonDeepNoElements: return "no DPEL chunk before the DBOD";
    case PageReasonDeepElements:
      return "DEEP pixels other than 8-bit red, green and blue (at most one alpha, 16 elements) are not supported";
    case PageReasonDeepCompression:
      return "DEEP compression " + std::to_string(f.DeepCompression) + " is not supported";
    case PageReasonDeepNoTvdc: return "TVDC compression without a TVDC chunk before the DBOD";
    case PageReasonColourRunsCompression:
      return "compression " + std::to_string(e.compression) + " on a true-colour run page is not supported";
    case PageReasonDcolFields: return "the DCOL fields do not fill the page's " + Planes(e.planes);
    case PageReasonHamPlanes: return "a HAM page of " + Planes(e.planes);
    case PageReasonPbmNoPlanes: return "a PBM page of 0 planes";
    case PageReasonPbmDeep: return "PBM pages of more than 8 planes are not supported";
    case PageReasonAcbmPacked:
      return "a packed ACBM page (compression " + std::to_string(e.compression) + ") is not supported";
    case PageReasonWholePlanesTooLarge:
      return "image too large (" + std::to_string(e.width) + " x " + std::to_string(e.height) + ", " +
             Planes(e.planes) + " decoded whole: " + std::to_string(WholePlaneBytes(&f)) + " bytes, beyond the " +
             std::to_string(WholePlanesLimit >> 20) + " MiB the module allows)";
    case PageReasonNoFrames: return "the animation holds no FORM ILBM frame";
    case PageReasonFrameOutside:
      return "the " + IdText(f.ProblemId) + " at offset " + std::to_string(f.ProblemAt) + " (size " +
             std::to_string(f.ProblemSize) + ") runs past the end of the frame or animation holding it";
    case PageReasonFrameNoData:
      return "the frame at offset " + std::to_string(f.ProblemAt) + " holds no DLTA (or BODY) chunk";
    case PageReasonFirstFramePacking:
      return "an animation whose first frame is stored as vertical words (compression 2) is not supported";
    case PageReasonFirstFrameColour: return "an animation of direct colour (DCOL) is not supported";
    case PageReasonFirstFrameShort:
      return "the first frame's BODY (" + std::to_string(f.BodySize) + " bytes) cannot fill its " + Planes(e.planes) +
             " of " + std::to_string(e.width) + " x " + std::to_string(e.height);
    case PageReasonFrameOperation:
      return FrameText(e.failedFrame) + " uses ANIM operation " + std::to_string(e.failedFrame.Operation) +
             ", which is not supported";
    case PageReasonFrameInterleave:
      return FrameText(e.failedFrame) + " applies its delta " + std::to_string(e.failedFrame.Interleave) +
             " frames back, which is not supported (1 or 2 are)";
    case PageReasonFrameDeepDelta:
      return FrameText(e.failedFrame) + " is a delta on a page of " + Planes(e.planes) +
             ": deltas are supported on pages of up to 8 planes";
  }
  return "";
}

// Bytes the body of a page needs when stored unpacked.
uint64_t UnpackedBodyBytes(const PageExtras& e) {
  if (e.form == PageForm::Pbm) return uint64_t((e.width + 1u) & ~1u) * e.height;
  const uint64_t planeRow = ((e.width + 15u) / 8u) & ~1u;
  const bool interleaved = e.form == PageForm::Ilbm || e.form == PageForm::Anim;
  const int rowPlanes = e.planes + (e.masking == MaskingHasMask && interleaved ? 1 : 0);
  return planeRow * rowPlanes * e.height;
}

// Why the rows of a page the module described could not be decoded: the body decoders'
// refusals, told from the page's facts.
std::string BodyRefusal(const PageExtras& e) {
  if (e.form == PageForm::Rgb8 || e.form == PageForm::Rgbn)
    return std::string("the ") + FormName(e.form) + " runs of the BODY end before the page is full";
  if (e.form == PageForm::Deep) return "the DEEP pixels of the DBOD end before the page is full";
  if (e.planes > 8 && !e.directColour && e.planes != 24 && e.planes != 32)
    return Planes(e.planes) + " that are not 24 or 32 are not supported";
  const char* body = e.form == PageForm::Acbm ? "ABIT" : "BODY";
  if (e.bodyOffset + int64_t(e.bodySize) > e.fileLength)
    return std::string("the ") + body + " chunk's size (" + std::to_string(e.bodySize) + ") runs past the end of the file";
  if (e.compression > CompressionVerticalWords) return "compression " + std::to_string(e.compression) + " is not supported";
  if (e.compression == CompressionNone && uint64_t(e.bodySize) < UnpackedBodyBytes(e))
    return std::string("the ") + body + " holds " +
           std::to_string(e.bodySize) + " bytes, the page needs " + std::to_string(UnpackedBodyBytes(e));
  if (e.compression == CompressionByteRun1) return "the packed BODY data is corrupt";
  if (e.compression == CompressionVerticalWords) return "the VDAT data of the BODY is corrupt";
  return "";
}

int Report(const std::string& name, const std::string& reason, int32_t result) {
  if (reason.empty()) return ReportFailure(name, result);
  return Fail(name, reason + ResultCodeSuffix(result));
}

}  // namespace

std::string RefusalReason(const std::string& path, uint32_t page, int32_t result) {
  if (!IsRefusal(result)) return "";
  PageExtras e;
  if (!ReadPageExtras(path, page, &e)) return "";
  if (e.reason != PageReasonFine) return PageReasonText(e);
  if (!e.haveBmhd) return "";
  // A later frame is made from the first frame's BODY and the deltas up to it.
  if (e.animation && e.facts.PageNumber > 1)
    return "frame " + std::to_string(e.facts.PageNumber) +
           " cannot be composed: the first frame's BODY, or a delta of a frame up to it, is damaged";
  return BodyRefusal(e);
}

int ReportPageFailure(const std::string& name, const std::string& path, uint32_t page, int32_t result) {
  return Report(name, RefusalReason(path, page, result), result);
}

int ReportFileFailure(const std::string& name, const std::string& path, int32_t result, bool deleting) {
  std::string reason;
  PageExtras e;
  if (IsRefusal(result) && IsAnimationFile(path)) {
    reason = "an animation's frames cannot be edited; load them with --all";
  } else if (IsRefusal(result) && ReadPageExtras(path, 1, &e)) {
    if (IsContainerReason(e.reason)) reason = PageReasonText(e);
    else if (deleting && result == ResultBadFile && !e.multiPage)
      reason = "a single-page file: its only page cannot be deleted (use save --multi to start a multi-page file)";
  }
  return Report(name, reason, result);
}
