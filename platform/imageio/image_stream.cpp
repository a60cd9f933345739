// Row-by-row image writers for ilbm load.
#include "image_stream.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

#if defined(ILBM_HAVE_ZLIB)
#include <zlib.h>

#include <thread>

#include "zlib_slices.h"
#endif

namespace {

unsigned writerThreads = 0;  // SetImageWriterThreads; 0: one per core

// More than the 1 MiB buffer ilbm load gives its output stream.
const size_t kNetpbmBatchBytes = size_t(2) << 20;

bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

// What a PNM name finally writes.
enum class Netpbm { Pam, Ppm, Pgm, Pbm };

bool PaletteIs(const StreamLayout& layout, bool blackAndWhiteOnly) {
  const uint32_t room = 1u << layout.indexBits;
  for (uint32_t i = 0; i < room; ++i) {
    const Rgb c = i < layout.palette.size() ? layout.palette[i] : Rgb{0, 0, 0};
    if (c.red != c.green || c.green != c.blue) return false;
    if (blackAndWhiteOnly && c.red != 0 && c.red != 255) return false;
  }
  return true;
}

// Rec. 601 luminance, rounded: grey stays as it is.
uint8_t GreyOf(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint8_t>((299u * red + 587u * green + 114u * blue + 500u) / 1000u);
}

}  // namespace

struct RowStream {
  FILE* file = nullptr;
  ImageFormat format = ImageFormat::Pam;
  Netpbm netpbm = Netpbm::Ppm;
  StreamLayout layout;
  uint32_t rowsWritten = 0;
  std::vector<uint8_t> scratch;  // one output row (PNG), or a batch of rows (PNM)
  size_t rowBytes = 0;           // PNM: bytes of one output row
  uint32_t batchRows = 1;        // PNM: rows the batch holds
  uint32_t batched = 0;          // PNM: rows in the batch now
  bool alpha = false;            // PNG or PAM with transparency: rows go out as RGBA
  std::vector<uint8_t> rgba;     // one row as red, green, blue, opacity
  Rgb colours[256] = {};         // Indexed: every index's colour
  uint32_t packedColours[256] = {};  // the same as red, green, blue bytes in memory order
  uint8_t greys[256] = {};       // Indexed PGM or PBM: every index's grey
  bool converts[256] = {};       // Indexed PGM or PBM: the index's colour is not held as it is
  bool converted = false;        // PGM or PBM: a pixel was made grey, or black or white
  bool failed = false;
#if defined(ILBM_HAVE_ZLIB)
  int pngDepth = 8;
  std::vector<uint8_t> packedRow;  // palette rows of fewer than 8 bits, packed
  SliceCompressor* slices = nullptr;
  std::vector<uint8_t> compressed;  // ready to go out as IDAT (or fdAT)
#endif
  // An animated PNG: `frames` frames, each of layout.height rows (rowsWritten counts the
  // rows of the current one); 0 for a still PNG.
  uint32_t frames = 0;
  uint32_t framesBegun = 0;
  uint32_t sequence = 0;  // the next fcTL or fdAT number
  bool frameOpen = false;
};

