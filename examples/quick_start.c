/* The host guide's quick start, whole: describe page 1 of a file and load it into memory.
 *
 *   quick_start MODULE FILE
 *
 * Linked with the kernel's import library (tesskern); the module is loaded by file name. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#define OPEN_LIBRARY(path) (void*)LoadLibraryA(path)
#define FIND(library, name) (void*)GetProcAddress((HMODULE)(library), name)
#else
#include <dlfcn.h>
#define OPEN_LIBRARY(path) dlopen(path, RTLD_NOW | RTLD_LOCAL)
#define FIND(library, name) dlsym(library, name)
#endif

#include "host/filter.h"
#include "host/kernel.h"
#include "host/results.h"

/* guide:quick-start-begin */
typedef struct Rows { uint8_t* bytes; size_t rowBytes; uint32_t height, taken; } Rows;

static int32_t TK_STDCALL TakeRow(HostValue userData, BitmapDescriptor* bitmap, uint8_t* row,
                                  int32_t flags, int32_t rowIndex, int32_t rowCount, HostValue value) {
  Rows* rows = (Rows*)userData;
  (void)bitmap, (void)flags, (void)rowCount, (void)value;
  if (rowIndex < 0 || (uint32_t)rowIndex >= rows->height) return 2; /* the file changed: stop */
  memcpy(rows->bytes + (size_t)rowIndex * rows->rowBytes, row, rows->rowBytes);
  rows->taken = (uint32_t)rowIndex + 1;
  return ResultSuccess;
}

int main(int argc, char** argv) { /* quick_start MODULE FILE */
  void* module = argc == 3 ? OPEN_LIBRARY(argv[1]) : NULL;
  FltInfoFunction info = module ? (FltInfoFunction)FIND(module, "fltInfo") : NULL;
  FltLoadFunction load = module ? (FltLoadFunction)FIND(module, "fltLoad") : NULL;
  if (!info || !load) return 2;

  FileInfo page = {0};
  LoadOptions options = {0}; /* PageNumber 0: page 1 */
  InfoRequest describe = {0};
  describe.FileHandle = KernelOpen(argv[2], KernelAccessRead, KernelPermissionRead);
  describe.Info = &page;
  describe.Options = &options;
  int32_t result = describe.FileHandle < 0 ? ResultOpenReadFailed : info(&describe);
  if (describe.FileHandle >= 0) KernelClose(describe.FileHandle);
  Rows rows = {NULL, (((size_t)page.Width * (uint32_t)page.BitsPerPixel + 31) / 8) & ~(size_t)3, page.Height, 0};
  if (result == ResultSuccess && !(rows.bytes = malloc(rows.rowBytes * page.Height + 1))) result = ResultNoMemory;

  BitmapDescriptor bitmap = {0};
  LoadRequest request = {0};
  request.FileName = argv[2];
  request.Bitmap = &bitmap;
  request.Callback = TakeRow;
  request.UserData = (HostValue)&rows;
  request.Options = &options;
  if (result == ResultSuccess) result = load(&request);
  if (result == ResultSuccess && rows.taken != page.Height) result = 2; /* fewer rows: changed */
  printf("%ux%u, %d bits: %s\n", (unsigned)page.Width, (unsigned)page.Height, (int)page.BitsPerPixel,
         ResultMeaning(result));
  free(rows.bytes);
  return result == ResultSuccess ? 0 : 1;
}
/* guide:quick-start-end */
