// Template: output bytes from the pixel bytes of one block of 16 plane bytes (128 pixels),
// shared by the SIMD merges (merge_xmm_template.h, merge_avx2.cpp). Included inside the
// variant's anonymous namespace. bytes[c][j] holds, in pixel order, the byte c of each pixel
// of plane bytes 2j and 2j + 1; c counts 8-plane chunks from the highest planes down.
//
// The including file defines first:
//   KERNEL             the target attribute of every function here
//   PLANAR_HAS_PSHUFB  only where the instruction set has byte shuffles (SSSE3, AVX2)
// and includes the intrinsics header of its instruction set (SSE2 at least), <string.h>
// and, with PLANAR_HAS_PSHUFB, <utility>.
//
// It defines: EmitBlock (a block's output bytes for any depth BlockDepth allows),
// BlockDepth (the depths the blocks serve), ChunkRows (the plane rows of each 8-plane chunk,
// null for the planes a chunk lacks) and MergeRest (the row's end through MergePlanesPlain);
// PackOddDepth, JoinPairs, the odd-depth shuffle and the three-byte helpers are theirs.

#if defined(PLANAR_HAS_PSHUFB)
// Byte n of the shuffle (of each 128-bit half) that puts two 64-bit lanes of M-bit pixel
// bits (eight pixels each, the first highest) in byte order: the first lane's M bytes
// highest first, then the second's.
constexpr char OddDepthSource(int32_t m, int32_t n) {
  return n < m ? static_cast<char>(m - 1 - n) : n < 2 * m ? static_cast<char>(8 + 2 * m - 1 - n) : static_cast<char>(-128);
}

template <int32_t M, int32_t... N>
KERNEL inline __m128i OddDepthShuffle(std::integer_sequence<int32_t, N...>) {
  return _mm_setr_epi8(OddDepthSource(M, N)...);
}
#endif

// The shallow depths that do not pack with whole-byte shifts (3, 5, 6 and 7 planes): the
// bits of neighbours joined in lanes of 16, 32 and 64 bits until each 64-bit lane holds its
// eight pixels' bits, then put in byte order and stored through a buffer, since each store
// writes more than its lane's M bytes.
template <int32_t M>
KERNEL inline void PackOddDepthOf(const __m128i* bytes, uint8_t* out) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF), lowWords = _mm_set1_epi32(0xFFFF);
  const __m128i lowDoubles = _mm_set_epi32(0, -1, 0, -1);
  alignas(16) uint8_t packed[16 * M + 16];
  for (int32_t j = 0; j < 8; ++j) {
    __m128i x = bytes[j];
    x = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(x, lowBytes), M), _mm_srli_epi16(x, 8));
    x = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(x, lowWords), 2 * M), _mm_srli_epi32(x, 16));
    x = _mm_or_si128(_mm_slli_epi64(_mm_and_si128(x, lowDoubles), 4 * M), _mm_srli_epi64(x, 32));
#if defined(PLANAR_HAS_PSHUFB)
    x = _mm_shuffle_epi8(x, OddDepthShuffle<M>(std::make_integer_sequence<int32_t, 16>()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + 2 * M * j), x);
#else
    // The lane's M bytes moved to its top, then its bytes reversed (in each 16-bit word, then
    // the words), so they stand highest first at its start.
    x = _mm_slli_epi64(x, 64 - 8 * M);
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x1B), 0x1B);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(packed + 2 * M * j), x);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(packed + 2 * M * j + M), _mm_unpackhi_epi64(x, x));
#endif
  }
  memcpy(out, packed, 16 * M);
}

KERNEL inline void PackOddDepth(const __m128i* bytes, int32_t planes, uint8_t* out) {
  switch (planes) {
    case 3: PackOddDepthOf<3>(bytes, out); break;
    case 5: PackOddDepthOf<5>(bytes, out); break;
    case 6: PackOddDepthOf<6>(bytes, out); break;
    default: PackOddDepthOf<7>(bytes, out); break;
  }
}

// Two neighbouring pixel values of `width` bits in each 16-bit lane (left one low) become
// one value of twice the width in the low byte.
KERNEL inline __m128i JoinPairs(__m128i a, __m128i b, int width) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  __m128i va = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(a, width), _mm_srli_epi16(a, 8)), low);
  __m128i vb = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(b, width), _mm_srli_epi16(b, 8)), low);
  return _mm_packus_epi16(va, vb);
}