namespace {

bool WriteBytes(RowStream* s, const void* data, size_t size, std::string* error) {
  if (std::fwrite(data, 1, size, s->file) == size) return true;
  s->failed = true;
  return Fail(error, std::string("cannot write the image: ") + strerror(errno ? errno : EIO));
}

// A row as red, green, blue and opacity (an opacity row's value, else 0 for the clear
// palette entry and 255 for the rest) into `into`, or into the stream's row of them.
const uint8_t* RgbaRow(RowStream* s, const uint8_t* row, const uint8_t* opacity, uint8_t* into = nullptr) {
  const StreamLayout& l = s->layout;
  const bool indexed = l.kind == ImageKind::Indexed;
  uint8_t* const start = into ? into : s->rgba.data();
  uint8_t* out = start;
  for (uint32_t x = 0; x < l.width; ++x, out += 4) {
    if (indexed) {
      const Rgb c = s->colours[row[x]];
      out[0] = c.red;
      out[1] = c.green;
      out[2] = c.blue;
    } else {
      std::memcpy(out, row + 3 * size_t(x), 3);
    }
    out[3] = opacity ? opacity[x] : indexed && row[x] == l.transparentIndex ? 0 : 255;
  }
  return start;
}

bool StartNetpbm(RowStream* s, std::string* error) {
  const StreamLayout& l = s->layout;
  char header[160];
  int n = 0;
  if (s->alpha) {
    n = std::snprintf(header, sizeof header, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                      l.width, l.height);
  } else {
    switch (s->netpbm) {
      case Netpbm::Pam:
        n = std::snprintf(header, sizeof header, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n",
                          l.width, l.height);
        break;
      case Netpbm::Ppm: n = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", l.width, l.height); break;
      case Netpbm::Pgm: n = std::snprintf(header, sizeof header, "P5\n%u %u\n255\n", l.width, l.height); break;
      case Netpbm::Pbm: n = std::snprintf(header, sizeof header, "P4\n%u %u\n", l.width, l.height); break;
    }
  }
  const size_t rowBytes = s->alpha ? size_t(l.width) * 4
                          : s->netpbm == Netpbm::Pbm ? (size_t(l.width) + 7) / 8
                          : s->netpbm == Netpbm::Pgm ? size_t(l.width) : size_t(l.width) * 3;
  // Rows are made into a batch larger than the stream's buffer, which then goes out in one
  // write without a copy into that buffer.
  s->rowBytes = rowBytes;
  s->batchRows = static_cast<uint32_t>(std::max<size_t>(1, kNetpbmBatchBytes / rowBytes));
  if (s->batchRows > l.height) s->batchRows = l.height;
  s->scratch.assign(rowBytes * s->batchRows, 0);
  return WriteBytes(s, header, static_cast<size_t>(n), error);
}

// Palette indices to red, green, blue bytes: four pixels as one 8-byte and one 4-byte store.
// `table` holds each colour as the bytes red, green, blue, 0 in memory order.
void ExpandIndices(const uint32_t* table, const uint8_t* row, uint32_t width, uint8_t* out) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packed colours are little-endian words");
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4, out += 12) {
    const uint64_t c0 = table[row[x]], c1 = table[row[x + 1]], c2 = table[row[x + 2]], c3 = table[row[x + 3]];
    const uint64_t first = c0 | c1 << 24 | c2 << 48;
    const uint32_t second = static_cast<uint32_t>(c2 >> 16 | c3 << 8);
    std::memcpy(out, &first, 8);
    std::memcpy(out + 8, &second, 4);
  }
  for (; x < width; ++x, out += 3) std::memcpy(out, &table[row[x]], 3);
}

// One row in the output's layout at `out` (rowBytes of them).
bool MakeNetpbmRow(RowStream* s, const uint8_t* row, const uint8_t* opacity, uint8_t* out, std::string* error) {
  const StreamLayout& l = s->layout;
  const uint32_t width = l.width;
  const bool indexed = l.kind == ImageKind::Indexed;
  // With alpha every row goes out as RGBA (PAM only).
  if (s->alpha) {
    RgbaRow(s, row, opacity, out);
    return true;
  }
  switch (s->netpbm) {
    case Netpbm::Pam:
    case Netpbm::Ppm:
      // True colour is gathered too: a row at a time through the stream's buffer (a page
      // of 4 KiB for a pipe or /dev/null) would cost a few writes a row.
      if (indexed) {
        ExpandIndices(s->packedColours, row, width, out);
      } else {
        std::memcpy(out, row, size_t(width) * 3);
      }
      break;
    case Netpbm::Pgm:
      for (uint32_t x = 0; x < width; ++x) {
        if (indexed) {
          out[x] = s->greys[row[x]];
          s->converted |= s->converts[row[x]];
        } else {
          const uint8_t* p = row + 3 * size_t(x);
          out[x] = GreyOf(p[0], p[1], p[2]);
          s->converted |= p[0] != p[1] || p[1] != p[2];
        }
      }
      break;
    case Netpbm::Pbm:
      std::fill(out, out + s->rowBytes, uint8_t(0));
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t v;
        if (indexed) {
          v = s->greys[row[x]];
          s->converted |= s->converts[row[x]];
        } else {
          const uint8_t* p = row + 3 * size_t(x);
          v = GreyOf(p[0], p[1], p[2]);
          s->converted |= p[0] != p[1] || p[1] != p[2] || (p[0] != 0 && p[0] != 255);
        }
        if (v < 128) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));  // 1 is black
      }
      break;
  }
  (void)error;
  return true;
}

