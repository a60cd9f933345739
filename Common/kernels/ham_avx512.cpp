// HAM decoding with AVX-512, sixteen pixels at a time without a chain from pixel to pixel.
//
// The steps of ham_avx2.cpp ("clear these bits of the previous pixel, then set these") in
// 32-bit lanes of a 512-bit register: four rounds fold each pixel's step with the fifteen
// before it, each round a lane shift across the whole register, one three-way logic
// operation and an OR; only the last pixel of each sixteen waits for the sixteen before.
// Palette values are looked up in registers (the first 64 set values, two two-register
// permutes) rather than gathered, and the pixels' three bytes are packed by one byte
// permute, so the tail of a row is one more masked step instead of a scalar loop. Rows of
// 5, 6 and 7 planes take the same steps after their values are spread to bytes.
#include "kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start their results from a register left undefined on
// purpose, which its own warning then reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define KERNEL __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

namespace {

// (a & ~c) | b of the three operands (b, a, c): a step's set bits over the earlier pixel
// or step's, less what the step clears.
enum : int32_t { SetOverCleared = 0xF4 };

// The earlier steps of each lane's k lanes before (zeros, a step that does nothing,
// shifted in) folded into its own.
template <int32_t K>
KERNEL inline void Fold(__m512i* clear, __m512i* set) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i earlierClear = _mm512_alignr_epi32(*clear, zero, 16 - K);
  __m512i earlierSet = _mm512_alignr_epi32(*set, zero, 16 - K);
  *set = _mm512_ternarylogic_epi32(*set, earlierSet, *clear, SetOverCleared);
  *clear = _mm512_or_si512(*clear, earlierClear);
}

// What a row's steps are made from: per control value the bits it clears and how far its
// data moves (blue, red, green for controls 1, 2 and 3, as BuildHamTable makes them), the
// first 64 set values (the palette's), and the order of the output bytes.
struct Steps {
  __m512i clearOf, shiftOf, palette0, palette1, palette2, palette3, threeBytes;
};

