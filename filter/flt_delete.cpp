// fltDeletePage: the members behind the deleted page move forward over it, the file is cut
// and the CAT size rewritten. The whole file is walked and checked before the first write, so
// a refused request leaves it as it was, and so does any failure before an old byte moved.
#include "cat_container.h"
#include "entry_common.h"
#include "file_io.h"

namespace {

int32_t DeleteFromOpenFile(int32_t file, int32_t pageNumber) {
  uint8_t header[CatHeaderBytes];
  int32_t result = ReadCatHeader(file, header);
  if (result != ResultSuccess) return result;
  CatWalk walk;
  if ((result = WalkCat(file, pageNumber, &walk)) != ResultSuccess) return result;
  if (pageNumber > walk.pages || pageNumber == 0) return ResultPageOutOfRange;
  if (walk.pages == 1) return ResultOnlyPage;
  if (walk.pages == 0) return walk.pages;  // 0: a negative number, and no page it could name

  CatEdit edit{file, walk.length, 0, nullptr, 0};
  int32_t length = walk.length;
  if (walk.missingPad) {
    // The last member's pad byte, so that its extent lies inside the file.
    static const uint8_t pad = 0;
    if ((result = EditWrite(&edit, length, &pad, 1)) != ResultSuccess) {
      CutFile(file, walk.length);
      return result;
    }
    ++length;
  }
  int32_t tail = length - walk.pageEnd;
  if (tail > 0) {
    if ((result = TakeMoveBuffer(&edit, tail)) == ResultSuccess) {
      result = MoveBytes(&edit, walk.pageStart, walk.pageEnd, tail);
    }
    ReleaseMoveBuffer(&edit);
    if (result != ResultSuccess) {
      // The pad byte added above goes again, even once old bytes moved: the move writes
      // below the old end only and reads the bytes up to it, so cutting there loses nothing
      // the file had, and a failed deletion never grows it.
      if (length != walk.length) CutFile(file, walk.length);
      return result;
    }
  }
  return FinishEdit(&edit, walk.pageStart + tail);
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
