// One zlib stream compressed in slices on several threads: each slice is deflated on its own
// (primed with the 32 KiB before it, so little is lost at the seams) and ended with a full
// flush, and the pieces, in order, with one header and one Adler-32, form a single stream
// that any inflater reads. Bytes go in as they come; compressed pieces come out in order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct SliceCompressor;

// `level` and `strategy` as zlib's; `sliceBytes` of input per slice; `threads` compressing
// at once.
SliceCompressor* StartSliceCompressor(int level, int strategy, size_t sliceBytes, unsigned threads);
// Adds input; a full slice goes to a worker. May wait while too many slices are in flight.
void AddToSlices(SliceCompressor* compressor, const uint8_t* data, size_t size);
// Ends the stream: the last slice is finished and the Adler-32 appended.
void EndSlices(SliceCompressor* compressor);
// Moves the compressed bytes that are ready, in stream order, into `out` (emptied first);
// with `wait`, waits for the next piece when none is ready. False once everything was taken
// after EndSlices, or when compression failed (then `failed` is set).
bool TakeCompressed(SliceCompressor* compressor, bool wait, std::vector<uint8_t>* out, bool* failed);
// Stops the workers and frees everything.
void FreeSliceCompressor(SliceCompressor* compressor);
