/* A minimal host of the ILBM filter module in plain C: loads the module by file name, reaches
 * the kernel the module imported, describes a file, loads every page to a PAM image, appends
 * page 1 to a multi-page file and deletes that file's first page. The marked regions are
 * quoted in docs/host-guide.md.
 *
 *   host MODULE INPUT WORKFILE OUTPREFIX
 *
 * writes OUTPREFIX-N.pam for every page N of INPUT and prints one line per step. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/filter.h"
#include "host/kernel.h"
#include "host/results.h"

/* A page held in memory: its rows exactly as the load delivered them, and its palette. */
typedef struct Page {
  uint32_t width, height;
  int32_t bits, colorOrder, rowBytes, paletteCount;
  uint32_t rowsTaken; /* rows the load delivered */
  uint8_t* rows;
  uint8_t palette[AttachedPaletteCapacity * 4]; /* blue, green, red, 0 */
} Page;

/* The two kernel services a host itself calls, to open the file fltInfo reads. */
typedef int32_t(TK_STDCALL* KernelOpenFunction)(const void* name, int32_t access, int32_t permission);
typedef void(TK_STDCALL* KernelCloseFunction)(int32_t handle);

typedef struct Module {
  FltInfoFunction info;
  FltLoadFunction load;
  FltSaveFunction save;
  FltDeletePageFunction deletePage;
  KernelOpenFunction kernelOpen;
  KernelCloseFunction kernelClose;
} Module;

/* What the row callback returns for a row it has no room for: a value above 1, which no
 * result of the module can be mistaken for. */
enum { HostRowOutsidePage = 2 };

/* guide:open-begin */
static int OpenModule(const char* path, Module* module) {
#if defined(_WIN32)
  HMODULE library = LoadLibraryA(path);
  /* The tesskern.dll the module imported, loaded with it; its services by ordinal. */
  HMODULE kernel = library ? GetModuleHandleA("tesskern.dll") : NULL;
#define FIND(name) (void*)GetProcAddress(library, name)
#define FIND_KERNEL(name, ordinal) (kernel ? (void*)GetProcAddress(kernel, MAKEINTRESOURCEA(ordinal)) : NULL)
#else
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  /* dlsym on the module's handle also searches what it depends on: its libtesskern.so. */
#define FIND(name) dlsym(library, name)
#define FIND_KERNEL(name, ordinal) dlsym(library, name)
#endif
  if (!library) return 0;
  module->info = (FltInfoFunction)FIND("fltInfo");
  module->load = (FltLoadFunction)FIND("fltLoad");
  module->save = (FltSaveFunction)FIND("fltSave");
  module->deletePage = (FltDeletePageFunction)FIND("fltDeletePage");
  module->kernelOpen = (KernelOpenFunction)FIND_KERNEL("KernelOpen", 184);
  module->kernelClose = (KernelCloseFunction)FIND_KERNEL("KernelClose", 183);
#undef FIND
#undef FIND_KERNEL
  return module->info && module->load && module->save && module->deletePage && module->kernelOpen &&
         module->kernelClose;
}
/* guide:open-end */

/* guide:describe-begin */
static int32_t Describe(const Module* module, const char* path, uint32_t page, FileInfo* info) {
  int32_t file = module->kernelOpen(path, KernelAccessRead, KernelPermissionRead);
  if (file < 0) return ResultOpenReadFailed;
  LoadOptions options = {0};
  options.PageNumber = page; /* from 1; past the last page: the last page */
  InfoRequest request = {0};
  request.FileHandle = file;
  request.Info = info;
  request.Options = &options;
  int32_t result = module->info(&request);
  module->kernelClose(file); /* fltInfo neither opens nor closes the handle */
  return result;
}
/* guide:describe-end */

/* guide:load-begin */
static int32_t TK_STDCALL TakeRow(HostValue userData, BitmapDescriptor* bitmap, uint8_t* row,
                                  int32_t flags, int32_t rowIndex, int32_t rowCount,
                                  HostValue callbackValue) {
  Page* page = (Page*)userData;
  (void)bitmap, (void)flags, (void)rowCount, (void)callbackValue;
  /* fltLoad opens the file afresh and tells no size: a file replaced since it was described
   * can have more rows, and longer ones. Keep to the rows and the row size sized for. */
  if (rowIndex < 0 || (uint32_t)rowIndex >= page->height) return HostRowOutsidePage;
  /* The buffer is reused for the next row: copy it out now. */
  memcpy(page->rows + (size_t)rowIndex * page->rowBytes, row, (size_t)page->rowBytes);
  page->rowsTaken = (uint32_t)rowIndex + 1;
  return ResultSuccess; /* anything else stops the load and becomes its result */
}

