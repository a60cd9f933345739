// Planar to chunky with SSSE3: as the SSE2 variant, with byte shuffles for packing
// three-byte pixels.
#include "kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <tmmintrin.h>
#include <string.h>

#include <utility>

#define KERNEL __attribute__((target("ssse3")))
#define PLANAR_HAS_PSHUFB 1
#define MERGE_PLANES_XMM MergePlanesSsse3

#include "merge_xmm_template.h"

#else

void MergePlanesSsse3(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                     int32_t planeRowBytes) {
  MergePlanesPlain(output, length, planeRows, planes, planeRowBytes);
}

#endif