#if defined(PLANAR_HAS_PSHUFB)
// 48 bytes of 16 three-byte pixels from their bytes 0, 1 and 2: byte n of output vector Q
// is byte (16Q + n) mod 3 of pixel (16Q + n) / 3.
constexpr char ThreeByteSource(int32_t q, int32_t c, int32_t n) {
  return (16 * q + n) % 3 == c ? static_cast<char>((16 * q + n) / 3) : static_cast<char>(-128);
}

template <int32_t Q, int32_t C, int32_t... N>
KERNEL inline __m128i ThreeByteShuffle(std::integer_sequence<int32_t, N...>) {
  return _mm_setr_epi8(ThreeByteSource(Q, C, N)...);
}

template <int32_t Q>
KERNEL inline __m128i ThreeByteVector(__m128i first, __m128i second, __m128i third) {
  const std::make_integer_sequence<int32_t, 16> n;
  __m128i a = _mm_shuffle_epi8(first, ThreeByteShuffle<Q, 0>(n));
  __m128i b = _mm_shuffle_epi8(second, ThreeByteShuffle<Q, 1>(n));
  __m128i c = _mm_shuffle_epi8(third, ThreeByteShuffle<Q, 2>(n));
  return _mm_or_si128(_mm_or_si128(a, b), c);
}

KERNEL inline void EmitThreeByteBlock(const __m128i (*bytes)[8], uint8_t* out) {
  for (int32_t j = 0; j < 8; ++j) {
    __m128i* at = reinterpret_cast<__m128i*>(out + 48 * j);
    _mm_storeu_si128(at, ThreeByteVector<0>(bytes[0][j], bytes[1][j], bytes[2][j]));
    _mm_storeu_si128(at + 1, ThreeByteVector<1>(bytes[0][j], bytes[1][j], bytes[2][j]));
    _mm_storeu_si128(at + 2, ThreeByteVector<2>(bytes[0][j], bytes[1][j], bytes[2][j]));
  }
}
#else
// Four pixels of three bytes from 32-bit lanes (byte 3 empty) into 12 bytes.
KERNEL inline void StoreThreeByteQuad(__m128i quad, uint8_t* out) {
  // Within each 64-bit lane: the lane's first pixel in bytes 0-2, its second in bytes 3-5.
  const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i second = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000u), 0x0000FFFF,
                                       static_cast<int>(0xFF000000u));
  __m128i lanes = _mm_or_si128(_mm_and_si128(quad, first), _mm_and_si128(_mm_srli_epi64(quad, 8), second));
  // Then the upper lane's six bytes right after the lower lane's.
  const __m128i bytes0to5 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
  const __m128i bytes6to11 = _mm_set_epi32(0, -1, static_cast<int>(0xFFFF0000u), 0);
  __m128i joined = _mm_or_si128(_mm_and_si128(lanes, bytes0to5),
                                _mm_and_si128(_mm_srli_si128(lanes, 2), bytes6to11));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), joined);
  uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(joined, 8)));
  memcpy(out + 8, &tail, 4);
}

KERNEL inline void EmitThreeByteBlock(const __m128i (*bytes)[8], uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t j = 0; j < 8; ++j) {
    __m128i lowPairs = _mm_unpacklo_epi8(bytes[0][j], bytes[1][j]);
    __m128i highPairs = _mm_unpackhi_epi8(bytes[0][j], bytes[1][j]);
    __m128i lowThird = _mm_unpacklo_epi8(bytes[2][j], zero);
    __m128i highThird = _mm_unpackhi_epi8(bytes[2][j], zero);
    uint8_t* at = out + 48 * j;
    StoreThreeByteQuad(_mm_unpacklo_epi16(lowPairs, lowThird), at);
    StoreThreeByteQuad(_mm_unpackhi_epi16(lowPairs, lowThird), at + 12);
    StoreThreeByteQuad(_mm_unpacklo_epi16(highPairs, highThird), at + 24);
    StoreThreeByteQuad(_mm_unpackhi_epi16(highPairs, highThird), at + 36);
  }
}
#endif