template <int32_t DataBits>
KERNEL inline Steps StepsOf(const HamTable* table) {
  const int32_t top = (0xFF << (8 - DataBits)) & 0xFF;  // the bits a modify value sets
  const int32_t up = 8 - DataBits;                      // and how far its data moves to them
  // Byte 3j + c of the output is byte c of pixel j.
  alignas(64) static const uint8_t threeBytesOrder[64] = {
      0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28,
      29, 30, 32, 33, 34, 36, 37, 38, 40, 41, 42, 44, 45, 46, 48, 49, 50, 52, 53, 54, 56, 57,
      58, 60, 61, 62, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
  const uint32_t* set = table->Set;
  return Steps{_mm512_setr_epi32(0xFFFFFF, top << 16, top, top << 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
               _mm512_setr_epi32(0, 16 + up, up, 8 + up, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
               _mm512_loadu_si512(set),
               _mm512_loadu_si512(set + 16),
               _mm512_loadu_si512(set + 32),
               _mm512_loadu_si512(set + 48),
               _mm512_loadu_si512(threeBytesOrder)};
}

// Sixteen pixels from their values (one byte each, in the low bytes of `values`) after the
// pixel `before` (in every lane); count (1 to 16) of them stored at out, and rowLeft, the
// row's pixels from out on, says how far a whole store may reach. Returns the last pixel in
// every lane.
template <int32_t DataBits>
KERNEL inline __m512i DecodeSixteen(const Steps& steps, __m128i values16, __m512i before, uint8_t* out, int32_t count,
                                    int32_t rowLeft) {
  __m512i values = _mm512_cvtepu8_epi32(values16);
  __m512i control = _mm512_srli_epi32(values, DataBits);
  __m512i clear = _mm512_permutexvar_epi32(control, steps.clearOf);
  __m512i sets = _mm512_sllv_epi32(_mm512_and_si512(values, _mm512_set1_epi32((1 << DataBits) - 1)),
                                   _mm512_permutexvar_epi32(control, steps.shiftOf));
  __mmask16 fromPalette = _mm512_cmplt_epu32_mask(values, _mm512_set1_epi32(1 << DataBits));
  // Palette values are few in most HAM pictures: most steps look up none.
  if (fromPalette) {
    __mmask16 upperHalf = _mm512_test_epi32_mask(values, _mm512_set1_epi32(32));
    __mmask16 lower = static_cast<__mmask16>(fromPalette & ~upperHalf);
    __mmask16 upper = static_cast<__mmask16>(fromPalette & upperHalf);
    sets = _mm512_mask_mov_epi32(sets, lower, _mm512_permutex2var_epi32(steps.palette0, values, steps.palette1));
    sets = _mm512_mask_mov_epi32(sets, upper, _mm512_permutex2var_epi32(steps.palette2, values, steps.palette3));
  }
  Fold<1>(&clear, &sets);
  Fold<2>(&clear, &sets);
  Fold<4>(&clear, &sets);
  Fold<8>(&clear, &sets);
  __m512i pixels = _mm512_ternarylogic_epi32(sets, before, clear, SetOverCleared);
  __m512i bytes = _mm512_permutexvar_epi8(steps.threeBytes, pixels);
  // A whole store writes 16 bytes past the sixteen pixels, the next step's to overwrite:
  // while 22 pixels are left in the row.
  if (rowLeft >= 22) {
    _mm512_storeu_si512(out, bytes);
  } else {
    _mm512_mask_storeu_epi8(out, (1ull << (3 * count)) - 1, bytes);
  }
  return _mm512_permutexvar_epi32(_mm512_set1_epi32(15), pixels);
}

// Byte b of 64-bit lane g: input byte g × M + 7 − b where that is one of the lane's M
// bytes; and where value b of a lane starts.
struct SpreadOrder {
  uint8_t LaneBytes[64];
  uint8_t FieldStarts[64];
};

constexpr SpreadOrder SpreadOrderOf(int32_t m) {
  SpreadOrder order{};
  for (int32_t g = 0; g < 8; ++g) {
    for (int32_t b = 0; b < 8; ++b) {
      order.LaneBytes[8 * g + b] = static_cast<uint8_t>(7 - b < m ? g * m + 7 - b : 0);
      order.FieldStarts[8 * g + b] = static_cast<uint8_t>(64 - (b + 1) * m);
    }
  }
  return order;
}

// A row of M-bit values (5, 6 or 7): each 64 of them spread to bytes by one byte permute
// (each eight values' M bytes into a 64-bit lane, first byte highest) and one multishift
// (value j of a lane is the M bits at 64 − (j + 1) × M), then decoded sixteen at a time.
template <int32_t M, int32_t DataBits>
KERNEL void DecodeNarrow(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow) {
  const Steps steps = StepsOf<DataBits>(table);
  static constexpr SpreadOrder order = SpreadOrderOf(M);
  const __m512i byteOrder = _mm512_loadu_si512(order.LaneBytes);
  const __m512i starts = _mm512_loadu_si512(order.FieldStarts);
  const __m512i valueMask = _mm512_set1_epi8(static_cast<char>((1 << M) - 1));
  const int32_t width = page->Width;
  const int64_t rowBytes = (static_cast<int64_t>(width) * M + 7) / 8;
  __m512i before = _mm512_setzero_si512();
  for (int32_t i = 0; i < width; i += 64) {
    int64_t first = static_cast<int64_t>(i) / 8 * M;
    int64_t available = rowBytes - first;
    __m512i in = available >= 64 ? _mm512_loadu_si512(mergedRow + first)
                                 : _mm512_maskz_loadu_epi8((1ull << available) - 1, mergedRow + first);
    __m512i values = _mm512_and_si512(
        _mm512_multishift_epi64_epi8(starts, _mm512_permutexvar_epi8(byteOrder, in)), valueMask);
    for (int32_t q = 0; q < 4 && i + 16 * q < width; ++q) {
      int32_t left = width - i - 16 * q;
      __m128i values16 = q == 0   ? _mm512_castsi512_si128(values)
                         : q == 1 ? _mm512_extracti32x4_epi32(values, 1)
                         : q == 2 ? _mm512_extracti32x4_epi32(values, 2)
                                  : _mm512_extracti32x4_epi32(values, 3);
      before = DecodeSixteen<DataBits>(steps, values16, before, rgbRow + 3 * (i + 16 * q), left < 16 ? left : 16, left);
    }
  }
}

}  // namespace

// Must equal DecodeHamRowPlain.
KERNEL void DecodeHamRowAvx512(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow) {
  switch (page->Planes) {
    case 7: return DecodeNarrow<7, 6>(page, table, rgbRow, mergedRow);
    case 6: return DecodeNarrow<6, 4>(page, table, rgbRow, mergedRow);
    case 5: return DecodeNarrow<5, 6>(page, table, rgbRow, mergedRow);
    case 8: break;
    default: return DecodeHamRowPlain(page, table, rgbRow, mergedRow);
  }
  const Steps steps = StepsOf<6>(table);
  const int32_t width = page->Width;
  __m512i before = _mm512_setzero_si512();  // the pixel before the sixteen, in every lane
  for (int32_t i = 0; i < width; i += 16) {
    int32_t left = width - i;
    __m128i values16 = left >= 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(mergedRow + i))
                                  : _mm_maskz_loadu_epi8(static_cast<__mmask16>((1u << left) - 1), mergedRow + i);
    before = DecodeSixteen<6>(steps, values16, before, rgbRow + 3 * i, left < 16 ? left : 16, left);
  }
}

#else

void DecodeHamRowAvx512(const HamPage* page, const HamTable* table, uint8_t* rgbRow, const uint8_t* mergedRow) {
  DecodeHamRowPlain(page, table, rgbRow, mergedRow);
}

#endif
