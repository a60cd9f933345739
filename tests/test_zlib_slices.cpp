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
        DeflateSettings settings;
        settings.level = 7;
        settings.strategy = chunk == 333 ? Z_FILTERED : Z_DEFAULT_STRATEGY;
        SliceCompressor* c = StartSliceCompressor(settings, 1000, threads);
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

// The whole input in one go, the stream taken at the end.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& input, const DeflateSettings& settings, size_t sliceBytes,
                             unsigned threads) {
  SliceCompressor* c = StartSliceCompressor(settings, sliceBytes, threads);
  AddToSlices(c, input.data(), input.size());
  EndSlices(c);
  std::vector<uint8_t> stream, piece;
  bool failed = false, more = true;
  while (more) {
    more = TakeCompressed(c, true, &piece, &failed);
    EXPECT_FALSE(failed);
    stream.insert(stream.end(), piece.begin(), piece.end());
  }
  FreeSliceCompressor(c);
  return stream;
}

// Slices of noise are coded byte by byte and the others deflated: one stream still, the same
// on any number of threads, hardly larger than searching all of it for matches, and the
// slices with something to match still small.
TEST(ZlibSlices, NoiseIsCodedByteByByteAndTheRestDeflated) {
  const size_t slice = 256 * 1024;
  std::vector<uint8_t> input(4 * slice - 5000);
  uint32_t state = 7;
  for (size_t i = 0; i < input.size(); ++i) {
    state = state * 1103515245u + 12345u;
    // Grain of 32 levels in slices 0 and 2 (a photograph's), rows of a repeating ramp in 1 and 3.
    input[i] = (i / slice) % 2 == 0 ? static_cast<uint8_t>(state >> 27) : static_cast<uint8_t>((i % 3000) / 12);
  }
  DeflateSettings settings;
  settings.level = 4;
  settings.strategy = Z_FILTERED;
  const std::vector<uint8_t> searched = Deflate(input, settings, slice, 1);
  settings.literalsWhereMatchesFail = true;
  const std::vector<uint8_t> stream = Deflate(input, settings, slice, 1);
  EXPECT_EQ(Inflate(stream, input.size()), input);
  EXPECT_EQ(Deflate(input, settings, slice, 3), stream);
  EXPECT_NE(stream, searched);
  EXPECT_LE(stream.size(), searched.size() + searched.size() / 500);
  // Noise of 5 bits a byte, and next to nothing for the ramps.
  EXPECT_LT(stream.size(), 2 * slice * 5 / 8 + 8192);
}

// Abandoned part way, the workers stop and nothing is left running.
TEST(ZlibSlices, AStreamCanBeAbandoned) {
  SliceCompressor* c = StartSliceCompressor(DeflateSettings(), 1000, 4);
  const std::vector<uint8_t> input = Input(50000, 3);
  AddToSlices(c, input.data(), input.size());
  FreeSliceCompressor(c);
}

}  // namespace
#endif
