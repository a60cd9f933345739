#include "animation.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "filter/anim_rows.h"
#include "host/kernel.h"
#include "host/results.h"
#include "messages.h"

namespace {

// The pass's state: the frame being gathered, row by row, for the writer.
struct FramePass {
  const FileInfo* first;
  const std::function<int(const ComposedFrame&)>* write;
  FileInfo info{};
  BitmapDescriptor bitmap{};
  std::vector<uint8_t> rows;
  size_t rowBytes = 0;
  uint32_t frameNumber = 0;  // the frame being composed
  uint32_t framesDone = 0;   // frames handed to the writer
  int status = ExitSuccess;  // the writer's, once it failed
};

int32_t BeginFrame(void* context, const AnimFrameFacts* frame, const ImageDescriptor* page, const uint8_t* palette,
                   int32_t paletteCount) {
  auto* pass = static_cast<FramePass*>(context);
  pass->frameNumber = static_cast<uint32_t>(frame->Number);
  pass->info = *pass->first;
  pass->info.PageNumber = pass->frameNumber;
  pass->bitmap = BitmapDescriptor{};
  pass->bitmap.Width = page->Width;
  pass->bitmap.Height = page->Height;
  pass->bitmap.BitsPerPixel = page->BitsPerPixel;
  pass->bitmap.ColorOrder = page->ColorOrder;
  pass->bitmap.RowOrder = page->RowOrder;
  pass->bitmap.AttachedPaletteCount = -1;
  if (palette && KernelAttachPalette(&pass->bitmap, palette, paletteCount) != ResultSuccess) return ResultNoMemory;
  pass->rowBytes = static_cast<size_t>(page->BitmapRowBytes);
  try {
    pass->rows.resize(pass->rowBytes * page->Height);
  } catch (const std::bad_alloc&) {
    return ResultNoMemory;
  }
  return ResultSuccess;
}

int32_t FrameRow(void* context, const uint8_t* row, int32_t rowIndex) {
  auto* pass = static_cast<FramePass*>(context);
  std::memcpy(pass->rows.data() + pass->rowBytes * static_cast<size_t>(rowIndex), row, pass->rowBytes);
  return ResultSuccess;
}

int32_t EndFrame(void* context, const AnimFrameFacts* frame) {
  auto* pass = static_cast<FramePass*>(context);
  const ComposedFrame composed{frame, &pass->info, &pass->bitmap, pass->rows.data(), pass->rowBytes};
  pass->status = (*pass->write)(composed);
  ++pass->framesDone;
  return pass->status == ExitSuccess ? ResultSuccess : ResultWriteFailed;
}

}  // namespace

bool IsAnimationFile(const std::string& path) {
  // Only a regular file is opened: a FIFO would wait for a writer, and a device be read from.
  struct stat facts;
  if (stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return false;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  unsigned char header[12] = {};
  const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
  std::fclose(file);
  return read && std::memcmp(header, "FORM", 4) == 0 && std::memcmp(header + 8, "ANIM", 4) == 0;
}

int ForEachComposedFrame(const std::string& path, const FileInfo& first,
                         const std::function<int(const ComposedFrame&)>& write, uint32_t* failedFrame,
                         int32_t* result) {
  FramePass pass;
  pass.first = &first;
  pass.write = &write;
  const AnimFrameRows rows{&pass, BeginFrame, FrameRow, EndFrame};
  *failedFrame = 0;
  *result = LoadAnimFrames(path.c_str(), &rows);
  if (pass.status != ExitSuccess) return pass.status;
  if (*result == ResultSuccess) return ExitSuccess;
  // The module stopped on the frame behind the last one written.
  *failedFrame = pass.framesDone + 1;
  return ExitFailure;
}