// Rows are gathered into batches of about 2 MiB, written without a copy through stdio's
// buffer.
bool PutNetpbmRow(RowStream* s, const uint8_t* row, const uint8_t* opacity, std::string* error) {
  const StreamLayout& l = s->layout;
  if (!MakeNetpbmRow(s, row, opacity, s->scratch.data() + size_t(s->batched) * s->rowBytes, error)) return false;
  if (++s->batched < s->batchRows && s->rowsWritten < l.height) return true;
  const size_t bytes = size_t(s->batched) * s->rowBytes;
  s->batched = 0;
  return WriteBytes(s, s->scratch.data(), bytes, error);
}

#if defined(ILBM_HAVE_ZLIB)

// PNG bit depths for palette pages: 1, 2, 4 or 8.
int PngIndexDepth(int bits) { return bits <= 1 ? 1 : bits <= 2 ? 2 : bits <= 4 ? 4 : 8; }

void PutBigEndian32(uint8_t* at, uint32_t value) {
  at[0] = uint8_t(value >> 24);
  at[1] = uint8_t(value >> 16);
  at[2] = uint8_t(value >> 8);
  at[3] = uint8_t(value);
}

bool WriteChunk(RowStream* s, const char* type, const std::vector<uint8_t>& data, std::string* error,
                const uint8_t* prefix = nullptr, size_t prefixSize = 0);
void StartPngData(RowStream* s);

// The cores this process may run on: a command started under `taskset -c 0` (or given one
// core by a batch of conversions) compresses on one thread instead of eight sharing it.
unsigned UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

