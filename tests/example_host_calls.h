/* The example host's load as test_example_host calls it (example_host_calls.c). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { ExampleNoModule = -1000 };

typedef struct ExampleLoadOutcome {
  uint32_t width, height; /* as the example described the page */
  uint32_t rowsTaken;     /* rows its callback kept */
  int32_t rowBytes;
} ExampleLoadOutcome;

/* The example's LoadPage of page 1 of path, with swap() run between its describe and its
 * load (null: none). Returns the example's result: 1, a module result, or its own code 2
 * for rows it had no room for. */
int32_t ExampleLoadSwapped(const char* modulePath, const char* path, void (*swap)(void),
                           ExampleLoadOutcome* outcome);

#ifdef __cplusplus
}
#endif
