// Slices of one zlib stream deflated by a pool of threads.
#include "zlib_slices.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

const size_t kWindow = 32768;  // what deflate can refer back to

struct Slice {
  std::vector<uint8_t> dictionary;  // the input just before this slice
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  uLong adler = 1;
  size_t inputSize = 0;
  bool last = false;
  bool done = false;
  bool ok = true;
};

// The bytes of a slice whose deflating decides whether matches pay (literalsWhereMatchesFail).
const size_t kProbeBytes = 32768;

// About what coding every byte on its own takes, in bytes: each byte's information (the
// order-0 entropy, which Huffman codes come within a few per cent of), but at least a bit,
// the shortest code.
double LiteralBytes(const uint8_t* data, size_t size) {
  uint32_t counts[4][256] = {};  // four tables: a run of one byte does not wait on one counter
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    ++counts[0][data[i]];
    ++counts[1][data[i + 1]];
    ++counts[2][data[i + 2]];
    ++counts[3][data[i + 3]];
  }
  for (; i < size; ++i) ++counts[0][data[i]];
  double bits = 0;
  for (int b = 0; b < 256; ++b) {
    const uint32_t n = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
    if (n != 0) bits += n * std::max(1.0, std::log2(static_cast<double>(size) / n));
  }
  return bits / 8;
}

// Deflates the rest of z's input with `flush` into `output`, grown as needed.
bool RunDeflate(z_stream* z, std::vector<uint8_t>* output, int flush) {
  for (;;) {
    z->next_out = output->data() + z->total_out;
    z->avail_out = static_cast<uInt>(output->size() - z->total_out);
    if (deflate(z, flush) == Z_STREAM_ERROR) return false;
    if (z->avail_out != 0) return true;
    output->resize(output->size() * 2);
  }
}

// Raw deflate of the slice, ended with a full flush (or the stream's end for the last one).
void Compress(Slice* slice, const DeflateSettings& settings) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, settings.level, Z_DEFLATED, -15, 9, settings.strategy) != Z_OK) {
    slice->ok = false;
    return;
  }
  if (settings.maxChain != 0)
    deflateTune(&z, settings.goodLength, settings.maxLazy, settings.niceLength, settings.maxChain);
  if (!slice->dictionary.empty())
    deflateSetDictionary(&z, slice->dictionary.data(), static_cast<uInt>(slice->dictionary.size()));
  const size_t size = slice->input.size();
  slice->output.resize(deflateBound(&z, static_cast<uLong>(size)) + 64);
  z.next_in = slice->input.data();
  // A short slice is deflated as set: its probe would be most of it.
  const size_t probe = settings.literalsWhereMatchesFail && size >= 4 * kProbeBytes ? kProbeBytes : 0;
  bool ok = true;
  if (probe != 0) {
    z.avail_in = static_cast<uInt>(probe);
    ok = RunDeflate(&z, &slice->output, Z_BLOCK);
    unsigned pendingBytes = 0;
    int pendingBits = 0;
    deflatePending(&z, &pendingBytes, &pendingBits);
    const double made = static_cast<double>(z.total_out) + pendingBytes + pendingBits / 8.0;
    // Matches that save under a tenth are not worth their search.
    // (zlib keeps the settings it had when it cannot change them.)
    if (ok && made > 0.9 * LiteralBytes(slice->input.data(), probe) &&
        deflateParams(&z, settings.level, Z_HUFFMAN_ONLY) == Z_STREAM_ERROR)
      ok = false;
  }
  z.avail_in = static_cast<uInt>(size - probe);
  if (ok) ok = RunDeflate(&z, &slice->output, slice->last ? Z_FINISH : Z_FULL_FLUSH);
  slice->ok = ok;
  slice->output.resize(z.total_out);
  deflateEnd(&z);
  slice->adler = adler32(adler32(0L, Z_NULL, 0), slice->input.data(), static_cast<uInt>(size));
  slice->inputSize = size;
  std::vector<uint8_t>().swap(slice->input);
  std::vector<uint8_t>().swap(slice->dictionary);
}

// The second byte of the zlib header: the level class, and the check bits.
uint8_t HeaderFlags(int level) {
  const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned flags = levelClass << 6;
  flags += 31 - (0x78u * 256 + flags) % 31;
  return static_cast<uint8_t>(flags);
}

}  // namespace