// The PNG framing is written here (signature, IHDR, PLTE, tRNS, then IDAT chunks as the
// slices come back in order, and IEND), the same on every build: rows are filtered here and
// deflated by SliceCompressor's threads.
bool StartPng(RowStream* s, std::string* error) {
  const StreamLayout& l = s->layout;
  // A mask gives every pixel its own opacity: RGBA. A clear palette entry keeps the palette.
  const bool rgba = l.opacityRows;
  const bool indexed = l.kind == ImageKind::Indexed && !rgba;
  s->pngDepth = indexed ? PngIndexDepth(l.indexBits) : 8;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!WriteBytes(s, kSignature, sizeof kSignature, error)) return false;
  std::vector<uint8_t> header(13, 0);
  PutBigEndian32(&header[0], l.width);
  PutBigEndian32(&header[4], l.height);
  header[8] = static_cast<uint8_t>(s->pngDepth);
  header[9] = indexed ? 3 : rgba ? 6 : 2;  // palette, RGBA or RGB; compression, filter, interlace 0
  if (!WriteChunk(s, "IHDR", header, error)) return false;
  if (s->frames != 0) {
    // An animation: its frame count, and 0 plays (for ever).
    std::vector<uint8_t> control(8, 0);
    PutBigEndian32(&control[0], s->frames);
    if (!WriteChunk(s, "acTL", control, error)) return false;
  }
  if (indexed) {
    // Every entry an index of this depth can reach, so that no pixel points past PLTE,
    // unless the caller knows which indices its rows use.
    const uint32_t reach = 1u << l.indexBits;
    const uint32_t count = l.paletteEntries != 0 && l.paletteEntries < reach ? l.paletteEntries : reach;
    std::vector<uint8_t> palette;
    for (uint32_t i = 0; i < count; ++i) {
      palette.push_back(s->colours[i].red);
      palette.push_back(s->colours[i].green);
      palette.push_back(s->colours[i].blue);
    }
    if (!WriteChunk(s, "PLTE", palette, error)) return false;
    if (l.transparentIndex >= 0 && l.transparentIndex < (1 << l.indexBits)) {
      // Opaque up to the clear entry; the entries after it are opaque without being listed.
      std::vector<uint8_t> alpha(static_cast<size_t>(l.transparentIndex) + 1, 255);
      alpha.back() = 0;
      if (!WriteChunk(s, "tRNS", alpha, error)) return false;
    }
  }
  if (l.pixelsPerUnitX != 0 && l.pixelsPerUnitY != 0) {
    // Pixels per unit across and down, then the unit: 1 a metre, 0 none (the shape alone).
    std::vector<uint8_t> phys(9, 0);
    PutBigEndian32(&phys[0], l.pixelsPerUnitX);
    PutBigEndian32(&phys[4], l.pixelsPerUnitY);
    phys[8] = l.unitIsMetre ? 1 : 0;
    if (!WriteChunk(s, "pHYs", phys, error)) return false;
  }
  const size_t rowBytes = indexed ? (size_t(l.width) * s->pngDepth + 7) / 8 : size_t(l.width) * (rgba ? 4 : 3);
  s->scratch.assign(rowBytes + 1, 0);
  if (indexed && s->pngDepth < 8) s->packedRow.assign(rowBytes, 0);
  // One fixed filter per page instead of a trial of all five on every row, and zlib's levels
  // chosen for one core as much as for eight: palette rows unfiltered at level 7, true
  // colour "sub" at level 4 with the strategy for filtered data, HAM pages' rows, where
  // FFmpeg's files are smaller, harder (PngDeflateSettings).
  // Measured on the 4096 x 4096 pages on one core, these are quicker than FFmpeg's PNG for
  // smaller files; "up" and "paeth", other levels and the default strategy lost on time or
  // size (docs/performance.md).
  s->scratch[0] = indexed ? 0 : 1;
  // An animation's frames each have a stream of their own, begun with the frame.
  if (s->frames == 0) StartPngData(s);
  return true;
}

// fcTL: the frame covers the whole image, shows for delayNum / delayDen seconds, leaves
// itself in place for the next (dispose "none") and replaces what was there, transparent
// pixels included (blend "source").
bool BeginPngFrame(RowStream* s, uint16_t delayNum, uint16_t delayDen, std::string* error) {
  if (s->frames == 0) return Fail(error, "the image is not an animation");
  if (s->failed) return Fail(error, "the image could not be written");
  if (s->frameOpen) return Fail(error, "a frame began before the last row of the one before");
  if (s->framesBegun == s->frames) return Fail(error, "more frames than the animation holds");
  std::vector<uint8_t> control(26, 0);
  PutBigEndian32(&control[0], s->sequence++);
  PutBigEndian32(&control[4], s->layout.width);
  PutBigEndian32(&control[8], s->layout.height);
  control[20] = uint8_t(delayNum >> 8);
  control[21] = uint8_t(delayNum);
  control[22] = uint8_t(delayDen >> 8);
  control[23] = uint8_t(delayDen);
  if (!WriteChunk(s, "fcTL", control, error)) {
    s->failed = true;
    return false;
  }
  ++s->framesBegun;
  s->frameOpen = true;
  s->rowsWritten = 0;
  StartPngData(s);
  return true;
}

// A chunk whose data is `prefix` (an animation's sequence number) then `data`.
bool WriteChunk(RowStream* s, const char* type, const std::vector<uint8_t>& data, std::string* error,
                const uint8_t* prefix, size_t prefixSize) {
  const size_t size = prefixSize + data.size();
  uint8_t head[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8),
                     uint8_t(size), uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])};
  uLong crc = crc32(crc32(0L, Z_NULL, 0), head + 4, 4);
  if (prefixSize != 0) crc = crc32(crc, prefix, static_cast<uInt>(prefixSize));
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  const uint8_t tail[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  return WriteBytes(s, head, 8, error) && (prefixSize == 0 || WriteBytes(s, prefix, prefixSize, error)) &&
         (data.empty() || WriteBytes(s, data.data(), data.size(), error)) && WriteBytes(s, tail, 4, error);
}

