#include "refusals.h"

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

// Bytes the body of a page needs when stored unpacked.
uint64_t UnpackedBodyBytes(const PageExtras& e) {
  if (e.form == PageForm::Pbm) return uint64_t((e.width + 1u) & ~1u) * e.height;
  const uint64_t planeRow = ((e.width + 15u) / 8u) & ~1u;
  const int rowPlanes = e.planes + (e.masking == MaskingHasMask && e.form == PageForm::Ilbm ? 1 : 0);
  return planeRow * rowPlanes * e.height;
}

// The rules of a page the module checks, in the order it checks them.
std::string PageRefusal(const PageExtras& e, int32_t result) {
  if (e.planes == 16) return "pages of 16 planes are not supported";
  if (e.form == PageForm::Pbm && e.planes == 0) return "a PBM page of 0 planes";
  if (e.form == PageForm::Pbm && e.planes > 8) return "PBM pages of more than 8 planes are not supported";
  if (e.haveCmap && e.planes > 8) return "a CMAP on a page of " + Planes(e.planes) + " is not supported";
  if (IsHam(e) && (e.planes == 0 || e.planes > 8)) return "a HAM page of " + Planes(e.planes);
  if (e.form == PageForm::Acbm && e.compression != 0)
    return "a packed ACBM page (compression " + std::to_string(e.compression) + ") is not supported";
  if (result == ResultImageTooLarge)
    return "image too large (" + std::to_string(e.width) + " x " + std::to_string(e.height) + ")";
  if (e.planes > 8 && e.planes != 24 && e.planes != 32)
    return Planes(e.planes) + " that are not 24 or 32 are not supported";
  const char* body = e.form == PageForm::Acbm ? "ABIT" : "BODY";
  if (e.bodyOffset + int64_t(e.bodySize) > e.fileLength)
    return std::string("the ") + body + " chunk's size (" + std::to_string(e.bodySize) + ") runs past the end of the file";
  if (e.compression > 2) return "compression " + std::to_string(e.compression) + " is not supported";
  if (e.compression == 0 && uint64_t(e.bodySize) < UnpackedBodyBytes(e))
    return std::string("the ") + body + " holds " +
           std::to_string(e.bodySize) + " bytes, the page needs " + std::to_string(UnpackedBodyBytes(e));
  if (e.compression == 1) return "the packed BODY data is corrupt";
  if (e.compression == 2) return "the VDAT data of the BODY is corrupt";
  return "";
}

int Report(const std::string& name, const std::string& reason, int32_t result) {
  if (reason.empty()) return ReportFailure(name, result);
  return Fail(name, reason + " (result " + std::to_string(result) + ")");
}

}  // namespace

std::string RefusalReason(const std::string& path, uint32_t page, int32_t result) {
  if (!IsRefusal(result)) return "";
  PageExtras e;
  if (!ReadPageExtras(path, page, &e)) return "";
  if (!e.problem.empty()) return e.problem;
  if (!e.haveBmhd) return "";
  return PageRefusal(e, result);
}

int ReportPageFailure(const std::string& name, const std::string& path, uint32_t page, int32_t result) {
  return Report(name, RefusalReason(path, page, result), result);
}

int ReportFileFailure(const std::string& name, const std::string& path, int32_t result, bool deleting) {
  std::string reason;
  PageExtras e;
  if (IsRefusal(result) && ReadPageExtras(path, 1, &e)) {
    if (e.containerProblem) reason = e.problem;
    else if (deleting && result == ResultBadFile && !e.multiPage)
      reason = "a single-page file: its only page cannot be deleted (use save --multi to start a multi-page file)";
  }
  return Report(name, reason, result);
}