static int32_t LoadPage(const Module* module, const char* path, uint32_t number, Page* page) {
  FileInfo info = {0};
  int32_t result = Describe(module, path, number, &info);
  if (result != ResultSuccess) return result;
  page->width = info.Width;
  page->height = info.Height;
  page->bits = info.BitsPerPixel;
  /* Rows are Width × BitsPerPixel bits, padded to a multiple of 4 bytes. */
  page->rowBytes = (int32_t)((((uint64_t)info.Width * (uint32_t)info.BitsPerPixel + 31) / 8) & ~3u);
  page->rows = calloc((size_t)page->rowBytes * info.Height + 1, 1);
  if (!page->rows) return ResultNoMemory;

  BitmapDescriptor bitmap = {0};
  bitmap.AttachedPaletteCount = -1;
  LoadOptions options = {0};
  options.PageNumber = number;
  LoadRequest request = {0}; /* every field the module does not use stays 0 */
  request.FileName = path;
  request.Bitmap = &bitmap;
  request.Callback = TakeRow;
  request.UserData = (HostValue)page;
  request.Options = &options;
  result = module->load(&request);
  /* Fewer rows than described: the file changed as well. */
  if (result == ResultSuccess && page->rowsTaken != page->height) result = HostRowOutsidePage;

  page->colorOrder = bitmap.ColorOrder; /* set by the load: 1 for blue, green, red rows */
  page->paletteCount = bitmap.AttachedPaletteCount; /* where the stand-in kernel puts it */
  memcpy(page->palette, bitmap.AttachedPalette, sizeof page->palette);
  return result;
}
/* guide:load-end */

/* Red, green, blue of pixel x of a row: through the palette at up to 8 bits, else as the
 * colour order says (24-plane pages come as blue, green, red; HAM pages as red, green, blue). */
static void PixelRgb(const Page* page, const uint8_t* row, uint32_t x, uint8_t rgb[3]) {
  if (page->bits == 24) {
    const uint8_t* p = row + 3 * (size_t)x;
    int bgr = page->colorOrder == ColorOrderBgr;
    rgb[0] = bgr ? p[2] : p[0];
    rgb[1] = p[1];
    rgb[2] = bgr ? p[0] : p[2];
    return;
  }
  uint32_t value = 0;
  for (int32_t b = 0; b < page->bits; ++b) { /* most significant bit first */
    uint64_t bit = (uint64_t)x * (uint32_t)page->bits + (uint32_t)b;
    value = value << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
  }
  int known = (int32_t)value < page->paletteCount && value < AttachedPaletteCapacity;
  const uint8_t* entry = page->palette + 4 * (known ? value : 0);
  rgb[0] = known ? entry[2] : 0;
  rgb[1] = known ? entry[1] : 0;
  rgb[2] = known ? entry[0] : 0;
}

static int WritePam(const char* path, const Page* page) {
  FILE* out = fopen(path, "wb");
  if (!out) return 0;
  fprintf(out, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n",
          (unsigned)page->width, (unsigned)page->height);
  for (uint32_t y = 0; y < page->height; ++y) {
    for (uint32_t x = 0; x < page->width; ++x) {
      uint8_t rgb[3];
      PixelRgb(page, page->rows + (size_t)y * page->rowBytes, x, rgb);
      fwrite(rgb, 1, 3, out);
    }
  }
  return fclose(out) == 0;
}

/* guide:save-callbacks-begin */
/* What the save callbacks hand the module: the page at its own depth, one row at a time. */
typedef struct SaveSource {
  const Page* page;
  BitmapDescriptor prepared;
  PaletteRecord palette;
  uint8_t* row;
} SaveSource;

static int32_t TK_STDCALL BeginSave(BitmapDescriptor* bitmap, BitmapDescriptor** preparedSlot,
                                    int32_t depth, uint32_t* flagsSlot, uint8_t** rowBufferSlot,
                                    int32_t one, HostValue userData, HostValue callbackValue,
                                    PaletteRecord** paletteSlot) {
  SaveSource* source = (SaveSource*)userData;
  (void)bitmap, (void)flagsSlot, (void)one, (void)callbackValue;
  if (depth != source->page->bits) return ResultBitsNotSupported; /* rows of no other depth */
  source->row = malloc((size_t)source->page->rowBytes + 1);
  if (!source->row) return ResultNoMemory;
  *preparedSlot = &source->prepared;
  *rowBufferSlot = source->row;
  *paletteSlot = &source->palette;
  return ResultSuccess;
}