// The next slice, when it is ready, goes out as one IDAT chunk; in an animation's later
// frames as one fdAT, which is IDAT's data after a sequence number.
bool WriteReady(RowStream* s, bool wait, bool* more, std::string* error) {
  bool failed = false;
  *more = TakeCompressed(s->slices, wait, &s->compressed, &failed);
  if (failed) return Fail(error, "cannot compress the PNG data");
  if (s->compressed.empty()) return true;
  if (s->framesBegun <= 1) return WriteChunk(s, "IDAT", s->compressed, error);
  uint8_t sequence[4];
  PutBigEndian32(sequence, s->sequence++);
  return WriteChunk(s, "fdAT", s->compressed, error, sequence, 4);
}

bool PngIndexed(const RowStream* s) { return s->layout.kind == ImageKind::Indexed && !s->layout.opacityRows; }

// zlib's settings for the page (see StartPng); every slice whose matches do not pay is coded
// byte by byte, which on a photograph's grain is several times quicker for a file no larger.
DeflateSettings PngDeflateSettings(const RowStream* s) {
  DeflateSettings settings;
  settings.literalsWhereMatchesFail = true;
  if (PngIndexed(s)) {
    settings.level = 7;
    settings.strategy = Z_DEFAULT_STRATEGY;
  } else if (s->layout.hamPixels) {
    // Between levels 5 and 6 (level 6 takes twice level 4's time): on the 4096 x 4096 HAM8
    // page 3.95 MB against 4.19 at level 4, for 1.3 times its time, still under FFmpeg's
    // on one core. FFmpeg's own HAM pixels, whose low bits it fills otherwise, make 3.87 MB.
    settings.level = 6;
    settings.strategy = Z_FILTERED;
    settings.goodLength = 16;
    settings.maxLazy = 32;
    settings.niceLength = 258;
    settings.maxChain = 20;
  } else {
    settings.level = 4;
    settings.strategy = Z_FILTERED;
  }
  return settings;
}

// A zlib stream for the rows of the image, or of one frame of an animation: slices of
// 512 KiB on up to 8 threads, and no more threads than a frame has slices.
void StartPngData(RowStream* s) {
  const size_t sliceBytes = 512 * 1024;
  unsigned threads = writerThreads != 0 ? writerThreads : UsableCores();
  if (threads > 8) threads = 8;
  if (s->frames != 0) {
    const uint64_t slices = (uint64_t(s->scratch.size()) * s->layout.height + sliceBytes - 1) / sliceBytes;
    if (slices < threads) threads = static_cast<unsigned>(slices);
  }
  s->slices = StartSliceCompressor(PngDeflateSettings(s), sliceBytes, threads);
}

// The rows' stream ended and all of it written.
bool EndPngData(RowStream* s, std::string* error) {
  EndSlices(s->slices);
  bool more = true;
  while (more)
    if (!WriteReady(s, true, &more, error)) return false;
  FreeSliceCompressor(s->slices);
  s->slices = nullptr;
  return true;
}

