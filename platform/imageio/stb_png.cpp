// PNG through the stb single-header libraries as Debian installs them (libstb-dev), for the
// builds without libpng (win32): the implementations are compiled here, once, from the
// installed headers, with zlib as stb_image_write's compressor.
#if defined(ILBM_HAVE_STB_PNG)

#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace {

// stb_image_write's hook: a zlib stream of `data`, in memory stb frees with free().
unsigned char* CompressWithZlib(unsigned char* data, int size, int* outSize, int level) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 9, Z_FILTERED) != Z_OK) return nullptr;
  const uLong bound = deflateBound(&z, static_cast<uLong>(size));
  unsigned char* out = static_cast<unsigned char*>(std::malloc(bound));
  if (!out) {
    deflateEnd(&z);
    return nullptr;
  }
  z.next_in = data;
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(bound);
  const int result = deflate(&z, Z_FINISH);
  *outSize = static_cast<int>(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) {
    std::free(out);
    return nullptr;
  }
  return out;
}

}  // namespace

#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_ZLIB_COMPRESS CompressWithZlib
#include <stb_image.h>
#include <stb_image_write.h>

#endif
