// fltDeletePage: the pages behind the deleted one move forward over it, the file is cut and
// the CAT size rewritten. Every check comes before the first write, so a refused request
// leaves the file as it was.
#include "byte_order.h"
#include "cat_container.h"
#include "entry_common.h"
#include "file_io.h"

namespace {

int32_t DeleteFromOpenFile(int32_t file, int32_t pageNumber) {
  int32_t result = SeekChecked(file, 0, KernelSeekStart);
  if (result != ResultSuccess) return result;
  uint8_t header[12] = {};
  int32_t got = KernelRead(file, header, 12);
  if (got < 0) return ResultReadFailed;
  SwapWordBytes(header, 12);
  // Only the identifier counts; the CAT size and contents type are not examined.
  if (got < 4 || HeaderWord(header, 0) != FourCc("CAT ")) return ResultBadFile;

  int32_t start = 0, last = 0;
  int32_t pages = FindCatPage(file, -1, &start, &last);
  if (pages < 0) return pages;
  if (pageNumber > pages || pageNumber == 0) return ResultPageOutOfRange;
  if (pages == 1) return ResultOnlyPage;
  // The count walk left start and last on the last page; a negative number walks again to it.
  if (pageNumber != pages) {
    int32_t found = FindCatPage(file, pageNumber, &start, &last);
    if (found < 1) return found;
  }
  if ((result = MoveFileTail(file, start, last + 1)) != ResultSuccess) return result;
  return FinishCat(file);
}

}  // namespace

TK_EXTERN_C FLT_EXPORT int32_t TK_STDCALL fltDeletePage(DeletePageRequest* request) {
  if (!request || !request->FileName) return ResultNoFileName;
  int32_t file = KernelOpen(request->FileName, KernelAccessUpdate, KernelPermissionWrite);
  if (file == -1) return ResultOpenWriteFailed;
  int32_t result = DeleteFromOpenFile(file, request->PageNumber);
  KernelClose(file);
  return result;
}
