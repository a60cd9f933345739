// A ring of row slots between the module's row callback on a decoding thread and a reader.
#include "page_rows.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "host/results.h"
#include "platform/imageio/image_io.h"
#include "pages.h"

namespace {

// About 1 MiB of rows in flight: enough to ride over an uneven row, small beside the page.
const size_t kRingBytes = size_t(1) << 20;

}  // namespace

struct PageRows {
  const FilterModule* module = nullptr;
  std::string path;
  FileInfo info{};
  Image shape;             // the layout of the rows, without pixels
  size_t rowBytes = 0;
  size_t slots = 0;
  std::vector<uint8_t> ring;  // slots × rowBytes
  // Counts of rows: put into the ring by the decoding thread, and released by the reader
  // (the row NextPageRow last gave stays the reader's until its next call).
  uint32_t written = 0;
  uint32_t released = 0;
  bool holding = false;
  bool stopping = false;   // the reader wants no more rows
  bool ended = false;      // the module returned
  int32_t result = ResultSuccess;
  std::mutex lock;
  std::condition_variable changed;
  std::thread worker;
};

namespace {

int32_t TK_STDCALL PutRow(HostValue userData, BitmapDescriptor* bitmap, uint8_t* row, int32_t, int32_t rowIndex,
                          int32_t rowCount, HostValue) {
  PageRows* rows = reinterpret_cast<PageRows*>(userData);
  std::unique_lock<std::mutex> guard(rows->lock);
  // The reader takes rows in order: a module that skipped one would shift every row after it.
  if (rowCount != 1 || rowIndex < 0 || static_cast<uint32_t>(rowIndex) != rows->written) return ResultBadFile;
  rows->changed.wait(guard, [rows] { return rows->stopping || rows->written - rows->released < rows->slots; });
  if (rows->stopping) return ResultBadFile;
  const size_t slot = rows->written % rows->slots;
  guard.unlock();
  // No other thread touches a slot that `written` has not yet passed.
  PageRowPixels(*bitmap, row, rows->shape, &rows->ring[slot * rows->rowBytes]);
  guard.lock();
  ++rows->written;
  rows->changed.notify_all();
  return ResultSuccess;
}

void Decode(PageRows* rows) {
  int32_t result = ResultNoMemory;
  // No exception may end the thread: the reader learns of the failure instead.
  try {
    std::unique_ptr<BitmapDescriptor> bitmap;
    result = LoadDescribedPage(*rows->module, rows->path, rows->info, PutRow, rows, nullptr, &bitmap);
  } catch (const std::bad_alloc&) {
  }
  std::lock_guard<std::mutex> guard(rows->lock);
  rows->result = result;
  rows->ended = true;
  rows->changed.notify_all();
}

}  // namespace

PageRows* StartPageRows(const FilterModule& module, const std::string& path, const FileInfo& info) {
  std::unique_ptr<PageRows> rows(new PageRows);
  rows->module = &module;
  rows->path = path;
  rows->info = info;
  rows->shape = PageLayout(info);
  rows->rowBytes = size_t(rows->shape.width) * (rows->shape.kind == ImageKind::Indexed ? 1 : 3);
  if (rows->rowBytes == 0) return nullptr;
  rows->slots = kRingBytes / rows->rowBytes < 2 ? 2 : kRingBytes / rows->rowBytes;
  rows->ring.assign(rows->slots * rows->rowBytes, 0);
  try {
    rows->worker = std::thread(Decode, rows.get());
  } catch (...) {
    return nullptr;
  }
  return rows.release();
}

const uint8_t* NextPageRow(PageRows* rows) {
  std::unique_lock<std::mutex> guard(rows->lock);
  if (rows->holding) {
    ++rows->released;
    rows->holding = false;
    rows->changed.notify_all();
  }
  rows->changed.wait(guard, [rows] { return rows->ended || rows->written > rows->released; });
  if (rows->written == rows->released) return nullptr;
  rows->holding = true;
  return &rows->ring[(rows->released % rows->slots) * rows->rowBytes];
}

int32_t FinishPageRows(PageRows* rows, uint32_t* delivered) {
  {
    std::lock_guard<std::mutex> guard(rows->lock);
    rows->stopping = true;
  }
  rows->changed.notify_all();
  rows->worker.join();
  const bool complete = rows->written == rows->shape.height;
  // Rows the reader no longer wanted stopped the module: that is no failure of the page.
  const int32_t result = complete ? ResultSuccess : rows->result;
  *delivered = rows->written;
  delete rows;
  return result;
}
