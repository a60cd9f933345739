// The ByteRun1 kernels against each other on arbitrary bytes. Every unpacker this processor
// runs gives the plain unpacker's result, bytes taken and (when the row unpacks) row; every
// packer gives the plain packer's bytes, within its bound, and they unpack back to the row.
// Each buffer ends where an inaccessible page begins (an unpacker's output after the room it
// may store into), so a read past the input or a store past the room faults at once.
//
// The input: four bytes that shape the rows, then the packed bytes.
//   byte 0 & 3   the row: 0 any length (bytes 1-2, below 16384); 1 a body row of 8 plane
//                rows, 2 one of 24 (bytes 1-2, plane rows of an even length); 3 1 to 32
//                plane rows (byte 1) of 0 to 510 bytes (byte 2)
//   byte 3 & 3   what a row may read: 0 every packed byte after its start (a load's read
//                window over a long body), 1 the load's window, 2 × the row + 5 bytes,
//                2 100 to 163 bytes, 3 0 to 63 (byte 3 >> 2 for both)
// Rows follow one another through the packed bytes, each from where the one before stopped
// (one byte on after a fault). Each row unpacked is packed again, and so is the stretch of
// packed bytes it started at, taken as a row.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "Common/kernels/cpu_features.h"
#include "Common/kernels/kernels.h"
#include "host/results.h"