bool PutPngRow(RowStream* s, const uint8_t* row, const uint8_t* opacity, std::string* error) {
  const StreamLayout& l = s->layout;
  const size_t rowBytes = s->scratch.size() - 1;
  // The row in PNG's own layout, then filtered into the scratch row after its filter byte.
  const uint8_t* raw = row;
  size_t bpp = 3;
  if (l.opacityRows) {
    raw = RgbaRow(s, row, opacity);
    bpp = 4;
  } else if (l.kind == ImageKind::Indexed) {
    bpp = 1;
    if (s->pngDepth < 8) {
      uint8_t* packed = s->packedRow.data();
      std::memset(packed, 0, rowBytes);
      const int depth = s->pngDepth;
      for (uint32_t x = 0; x < l.width; ++x) {
        const size_t bit = size_t(x) * depth;
        packed[bit / 8] |= static_cast<uint8_t>(row[x] << (8 - depth - bit % 8));
      }
      raw = packed;
    }
  }
  uint8_t* out = s->scratch.data() + 1;
  if (s->scratch[0] == 1) {
    // "sub": each byte less the same sample of the pixel before.
    for (size_t i = 0; i < bpp && i < rowBytes; ++i) out[i] = raw[i];
    for (size_t i = bpp; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(raw[i] - raw[i - bpp]);
  } else {
    std::memcpy(out, raw, rowBytes);
  }
  AddToSlices(s->slices, s->scratch.data(), s->scratch.size());
  bool more = true;
  do {
    if (!WriteReady(s, false, &more, error)) return false;
  } while (more && !s->compressed.empty());
  // A frame's last row ends its stream.
  if (s->frames != 0 && s->rowsWritten == l.height) {
    s->frameOpen = false;
    return EndPngData(s, error);
  }
  return true;
}

bool EndPng(RowStream* s, std::string* error) {
  if (s->frames != 0 && s->framesBegun != s->frames) return Fail(error, "the animation ended before its last frame");
  if (s->frames == 0 && !EndPngData(s, error)) return false;
  return WriteChunk(s, "IEND", std::vector<uint8_t>(), error);
}

#else

bool StartPng(RowStream*, std::string* error) { return Fail(error, "this build of ilbm does not write PNG"); }
bool PutPngRow(RowStream*, const uint8_t*, const uint8_t*, std::string*) { return false; }
bool EndPng(RowStream*, std::string*) { return false; }
bool BeginPngFrame(RowStream*, uint16_t, uint16_t, std::string* error) {
  return Fail(error, "this build of ilbm does not write PNG");
}

#endif

void Free(RowStream* s) {
#if defined(ILBM_HAVE_ZLIB)
  if (s->slices) FreeSliceCompressor(s->slices);
#endif
  delete s;
}

}  // namespace

bool FormatFromWord(const std::string& word, ImageFormat* format, std::string* error) {
  if (word == "png") *format = ImageFormat::Png;
  else if (word == "pam") *format = ImageFormat::Pam;
  else if (word == "ppm") *format = ImageFormat::Ppm;
  else if (word == "pgm") *format = ImageFormat::Pgm;
  else if (word == "pbm") *format = ImageFormat::Pbm;
  else if (word == "pnm") *format = ImageFormat::Pnm;
  else if (word == "apng") *format = ImageFormat::Apng;
  else return Fail(error, "unknown image format '" + word + "' (png, pam, ppm, pgm, pbm, pnm or apng)");
  if ((*format == ImageFormat::Png || *format == ImageFormat::Apng) && !HavePng())
    return Fail(error, "this build of ilbm does not write PNG; use PAM or PPM");
  return true;
}

bool FormatFromName(const std::string& name, ImageFormat* format, std::string* error) {
  const std::string ext = LowerExtension(name);
  if (ext.empty() || !FormatFromWord(ext, format, error)) {
    if (ext == "png" || ext == "apng") return false;  // the reason is set: no PNG in this build
    return Fail(error, "cannot tell the image type from the file name (use .png, .pam, .ppm, .pgm, .pbm or .pnm)");
  }
  return true;
}

