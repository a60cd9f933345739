// The sliced zlib stream of the PNG writer: whatever the slice size, the number of threads and
// the input, the pieces taken in order form one stream that zlib inflates to the input, and
// the same stream whatever the number of threads.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "platform/imageio/zlib_slices.h"

namespace {

std::vector<uint8_t> Input(size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // Runs and repeats for deflate to find, some across slice seams, and noise between.
    data[i] = (i / 700) % 3 == 0 ? static_cast<uint8_t>(state >> 24) : static_cast<uint8_t>(i % 251);
  }
  return data;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& stream, size_t expected) {
  std::vector<uint8_t> out(expected + 16);
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return {};
  out.resize(size);
  return out;
}

TEST(ZlibSlices, PiecesInOrderInflateToTheInput) {
  for (size_t size : {size_t(0), size_t(1), size_t(999), size_t(1000), size_t(1001), size_t(3500), size_t(200000)}) {
    for (size_t chunk : {size_t(1), size_t(333), size_t(4096)}) {
      std::vector<uint8_t> oneThread;
      for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("size " + std::to_string(size) + " threads " + std::to_string(threads) + " chunk " +
                     std::to_string(chunk));
        const std::vector<uint8_t> input = Input(size, static_cast<uint32_t>(size));
        SliceCompressor* c = StartSliceCompressor(7, chunk == 333 ? Z_FILTERED : Z_DEFAULT_STRATEGY, 1000, threads);
        std::vector<uint8_t> stream, piece;
        bool failed = false;
        for (size_t at = 0; at < size; at += chunk) {
          AddToSlices(c, input.data() + at, std::min(chunk, size - at));
          TakeCompressed(c, false, &piece, &failed);
          ASSERT_FALSE(failed);
          stream.insert(stream.end(), piece.begin(), piece.end());
        }
        EndSlices(c);
        bool more = true;
        while (more) {
          more = TakeCompressed(c, true, &piece, &failed);
          ASSERT_FALSE(failed);
          stream.insert(stream.end(), piece.begin(), piece.end());
        }
        FreeSliceCompressor(c);
        EXPECT_EQ(Inflate(stream, size), input);
        if (threads == 1) oneThread = stream;
        EXPECT_EQ(stream, oneThread);
      }
    }
  }
}

// Abandoned part way, the workers stop and nothing is left running.
TEST(ZlibSlices, AStreamCanBeAbandoned) {
  SliceCompressor* c = StartSliceCompressor(7, Z_DEFAULT_STRATEGY, 1000, 4);
  const std::vector<uint8_t> input = Input(50000, 3);
  AddToSlices(c, input.data(), input.size());
  FreeSliceCompressor(c);
}

}  // namespace
#endif
