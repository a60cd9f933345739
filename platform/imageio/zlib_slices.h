// One zlib stream compressed in slices on several threads: each slice is deflated on its own
// (primed with the 32 KiB before it, so little is lost at the seams) and ended with a full
// flush, and the pieces, in order, with one header and one Adler-32, form a single stream
// that any inflater reads. Bytes go in as they come; compressed pieces come out in order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct SliceCompressor;

// How every slice is deflated: `level` and `strategy` as zlib's, and deflateTune's four
// limits of the match search (0: the level's own).
struct DeflateSettings {
  int level = 6;
  int strategy = 0;  // Z_DEFAULT_STRATEGY
  int goodLength = 0, maxLazy = 0, niceLength = 0, maxChain = 0;
  // Each slice's first bytes are deflated as set; when their matches save too little over
  // coding every byte on its own, the rest of the slice is coded so (Huffman only). Noise
  // such as a photograph's grain leaves the match search nothing to find, at its full cost.
  bool literalsWhereMatchesFail = false;
};

// `sliceBytes` of input per slice; `threads` compressing at once.
SliceCompressor* StartSliceCompressor(const DeflateSettings& settings, size_t sliceBytes, unsigned threads);
// Adds input; a full slice goes to a worker. May wait while too many slices are in flight.
void AddToSlices(SliceCompressor* compressor, const uint8_t* data, size_t size);
// Ends the stream: the last slice is finished and the Adler-32 appended.
void EndSlices(SliceCompressor* compressor);
// Moves the next slice's compressed bytes, once ready, into `out` (emptied first; left empty
// when the next slice is not ready yet), with the stream's header before the first slice and
// its Adler-32 after the last; with `wait`, waits for the next slice. Taking slice by slice
// makes the pieces the same whatever the threads' timing. False once everything was taken
// after EndSlices, or when compression failed (then `failed` is set).
bool TakeCompressed(SliceCompressor* compressor, bool wait, std::vector<uint8_t>* out, bool* failed);
// Stops the workers and frees everything.
void FreeSliceCompressor(SliceCompressor* compressor);