KERNEL inline void EmitBlock(const __m128i (*bytes)[8], int32_t chunks, int32_t planes, uint8_t* out) {
  if (chunks == 1) {
    const __m128i* v = bytes[0];
    switch (planes) {
      case 8:
        for (int32_t j = 0; j < 8; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + j, v[j]);
        return;
      case 4:
        for (int32_t j = 0; j < 4; ++j) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + j, JoinPairs(v[2 * j], v[2 * j + 1], 4));
        }
        return;
      case 2:
        for (int32_t j = 0; j < 2; ++j) {
          __m128i a = JoinPairs(v[4 * j], v[4 * j + 1], 2);
          __m128i b = JoinPairs(v[4 * j + 2], v[4 * j + 3], 2);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + j, JoinPairs(a, b, 4));
        }
        return;
      default:
        PackOddDepth(v, planes, out);
        return;
    }
  }
  if (chunks == 2) {
    for (int32_t j = 0; j < 8; ++j) {
      __m128i* at = reinterpret_cast<__m128i*>(out + 32 * j);
      _mm_storeu_si128(at, _mm_unpacklo_epi8(bytes[0][j], bytes[1][j]));
      _mm_storeu_si128(at + 1, _mm_unpackhi_epi8(bytes[0][j], bytes[1][j]));
    }
    return;
  }
  if (chunks == 3) {
    EmitThreeByteBlock(bytes, out);
    return;
  }
  if (chunks == 4) {
    for (int32_t j = 0; j < 8; ++j) {
      __m128i lowFront = _mm_unpacklo_epi8(bytes[0][j], bytes[1][j]);
      __m128i highFront = _mm_unpackhi_epi8(bytes[0][j], bytes[1][j]);
      __m128i lowBack = _mm_unpacklo_epi8(bytes[2][j], bytes[3][j]);
      __m128i highBack = _mm_unpackhi_epi8(bytes[2][j], bytes[3][j]);
      __m128i* at = reinterpret_cast<__m128i*>(out + 64 * j);
      _mm_storeu_si128(at, _mm_unpacklo_epi16(lowFront, lowBack));
      _mm_storeu_si128(at + 1, _mm_unpackhi_epi16(lowFront, lowBack));
      _mm_storeu_si128(at + 2, _mm_unpacklo_epi16(highFront, highBack));
      _mm_storeu_si128(at + 3, _mm_unpackhi_epi16(highFront, highBack));
    }
    return;
  }
  // Any other multiple of 8 planes: byte c of every pixel in turn.
  alignas(16) uint8_t values[128];
  for (int32_t c = 0; c < chunks; ++c) {
    for (int32_t j = 0; j < 8; ++j) _mm_store_si128(reinterpret_cast<__m128i*>(values) + j, bytes[c][j]);
    for (int32_t i = 0; i < 128; ++i) out[i * chunks + c] = values[i];
  }
}

// Whether the SIMD path takes this depth; the rest go the plain way.
inline bool BlockDepth(int32_t planes) { return (planes >= 2 && planes <= 8) || (planes % 8 == 0 && planes > 0); }

// Plane row pointers of each chunk: chunk c has the planes from (planes − 8 − 8c) to (planes − 1 − 8c), lowest
// first; a page of fewer than 8 planes has one chunk with null rows above its planes.
inline int32_t ChunkRows(uint8_t* const* planeRows, int32_t planes, const uint8_t* (*rows)[8]) {
  if (planes < 8) {
    for (int32_t p = 0; p < 8; ++p) rows[0][p] = p < planes ? planeRows[p] : nullptr;
    return 1;
  }
  int32_t chunks = planes / 8;
  for (int32_t c = 0; c < chunks; ++c) {
    for (int32_t p = 0; p < 8; ++p) rows[c][p] = planeRows[planes - 8 - 8 * c + p];
  }
  return chunks;
}

// The groups from `done` on, the plain way.
inline void MergeRest(uint8_t* output, int32_t length, uint8_t* const* planeRows, int32_t planes,
                      int32_t planeRowBytes, int32_t done) {
  uint8_t* shifted[256];
  for (int32_t p = 0; p < planes; ++p) shifted[p] = planeRows[p] + done;
  int64_t at = static_cast<int64_t>(done) * planes;
  MergePlanesPlain(output + at, length - static_cast<int32_t>(at), shifted, planes, planeRowBytes - done);
}