namespace {

bool StartStream(RowStream* s, FILE* file, ImageFormat format, const StreamLayout& layout, std::string* error);

RowStream* OpenStream(FILE* file, ImageFormat format, const StreamLayout& layout, uint32_t frames, std::string* error) {
  if (layout.width == 0 || layout.height == 0) {
    Fail(error, "image has no pixels");
    return nullptr;
  }
  if (format == ImageFormat::Apng) {
    Fail(error, "an animated PNG is written frame by frame (OpenAnimatedPng)");
    return nullptr;
  }
  RowStream* s = new RowStream;
  s->frames = frames;
  try {
    if (StartStream(s, file, format, layout, error)) return s;
  } catch (...) {
    Free(s);
    throw;
  }
  Free(s);
  return nullptr;
}

bool StartStream(RowStream* s, FILE* file, ImageFormat format, const StreamLayout& layout, std::string* error) {
  s->file = file;
  s->format = format;
  s->layout = layout;
  if (layout.kind == ImageKind::Indexed) {
    for (uint32_t i = 0; i < 256; ++i) {
      s->colours[i] = i < layout.palette.size() ? layout.palette[i] : Rgb{0, 0, 0};
      const uint8_t bytes[4] = {s->colours[i].red, s->colours[i].green, s->colours[i].blue, 0};
      std::memcpy(&s->packedColours[i], bytes, 4);
    }
  }
  const bool indexed = layout.kind == ImageKind::Indexed;
  for (uint32_t i = 0; indexed && i < 256; ++i) {
    const Rgb c = s->colours[i];
    s->greys[i] = GreyOf(c.red, c.green, c.blue);
    const bool grey = c.red == c.green && c.green == c.blue;
    s->converts[i] = !grey || (format == ImageFormat::Pbm && c.red != 0 && c.red != 255);
  }
  s->alpha = LayoutHasAlpha(layout) && (format == ImageFormat::Png || format == ImageFormat::Pam);
  if (s->alpha) s->rgba.assign(size_t(layout.width) * 4, 0);
  bool ok = true;
  switch (format) {
    case ImageFormat::Png:
    case ImageFormat::Apng: ok = StartPng(s, error); break;
    case ImageFormat::Pam: s->netpbm = Netpbm::Pam; break;
    case ImageFormat::Ppm: s->netpbm = Netpbm::Ppm; break;
    case ImageFormat::Pgm: s->netpbm = Netpbm::Pgm; break;
    case ImageFormat::Pbm: s->netpbm = Netpbm::Pbm; break;
    case ImageFormat::Pnm:
      s->netpbm = !indexed ? Netpbm::Ppm : PaletteIs(layout, true) ? Netpbm::Pbm : PaletteIs(layout, false) ? Netpbm::Pgm : Netpbm::Ppm;
      break;
  }
  if (ok && format != ImageFormat::Png) ok = StartNetpbm(s, error);
  return ok;
}

bool PutStreamRow(RowStream* s, const uint8_t* row, std::string* error, const uint8_t* opacity) {
  if (s->frames != 0 && !s->frameOpen) return Fail(error, "a row outside the animation's frames");
  if (s->rowsWritten >= s->layout.height) return Fail(error, "more rows than the image holds");
  ++s->rowsWritten;
  if (!s->layout.opacityRows) opacity = nullptr;
  return s->format == ImageFormat::Png ? PutPngRow(s, row, opacity, error) : PutNetpbmRow(s, row, opacity, error);
}

bool EndStream(RowStream* s, std::string* error) {
  bool ok = !s->failed;
  if (ok && s->rowsWritten != s->layout.height) ok = Fail(error, "the image ended before its last row");
  if (ok && s->format == ImageFormat::Png) ok = EndPng(s, error);
  if (ok && std::fflush(s->file) != 0) ok = Fail(error, std::string("cannot write the image: ") + strerror(errno));
  return ok;
}

// What a failed allocation or thread start says: no exception leaves the writer.
const char kOutOfMemory[] = "out of memory";
const char kNoThread[] = "cannot start a compressing thread";

}  // namespace

void SetImageWriterThreads(unsigned threads) { writerThreads = threads; }