struct SliceCompressor {
  DeflateSettings settings;
  size_t sliceBytes = 0;
  size_t maxBusy = 1;  // slices handed out and not yet compressed
  std::mutex lock;
  std::condition_variable workReady, sliceDone;
  std::deque<std::unique_ptr<Slice>> inOrder;  // handed out, not yet taken
  std::deque<Slice*> waiting;                  // not yet picked up by a worker
  size_t busy = 0;
  std::vector<std::thread> workers;
  std::unique_ptr<Slice> filling;
  std::vector<uint8_t> recent;  // the last window of input, for the next slice
  uLong adler = 1;
  bool stopping = false, ended = false, headerTaken = false, trailerTaken = false;
};

namespace {

void Work(SliceCompressor* c) {
  for (;;) {
    Slice* slice;
    {
      std::unique_lock<std::mutex> guard(c->lock);
      c->workReady.wait(guard, [c] { return c->stopping || !c->waiting.empty(); });
      if (c->stopping) return;
      slice = c->waiting.front();
      c->waiting.pop_front();
    }
    try {
      Compress(slice, c->settings);
    } catch (const std::bad_alloc&) {
      slice->ok = false;  // reported by TakeCompressed: no exception may leave a thread
    }
    {
      std::lock_guard<std::mutex> guard(c->lock);
      slice->done = true;
      --c->busy;
    }
    c->sliceDone.notify_all();
  }
}

void HandOut(SliceCompressor* c, bool last) {
  std::unique_ptr<Slice> slice = std::move(c->filling);
  slice->last = last;
  slice->dictionary = c->recent;
  // The window for the next slice: the end of what came before and of this slice.
  const std::vector<uint8_t>& in = slice->input;
  if (in.size() >= kWindow) {
    c->recent.assign(in.end() - kWindow, in.end());
  } else {
    c->recent.insert(c->recent.end(), in.begin(), in.end());
    if (c->recent.size() > kWindow) c->recent.erase(c->recent.begin(), c->recent.end() - kWindow);
  }
  {
    std::unique_lock<std::mutex> guard(c->lock);
    c->sliceDone.wait(guard, [c] { return c->busy < c->maxBusy; });
    ++c->busy;
    c->waiting.push_back(slice.get());
    c->inOrder.push_back(std::move(slice));
  }
  c->workReady.notify_one();
  c->filling.reset(new Slice);
  c->filling->input.reserve(c->sliceBytes);
}

}  // namespace

SliceCompressor* StartSliceCompressor(const DeflateSettings& settings, size_t sliceBytes, unsigned threads) {
  SliceCompressor* c = new SliceCompressor;
  c->settings = settings;
  c->sliceBytes = std::max<size_t>(sliceBytes, 1);
  if (threads < 1) threads = 1;
  c->maxBusy = 2 * threads;
  c->filling.reset(new Slice);
  c->filling->input.reserve(c->sliceBytes);
  for (unsigned i = 0; i < threads; ++i) c->workers.emplace_back(Work, c);
  return c;
}

void AddToSlices(SliceCompressor* c, const uint8_t* data, size_t size) {
  while (size > 0) {
    std::vector<uint8_t>& in = c->filling->input;
    const size_t room = c->sliceBytes - in.size();
    const size_t n = std::min(room, size);
    in.insert(in.end(), data, data + n);
    data += n;
    size -= n;
    if (in.size() == c->sliceBytes) HandOut(c, false);
  }
}

void EndSlices(SliceCompressor* c) {
  HandOut(c, true);
  c->ended = true;
}

bool TakeCompressed(SliceCompressor* c, bool wait, std::vector<uint8_t>* out, bool* failed) {
  out->clear();
  *failed = false;
  std::unique_lock<std::mutex> guard(c->lock);
  if (wait && !c->inOrder.empty()) c->sliceDone.wait(guard, [c] { return c->inOrder.front()->done; });
  if (!c->inOrder.empty() && c->inOrder.front()->done) {
    Slice* slice = c->inOrder.front().get();
    if (!slice->ok) {
      *failed = true;
      return false;
    }
    if (!c->headerTaken) {
      out->push_back(0x78);  // deflate with a 32 KiB window
      out->push_back(HeaderFlags(c->settings.level));
      c->headerTaken = true;
    }
    out->insert(out->end(), slice->output.begin(), slice->output.end());
    c->adler = adler32_combine(c->adler, slice->adler, static_cast<z_off_t>(slice->inputSize));
    c->inOrder.pop_front();
  }
  if (c->ended && c->inOrder.empty()) {
    if (!c->trailerTaken) {
      for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(c->adler >> shift));
      c->trailerTaken = true;
    }
    return false;
  }
  return true;
}

void FreeSliceCompressor(SliceCompressor* c) {
  {
    std::lock_guard<std::mutex> guard(c->lock);
    c->stopping = true;
  }
  c->workReady.notify_all();
  for (std::thread& t : c->workers) t.join();
  delete c;
}
