// Slices of one zlib stream deflated by a pool of threads.
#include "zlib_slices.h"

#include <zlib.h>

#include <algorithm>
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

// Raw deflate of the slice, ended with a full flush (or the stream's end for the last one).
void Compress(Slice* slice, int level, int strategy) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy) != Z_OK) {
    slice->ok = false;
    return;
  }
  if (!slice->dictionary.empty())
    deflateSetDictionary(&z, slice->dictionary.data(), static_cast<uInt>(slice->dictionary.size()));
  slice->output.resize(deflateBound(&z, static_cast<uLong>(slice->input.size())) + 64);
  z.next_in = slice->input.data();
  z.avail_in = static_cast<uInt>(slice->input.size());
  const int flush = slice->last ? Z_FINISH : Z_FULL_FLUSH;
  for (;;) {
    z.next_out = slice->output.data() + z.total_out;
    z.avail_out = static_cast<uInt>(slice->output.size() - z.total_out);
    const int result = deflate(&z, flush);
    if (result == Z_STREAM_ERROR) {
      slice->ok = false;
      break;
    }
    if (z.avail_out == 0) {
      slice->output.resize(slice->output.size() * 2);
      continue;
    }
    break;
  }
  slice->output.resize(z.total_out);
  deflateEnd(&z);
  slice->adler = adler32(adler32(0L, Z_NULL, 0), slice->input.data(), static_cast<uInt>(slice->input.size()));
  slice->inputSize = slice->input.size();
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
  int level = 6;
  int strategy = Z_DEFAULT_STRATEGY;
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
      Compress(slice, c->level, c->strategy);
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

SliceCompressor* StartSliceCompressor(int level, int strategy, size_t sliceBytes, unsigned threads) {
  SliceCompressor* c = new SliceCompressor;
  c->level = level;
  c->strategy = strategy;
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
      out->push_back(HeaderFlags(c->level));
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