static int32_t TK_STDCALL SaveRow(BitmapDescriptor* bitmap, BitmapDescriptor* prepared,
                                  uint8_t* rowBuffer, int32_t rowIndex, int32_t rowCount,
                                  uint32_t flags, HostValue userData, HostValue callbackValue,
                                  PaletteRecord* palette) {
  const Page* page = ((SaveSource*)userData)->page;
  (void)bitmap, (void)prepared, (void)rowCount, (void)flags, (void)callbackValue, (void)palette;
  const uint8_t* row = page->rows + (size_t)rowIndex * page->rowBytes;
  memcpy(rowBuffer, row, (size_t)page->rowBytes);
  if (page->bits == 24 && page->colorOrder != ColorOrderBgr) { /* HAM rows: red, green, blue */
    for (uint32_t x = 0; x < page->width; ++x) {
      rowBuffer[3 * x] = row[3 * x + 2];
      rowBuffer[3 * x + 2] = row[3 * x];
    }
  }
  return ResultSuccess;
}

static int32_t TK_STDCALL EndSave(BitmapDescriptor* bitmap, BitmapDescriptor** preparedSlot,
                                  uint32_t* flagsSlot, uint8_t** rowBufferSlot,
                                  PaletteRecord** paletteSlot) {
  (void)bitmap, (void)preparedSlot, (void)flagsSlot, (void)paletteSlot;
  free(*rowBufferSlot); /* called whenever BeginSave was, whatever happened */
  *rowBufferSlot = NULL;
  return ResultSuccess;
}
/* guide:save-callbacks-end */

/* guide:save-request-begin */
static int32_t AppendPage(const Module* module, const char* path, const Page* page) {
  SaveSource source = {0};
  source.page = page;
  source.prepared.Width = page->width;
  source.prepared.Height = page->height;
  source.prepared.BitsPerPixel = page->bits;
  source.prepared.RowOrder = 1; /* row 0 is the top row */
  for (int32_t i = 0; i < page->paletteCount && i < 256; ++i) {
    memcpy(source.palette.Entries + 4 * i, page->palette + 4 * i, 4); /* blue, green, red, 0 */
  }
  SaveOptions options = {0};
  options.Flags = 0;      /* SaveOptionInsert or SaveOptionReplace put it at PageNumber */
  options.PageNumber = 0; /* with no flag, page 1 starts the file afresh; others append */
  SaveRequest request = {0};
  request.FileName = path;
  request.Bitmap = &source.prepared;
  request.BitsPerPixel = page->bits;
  request.FormatCode = FormatIlbmCat; /* a page of a multi-page file, ByteRun1-packed */
  request.UserData = (HostValue)&source;
  request.Options = &options;
  request.Begin = BeginSave;
  request.Row = SaveRow;
  request.End = EndSave;
  return module->save(&request);
}
/* guide:save-request-end */

/* guide:delete-begin */
static int32_t DeletePage(const Module* module, const char* path, int32_t number) {
  DeletePageRequest request = {0};
  request.FileName = path;
  request.PageNumber = number; /* from 1; negative: the last page */
  return module->deletePage(&request);
}
/* guide:delete-end */

static int Fail(const char* what, const char* path, int32_t result) {
  const char* meaning = result == HostRowOutsidePage ? "the file changed after it was described"
                                                     : ResultMeaning(result);
  fprintf(stderr, "host: %s %s: %d (%s)\n", what, path, (int)result, meaning);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: host MODULE INPUT WORKFILE OUTPREFIX\n");
    return 2;
  }
  const char *input = argv[2], *work = argv[3], *prefix = argv[4];
  Module module;
  if (!OpenModule(argv[1], &module)) {
    fprintf(stderr, "host: cannot load the module %s\n", argv[1]);
    return 1;
  }
  FileInfo info = {0};
  int32_t result = Describe(&module, input, 1, &info);
  if (result != ResultSuccess) return Fail("describe", input, result);
  int32_t count = info.PageCount;
  Page first = {0};
  for (int32_t n = 1; n <= count; ++n) {
    Page page = {0};
    result = LoadPage(&module, input, (uint32_t)n, &page);
    if (result != ResultSuccess) return Fail("load", input, result);
    printf("page %d of %d: %ux%u, %d bits, colour order %d\n", (int)n, (int)count,
           (unsigned)page.width, (unsigned)page.height, (int)page.bits, (int)page.colorOrder);
    char name[4096];
    snprintf(name, sizeof name, "%s-%d.pam", prefix, (int)n);
    if ((page.bits > 8 && page.bits != 24) || !WritePam(name, &page)) {
      fprintf(stderr, "host: cannot write %s\n", name);
      return 1;
    }
    if (n == 1) first = page;
    else free(page.rows);
  }

  if ((result = AppendPage(&module, work, &first)) != ResultSuccess) return Fail("save", work, result);
  if ((result = Describe(&module, work, 1, &info)) != ResultSuccess) return Fail("describe", work, result);
  printf("pages after save: %d\n", (int)info.PageCount);
  if ((result = DeletePage(&module, work, 1)) != ResultSuccess) return Fail("delete", work, result);
  if ((result = Describe(&module, work, 1, &info)) != ResultSuccess) return Fail("describe", work, result);
  printf("pages after delete: %d\n", (int)info.PageCount);
  free(first.rows);
  return 0;
}
