/* The example host's own load, for test_example_host: examples/host.c compiled in whole (its
 * main renamed), with its kernel close wrapped so that a test can replace the file between
 * the example's describe and its load. */
#define main ExampleHostMain
#include "examples/host.c"
#undef main

#include "example_host_calls.h"

static KernelCloseFunction realClose;
static void (*afterDescribe)(void);

/* The example closes its handle right after fltInfo: the file is swapped there, once. */
static void TK_STDCALL CloseThenSwap(int32_t handle) {
  realClose(handle);
  void (*swap)(void) = afterDescribe;
  afterDescribe = NULL;
  if (swap) swap();
}

int32_t ExampleLoadSwapped(const char* modulePath, const char* path, void (*swap)(void),
                           ExampleLoadOutcome* outcome) {
  Module module;
  if (!OpenModule(modulePath, &module)) return ExampleNoModule;
  realClose = module.kernelClose;
  module.kernelClose = CloseThenSwap;
  afterDescribe = swap;
  Page page = {0};
  int32_t result = LoadPage(&module, path, 1, &page);
  afterDescribe = NULL;
  outcome->width = page.width;
  outcome->height = page.height;
  outcome->rowsTaken = page.rowsTaken;
  outcome->rowBytes = page.rowBytes;
  free(page.rows);
  return result;
}