namespace {

typedef int32_t (*Unpacker)(const uint8_t* packed, int32_t available, uint8_t* output, int32_t outputLength,
                            int32_t* used);
typedef int32_t (*Packer)(const uint8_t* source, int32_t length, uint8_t* output);

// Every variant against the plain one: a new variant is one more line. `set` is the
// instruction set it needs; `room` what an unpacker may store after the output.
struct UnpackVariant {
  const char* name;
  Unpacker unpack;
  int32_t set;
  int32_t room;
};
const UnpackVariant kUnpackers[] = {
    {"UnpackByteRun1", UnpackByteRun1, InstructionSetPlain, 0},
    {"UnpackByteRun1Avx2", UnpackByteRun1Avx2, InstructionSetAvx2, UnpackOutputRoom},
};

struct PackVariant {
  const char* name;
  Packer pack;
  int32_t set;
};
const PackVariant kPackers[] = {
    {"PackByteRun1Sse2", PackByteRun1Sse2, InstructionSetSse2},
    {"PackByteRun1Avx2", PackByteRun1Avx2, InstructionSetAvx2},
    {"PackByteRun1Avx512", PackByteRun1Avx512, InstructionSetAvx512},
};

// Memory that ends where a page no access may reach begins: a buffer placed at its end
// faults at its first byte read or written past that end. Grown as inputs need.
struct Guarded {
  uint8_t* base = nullptr;
  size_t usable = 0;
};

uint8_t* GuardedEnd(Guarded* region, size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (!region->base || bytes > region->usable) {
    if (region->base) munmap(region->base, region->usable + page);
    size_t usable = (bytes + 65536 + page - 1) / page * page;
    void* p = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    region->base = static_cast<uint8_t*>(p);
    region->usable = usable;
    if (mprotect(region->base + usable, page, PROT_NONE) != 0) abort();
  }
  return region->base + region->usable - bytes;
}

// `bytes` bytes of `value` ending at the guard, or null for none (a row of no bytes has no
// buffer in a load).
uint8_t* FilledBuffer(Guarded* region, size_t bytes, uint8_t value) {
  if (bytes == 0) return nullptr;
  uint8_t* p = GuardedEnd(region, bytes);
  memset(p, value, bytes);
  return p;
}

[[noreturn]] void Fail(const char* variant, const char* what, long a, long b, int32_t length, int32_t available) {
  fprintf(stderr, "fuzz_byterun1: %s: %s (%ld, expected %ld), row of %d bytes, %d available\n", variant, what, a, b,
          static_cast<int>(length), static_cast<int>(available));
  abort();
}

int32_t Widest() {
  static const int32_t set = DetectInstructionSet();
  return set;
}

// Every packer on the row, against PackByteRun1, and its bytes unpacked back.
void CheckPackers(const uint8_t* row, int32_t length) {
  static Guarded source, output, back;
  uint8_t* from = GuardedEnd(&source, static_cast<size_t>(length));
  if (length > 0) memcpy(from, row, static_cast<size_t>(length));
  size_t bound = 2 * static_cast<size_t>(length) + 5;
  uint8_t* out = FilledBuffer(&output, bound, 0xA5);
  int32_t n = PackByteRun1(from, length, out);
  if (n < 0 || static_cast<size_t>(n) > bound || (length < 2 && n != 0)) Fail("PackByteRun1", "count", n, 0, length, 0);
  std::vector<uint8_t> expected(out, out + n);
  for (const PackVariant& variant : kPackers) {
    if (Widest() < variant.set) continue;
    out = FilledBuffer(&output, bound, 0x5A);
    int32_t m = variant.pack(from, length, out);
    if (m != n) Fail(variant.name, "count", m, n, length, 0);
    if (n > 0 && memcmp(out, expected.data(), static_cast<size_t>(n)) != 0) Fail(variant.name, "bytes", 0, 0, length, 0);
  }
  if (length < 2) return;
  uint8_t* packed = GuardedEnd(&source, static_cast<size_t>(n));
  memcpy(packed, expected.data(), static_cast<size_t>(n));
  uint8_t* unpacked = FilledBuffer(&back, static_cast<size_t>(length), 0xA5);
  int32_t used = -1;
  int32_t result = UnpackByteRun1Plain(packed, n, unpacked, length, &used);
  if (result != ResultSuccess || used != n) Fail("PackByteRun1", "unpacked back", result, used, length, n);
  if (memcmp(unpacked, row, static_cast<size_t>(length)) != 0) Fail("PackByteRun1", "row unpacked back", 0, 0, length, n);
}

// Every unpacker on one row, against UnpackByteRun1Plain. Returns the plain one's result
// and, in *used, its bytes taken; the row it unpacked in *row.
int32_t CheckUnpackers(const uint8_t* packed, int32_t available, int32_t length, int32_t* used,
                       std::vector<uint8_t>* row) {
  static Guarded output;
  uint8_t* out = FilledBuffer(&output, static_cast<size_t>(length), 0xA5);
  int32_t plainUsed = -1;
  int32_t plain = UnpackByteRun1Plain(packed, available, out, length, &plainUsed);
  if (plain != ResultSuccess && plain != ResultBadFile && plain != ResultRunPastInput) {
    Fail("UnpackByteRun1Plain", "result", plain, 0, length, available);
  }
  if (plainUsed < 0 || plainUsed > available) Fail("UnpackByteRun1Plain", "used", plainUsed, 0, length, available);
  row->assign(out, out + length);
  for (const UnpackVariant& variant : kUnpackers) {
    if (Widest() < variant.set) continue;
    size_t bytes = static_cast<size_t>(length) + static_cast<size_t>(variant.room);
    out = length > 0 ? FilledBuffer(&output, bytes, 0x5A) : nullptr;
    int32_t variantUsed = -1;
    int32_t result = variant.unpack(packed, available, out, length, &variantUsed);
    if (result != plain) Fail(variant.name, "result", result, plain, length, available);
    if (variantUsed != plainUsed) Fail(variant.name, "used", variantUsed, plainUsed, length, available);
    // A row that fails is dropped by every caller: its bytes mean nothing.
    if (plain == ResultSuccess && length > 0 && memcmp(out, row->data(), static_cast<size_t>(length)) != 0) {
      Fail(variant.name, "row", 0, 0, length, available);
    }
  }
  *used = plainUsed;
  return plain;
}

int32_t RowLength(const uint8_t* h) {
  uint32_t wide = h[1] | static_cast<uint32_t>(h[2]) << 8;
  switch (h[0] & 3) {
    case 0: return static_cast<int32_t>(wide % 16384);
    case 1: return static_cast<int32_t>(8 * 2 * (wide % 1024));
    case 2: return static_cast<int32_t>(24 * 2 * (wide % 342));
    default: return static_cast<int32_t>((1 + h[1] % 32) * 2 * (h[2] % 256));
  }
}

int32_t Available(const uint8_t* h, int32_t length, int32_t left) {
  int32_t wanted;
  switch (h[3] & 3) {
    case 0: wanted = left; break;
    case 1: wanted = 2 * length + 5; break;
    case 2: wanted = 100 + (h[3] >> 2); break;
    default: wanted = h[3] >> 2; break;
  }
  return wanted < left ? wanted : left;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enum : size_t { HeaderBytes = 4, MaxRows = 64 };
  if (size < HeaderBytes || size - HeaderBytes > 0x7FFFFFF) return 0;
  const uint8_t* h = data;
  int32_t total = static_cast<int32_t>(size - HeaderBytes);
  int32_t length = RowLength(h);
  // The packed bytes end at the guard: a row that may read all the rest reads them in place.
  static Guarded input, window;
  uint8_t* packed = GuardedEnd(&input, static_cast<size_t>(total));
  memcpy(packed, data + HeaderBytes, static_cast<size_t>(total));
  std::vector<uint8_t> row;
  int32_t at = 0;
  for (size_t k = 0; k < MaxRows && (k == 0 || at < total); ++k) {
    int32_t left = total - at;
    int32_t available = Available(h, length, left);
    const uint8_t* from = packed + at;
    if (available < left) {
      // A window shorter than the rest: its bytes moved up against a guard of their own.
      uint8_t* copy = GuardedEnd(&window, static_cast<size_t>(available));
      memcpy(copy, from, static_cast<size_t>(available));
      from = copy;
    }
    int32_t used = 0;
    int32_t result = CheckUnpackers(from, available, length, &used, &row);
    if (result == ResultSuccess) CheckPackers(row.data(), length);
    CheckPackers(packed + at, length < left ? length : left);
    at += result == ResultSuccess && used > 0 ? used : used + 1;
  }
  return 0;
}
