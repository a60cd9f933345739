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
// Moves the next slice's compressed bytes, once ready, into `out` (emptied first; left empty
// when the next slice is not ready yet), with the stream's header before the first slice and
// its Adler-32 after the last; with `wait`, waits for the next slice. Taking slice by slice
// makes the pieces the same whatever the threads' timing. False once everything was taken
// after EndSlices, or when compression failed (then `failed` is set).
bool TakeCompressed(SliceCompressor* compressor, bool wait, std::vector<uint8_t>* out, bool* failed);
// Stops the workers and frees everything.
void FreeSliceCompressor(SliceCompressor* compressor);
