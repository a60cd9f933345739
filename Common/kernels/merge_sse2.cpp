// Planar to chunky with SSE2: 16 plane bytes (128 pixels) of eight planes at a time.
#include "kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#include <string.h>

#define KERNEL __attribute__((target("sse2")))
#define MERGE_PLANES_XMM MergePlanesSse2

#include "merge_xmm_template.h"

#else

void MergePlanesSse2(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                     int32_t planeRowBytes) {
  MergePlanesPlain(output, length, planeRows, planes, planeRowBytes);
}

#endif
