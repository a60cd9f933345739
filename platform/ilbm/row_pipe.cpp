// A ring of row slots between the module's row callback and one writing thread.
#include "row_pipe.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/imageio/image_stream.h"

#if defined(ILBM_ROW_PIPE_THREADS)
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// About 1 MiB of rows in flight: enough to ride over an uneven row, small beside the page.
const size_t kPipeBytes = size_t(1) << 20;

}  // namespace

struct RowPipe {
  RowStream* stream = nullptr;
  size_t rowBytes = 0;
  size_t slots = 0;
  size_t batch = 1;                        // rows that make a wake-up worth its cost
  std::vector<uint8_t> rows;               // slots × rowBytes
  std::vector<uint8_t> opacityRows;        // a copy of each slot's opacity row
  std::vector<const uint8_t*> opacities;   // one per slot: its opacity row or null
  size_t opacityBytes = 0;
  size_t written = 0;                      // rows handed on so far
  size_t taken = 0;                        // rows the thread has put
  bool closing = false;
  bool failed = false;
  // Who sleeps on `changed`: a wake-up is sent only to a side that waits, not for every row.
  bool workerWaits = false;
  bool callerWaits = false;
  std::string error;
  std::mutex lock;
  std::condition_variable changed;
  std::thread worker;
};

namespace {

void PutRows(RowPipe* pipe) {
  std::unique_lock<std::mutex> guard(pipe->lock);
  for (;;) {
    if (pipe->taken == pipe->written && !pipe->closing) {
      pipe->workerWaits = true;
      pipe->changed.wait(guard, [pipe] { return pipe->written - pipe->taken >= pipe->batch || pipe->closing; });
      pipe->workerWaits = false;
    }
    if (pipe->taken == pipe->written) return;  // closing, and nothing left
    const size_t slot = pipe->taken % pipe->slots;
    guard.unlock();
    // The slot is the thread's until `taken` moves past it.
    std::string error;
    const bool put = PutRow(pipe->stream, &pipe->rows[slot * pipe->rowBytes], &error, pipe->opacities[slot]);
    guard.lock();
    ++pipe->taken;
    if (!put && !pipe->failed) {
      pipe->failed = true;
      pipe->error = error;
    }
    if (pipe->callerWaits && (pipe->failed || pipe->slots - (pipe->written - pipe->taken) >= pipe->batch))
      pipe->changed.notify_all();
    if (pipe->failed) return;
  }
}

size_t SlotsFor(size_t rowBytes) { return kPipeBytes / rowBytes < 2 ? 2 : kPipeBytes / rowBytes; }
size_t BatchFor(size_t slots) { return slots / 4 < 1 ? 1 : slots / 4; }

}  // namespace

bool RowPipeGains(size_t rowBytes, uint32_t rows) {
  return rowBytes > 0 && rows > BatchFor(SlotsFor(rowBytes));
}

RowPipe* StartRowPipe(RowStream* stream, size_t rowBytes, size_t opacityBytes) {
  if (rowBytes == 0) return nullptr;
  RowPipe* pipe = new RowPipe;
  pipe->stream = stream;
  pipe->rowBytes = rowBytes;
  pipe->slots = SlotsFor(rowBytes);
  pipe->batch = BatchFor(pipe->slots);
  pipe->rows.assign(pipe->slots * rowBytes, 0);
  pipe->opacities.assign(pipe->slots, nullptr);
  pipe->opacityBytes = opacityBytes;
  pipe->opacityRows.assign(pipe->slots * opacityBytes, 0);
  try {
    pipe->worker = std::thread(PutRows, pipe);
  } catch (...) {
    delete pipe;
    return nullptr;
  }
  return pipe;
}

bool PipeRow(RowPipe* pipe, const uint8_t* row, const uint8_t* opacity) {
  std::unique_lock<std::mutex> guard(pipe->lock);
  if (!pipe->failed && pipe->written - pipe->taken == pipe->slots) {
    pipe->callerWaits = true;
    pipe->changed.wait(guard, [pipe] { return pipe->failed || pipe->written - pipe->taken < pipe->slots; });
    pipe->callerWaits = false;
  }
  if (pipe->failed) return false;
  const size_t slot = pipe->written % pipe->slots;
  guard.unlock();
  // No other thread touches a slot that `written` has not yet passed.
  std::memcpy(&pipe->rows[slot * pipe->rowBytes], row, pipe->rowBytes);
  if (opacity && pipe->opacityBytes) {
    uint8_t* copy = &pipe->opacityRows[slot * pipe->opacityBytes];
    std::memcpy(copy, opacity, pipe->opacityBytes);
    pipe->opacities[slot] = copy;
  } else {
    pipe->opacities[slot] = nullptr;
  }
  guard.lock();
  ++pipe->written;
  if (pipe->workerWaits && pipe->written - pipe->taken >= pipe->batch) pipe->changed.notify_all();
  return true;
}

bool FinishRowPipe(RowPipe* pipe, std::string* error) {
  {
    std::lock_guard<std::mutex> guard(pipe->lock);
    pipe->closing = true;
  }
  pipe->changed.notify_all();
  pipe->worker.join();
  const bool ok = !pipe->failed;
  if (!ok) *error = pipe->error;
  delete pipe;
  return ok;
}

#else

// Without threads every row is put by the caller.
RowPipe* StartRowPipe(RowStream*, size_t, size_t) { return nullptr; }
bool RowPipeGains(size_t, uint32_t) { return false; }
bool PipeRow(RowPipe*, const uint8_t*, const uint8_t*) { return false; }
bool FinishRowPipe(RowPipe*, std::string*) { return true; }

#endif