void SetPixelSize(StreamLayout* layout, uint32_t dpiX, uint32_t dpiY, uint32_t xAspect, uint32_t yAspect) {
  layout->pixelsPerUnitX = layout->pixelsPerUnitY = 0;
  layout->unitIsMetre = false;
  if (dpiX != 0 && dpiY != 0) {
    // 1 inch is 0.0254 m.
    layout->pixelsPerUnitX = static_cast<uint32_t>((uint64_t(dpiX) * 5000 + 63) / 127);
    layout->pixelsPerUnitY = static_cast<uint32_t>((uint64_t(dpiY) * 5000 + 63) / 127);
    layout->unitIsMetre = true;
  } else if (xAspect != 0 && yAspect != 0 && xAspect != yAspect) {
    // A pixel xAspect wide and yAspect high: fewer of them to the unit across.
    layout->pixelsPerUnitX = yAspect;
    layout->pixelsPerUnitY = xAspect;
  }
}

void TallyRow(PixelTally* tally, const StreamLayout& layout, const uint8_t* row) {
  if (layout.kind == ImageKind::Indexed) {
    for (uint32_t x = 0; x < layout.width; ++x) tally->used[row[x]] = true;
    return;
  }
  if (!tally->allGrey) return;
  for (uint32_t x = 0; x < layout.width; ++x) {
    const uint8_t* p = row + 3 * size_t(x);
    if (p[0] != p[1] || p[1] != p[2]) {
      tally->allGrey = tally->allBlackAndWhite = false;
      return;
    }
    if (p[0] != 0 && p[0] != 255) tally->allBlackAndWhite = false;
  }
}

ImageFormat SmallestNetpbm(const PixelTally& tally, const StreamLayout& layout) {
  bool grey = tally.allGrey, blackAndWhite = tally.allBlackAndWhite;
  if (layout.kind == ImageKind::Indexed) {
    for (uint32_t i = 0; i < 256; ++i) {
      if (!tally.used[i]) continue;
      const Rgb c = i < layout.palette.size() ? layout.palette[i] : Rgb{0, 0, 0};
      if (c.red != c.green || c.green != c.blue) grey = blackAndWhite = false;
      if (c.red != 0 && c.red != 255) blackAndWhite = false;
    }
  }
  return blackAndWhite ? ImageFormat::Pbm : grey ? ImageFormat::Pgm : ImageFormat::Ppm;
}

bool RowStreamConverted(const RowStream* s) { return s->converted; }


RowStream* OpenRowStream(FILE* file, ImageFormat format, const StreamLayout& layout, std::string* error) {
  try {
    return OpenStream(file, format, layout, 0, error);
  } catch (const std::bad_alloc&) {
    Fail(error, kOutOfMemory);
  } catch (const std::system_error&) {
    Fail(error, kNoThread);
  }
  return nullptr;
}

RowStream* OpenAnimatedPng(FILE* file, const StreamLayout& layout, uint32_t frames, std::string* error) {
  if (frames == 0) {
    Fail(error, "an animation needs a frame");
    return nullptr;
  }
  try {
    return OpenStream(file, ImageFormat::Png, layout, frames, error);
  } catch (const std::bad_alloc&) {
    Fail(error, kOutOfMemory);
  }
  return nullptr;
}

bool BeginFrame(RowStream* s, uint16_t delayNum, uint16_t delayDen, std::string* error) {
  try {
    if (BeginPngFrame(s, delayNum, delayDen, error)) return true;
  } catch (const std::bad_alloc&) {
    Fail(error, kOutOfMemory);
  } catch (const std::system_error&) {
    Fail(error, kNoThread);
  }
  s->failed = true;
  return false;
}

bool PutRow(RowStream* s, const uint8_t* row, std::string* error, const uint8_t* opacity) {
  try {
    if (PutStreamRow(s, row, error, opacity)) return true;
  } catch (const std::bad_alloc&) {
    Fail(error, kOutOfMemory);
  }
  s->failed = true;
  return false;
}

bool CloseRowStream(RowStream* s, std::string* error) {
  bool ok = false;
  try {
    ok = EndStream(s, error);
  } catch (const std::bad_alloc&) {
    Fail(error, kOutOfMemory);
  }
  if (!ok && error->empty()) *error = "cannot write the image";
  Free(s);
  return ok;
}

void DiscardRowStream(RowStream* s) { Free(s); }
