// Writes the animation the load benchmark of bench/compare-anim.sh times: frames of 8-bit
// palette indices (FFmpeg's rawvideo pal8: each frame's indices, then its 1024-byte palette)
// from standard input, as a FORM ANIM of operation-5 deltas against the frame two back.
//   make_anim OUT WIDTH HEIGHT PLANES < frames.pal8
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/anim_files.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_anim OUT WIDTH HEIGHT PLANES < frames.pal8\n");
    return 2;
  }
  anim::Movie movie;
  movie.width = static_cast<uint16_t>(std::atoi(argv[2]));
  movie.height = static_cast<uint16_t>(std::atoi(argv[3]));
  movie.planes = static_cast<uint8_t>(std::atoi(argv[4]));
  const size_t pixels = size_t{movie.width} * movie.height;
  std::vector<uint8_t> frame(pixels + 1024);
  while (std::fread(frame.data(), 1, frame.size(), stdin) == frame.size()) {
    anim::Frame f;
    f.operation = 5;
    f.pixels.assign(frame.begin(), frame.begin() + static_cast<long>(pixels));
    for (uint8_t& v : f.pixels) v &= static_cast<uint8_t>((1u << movie.planes) - 1);
    if (movie.frames.empty()) {
      // The palette of FFmpeg's rawvideo is 32-bit entries, blue, green, red, alpha in memory.
      for (int i = 0; i < (1 << movie.planes); ++i) {
        f.cmap.push_back(frame[pixels + 4 * i + 2]);
        f.cmap.push_back(frame[pixels + 4 * i + 1]);
        f.cmap.push_back(frame[pixels + 4 * i]);
      }
    }
    movie.frames.push_back(f);
  }
  if (movie.frames.empty()) {
    std::fprintf(stderr, "make_anim: no frames on standard input\n");
    return 1;
  }
  iff::Bytes file = anim::AnimFile(movie);
  FILE* out = std::fopen(argv[1], "wb");
  if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "make_anim: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%zu frames, %zu bytes\n", movie.frames.size(), file.size());
  return 0;
}
