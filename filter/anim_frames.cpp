// FORM ANIM: the frames' operations judged, and the frames composed from the first frame's
// BODY and the later frames' data, through the frame walk of Common/page_rules.
#include "anim_frames.h"

#include <string.h>

#include "Common/iff_format.h"
#include "Common/kernel_io.h"
#include "Common/kernels/kernels.h"
#include "anim_delta.h"

namespace {

void Release(void* pointer) {
  if (pointer) KernelRelease(pointer, KERNEL_TAG);
}

// Whether a frame after the first can be composed, as far as its ANHD says.
PageReason FrameReason(const AnimFrameFacts* frame, int32_t planes) {
  if (!AnimFrameBuilt(frame->Operation, frame->Bits)) return PageReasonFrameOperation;
  if (frame->Interleave > 2) return PageReasonFrameInterleave;
  // The deltas' pointer tables name 8 planes.
  if (frame->Operation != AnimOperationBody && planes > 8) return PageReasonFrameDeepDelta;
  return PageReasonFine;
}

// A walk over the frames of the file open as `file`, outside FindPage: its problems are
// noted in a scratch record.
PageFacts WalkFacts(int32_t file) {
  PageFacts facts;
  memset(&facts, 0, sizeof facts);
  facts.FileLength = KernelSeek(file, 0, KernelSeekEnd);
  return facts;
}

// The planes of one frame and what composing needs.
struct Composer {
  AnimPlanes frame;       // the planes being written
  uint8_t* previous;      // the frame before, for interleave 1
  int32_t bodyRowBytes;   // a BODY row, mask plane included
  int32_t compression;
  uint8_t* row;           // one unpacked BODY row
  uint8_t* data;          // the data chunk of the frame
  int32_t dataCapacity;
};

// A BODY into the planes: the rows of the first frame's BMHD, unpacked or ByteRun1.
int32_t DecodeBody(Composer* c, const uint8_t* body, int32_t size) {
  const AnimPlanes* f = &c->frame;
  int32_t at = 0;
  for (int32_t y = 0; y < f->Height; ++y) {
    const uint8_t* source;
    if (c->compression == CompressionNone) {
      if (size - at < c->bodyRowBytes) return ResultBadFile;
      source = body + at;
      at += c->bodyRowBytes;
    } else {
      int32_t used = 0;
      if (UnpackByteRun1(body + at, size - at, c->row, c->bodyRowBytes, &used) != ResultSuccess) return ResultBadFile;
      source = c->row;
      at += used;
    }
    for (int32_t p = 0; p < f->PlaneCount; ++p) {
      memcpy(f->Planes + static_cast<int64_t>(p) * f->PlaneBytes + static_cast<int64_t>(y) * f->RowBytes,
             source + p * f->RowBytes, static_cast<size_t>(f->RowBytes));
    }
  }
  return ResultSuccess;
}

// The frame's data chunk, read whole into the composer's buffer, which grows as needed and
// never beyond a chunk the file holds (the walk checked each lies within its frame).
int32_t ReadFrameData(Composer* c, int32_t file, const AnimFrameFacts* frame) {
  if (frame->DataSize > c->dataCapacity) {
    Release(c->data);
    c->dataCapacity = 0;
    c->data = static_cast<uint8_t*>(KernelAllocate(frame->DataSize, 1, KERNEL_TAG));
    if (!c->data) return ResultNoWorkMemory;
    c->dataCapacity = frame->DataSize;
  }
  if (KernelSeek(file, frame->DataOffset, KernelSeekStart) < 0) return ResultSeekFailed;
  if (ReadFully(file, c->data, frame->DataSize) != frame->DataSize) return ResultReadFailed;
  return ResultSuccess;
}

// Frame k from frames k − 1 (in c->previous) and k − 2 (in c->frame.Planes), into
// c->frame.Planes.
int32_t ComposeFrame(Composer* c, int32_t file, const AnimFrameFacts* frame) {
  int32_t result = ReadFrameData(c, file, frame);
  if (result != ResultSuccess) return result;
  if (frame->Operation == AnimOperationBody) return DecodeBody(c, c->data, frame->DataSize);
  if (frame->Interleave == 1) {
    memcpy(c->frame.Planes, c->previous, static_cast<size_t>(c->frame.PlaneBytes) * c->frame.PlaneCount);
  }
  result = ApplyAnimDelta(frame->Operation, frame->Bits, c->data, frame->DataSize, &c->frame);
  // The frame's operation was judged built: every failure of its data is damage.
  return result == ResultSuccess ? result : ResultBadFile;
}

struct LastFrame {
  uint8_t* planes;
  int32_t bytes;
};

int32_t KeepLastFrame(void* context, const AnimFrameView* frame) {
  auto* last = static_cast<LastFrame*>(context);
  memcpy(last->planes, frame->Planes, static_cast<size_t>(last->bytes));
  return ResultSuccess;
}

}  // namespace

PageReason AnimFramesReason(int32_t file, const PageFacts* facts, AnimFrameFacts* failed) {
  PageFacts scratch = WalkFacts(file);
  AnimWalk walk;
  StartAnimWalk(&scratch, &walk);
  AnimFrameFacts frame;
  bool found = true;
  while (static_cast<uint32_t>(walk.Frames) < facts->PageNumber) {
    PageReason reason = NextAnimFrame(file, &walk, true, &scratch, &frame, &found);
    if (reason != PageReasonFine) return reason;
    if (!found) break;
    if (frame.Number == 1) continue;
    reason = FrameReason(&frame, PagePlanes(facts));
    if (reason != PageReasonFine) {
      if (failed) *failed = frame;
      return reason;
    }
  }
  return PageReasonFine;
}

void NameAnimFrame(const AnimFrameFacts* frame, char16_t* name) {
  bool longs = (frame->Bits & AnimBitsLongData) != 0;
  const char16_t* text = nullptr;
  switch (frame->Operation) {
    case AnimOperationBody: text = u"ANIM-0 Body"; break;
    case AnimOperationByteVertical: text = u"ANIM-5 Byte Delta"; break;
    case AnimOperationVertical: text = longs ? u"ANIM-7 Long Delta" : u"ANIM-7 Short Delta"; break;
    case AnimOperationVerticalItems: text = longs ? u"ANIM-8 Long Delta" : u"ANIM-8 Short Delta"; break;
    default: break;
  }
  int32_t i = 0;
  if (text) {
    for (; i < CompressionNameUnits - 1 && text[i] != 0; ++i) name[i] = text[i];
  } else {
    // Other operations by their number: "ANIM-108 Delta".
    const char16_t* head = u"ANIM-";
    for (; head[i] != 0; ++i) name[i] = head[i];
    int32_t op = frame->Operation & 0xFF, digits = op >= 100 ? 3 : op >= 10 ? 2 : 1;
    for (int32_t d = digits - 1; d >= 0; --d, op /= 10) name[i + d] = static_cast<char16_t>(u'0' + op % 10);
    i += digits;
    const char16_t* tail = u" Delta";
    for (int32_t t = 0; tail[t] != 0; ++t) name[i++] = tail[t];
  }
  name[i] = 0;
}

int32_t ComposeAnimFrames(int32_t file, const ImageDescriptor* descriptor, uint32_t lastFrame,
                          AnimFrameSink sink, void* context) {
  const IlbmHeaderState* state = HeaderState(descriptor);
  int32_t planeCount = BmhdPlaneCount(state);
  // Within WholePlanesLimit and what the first frame's BODY can fill: the walk's rules.
  int64_t planeBytes = static_cast<int64_t>(descriptor->PlaneRowBytes) * descriptor->Height;
  int64_t bytes = planeBytes * planeCount;
  if (bytes > WholePlanesLimit) return ResultImageTooLarge;

  Composer c{};
  c.frame = AnimPlanes{nullptr, planeCount, descriptor->PlaneRowBytes, descriptor->Height, static_cast<int32_t>(planeBytes)};
  c.frame.Width = descriptor->Width;  // 'd', 'e' and 'J' count their offsets by it
  c.bodyRowBytes = descriptor->BodyRowBytes;
  c.compression = BmhdCompression(state);
  // Two frames of planes (the one being made and the one before) and an unpacked BODY row;
  // one allocation of at least a byte, so a page of no planes still gets a buffer.
  int64_t total = 2 * bytes + c.bodyRowBytes + 1;
  auto* buffers = static_cast<uint8_t*>(KernelAllocate(static_cast<int32_t>(total), 1, KERNEL_TAG));
  if (!buffers) return ResultNoWorkMemory;
  uint8_t* latest = buffers;          // the frame composed last
  uint8_t* before = buffers + bytes;  // the one before it
  c.row = buffers + 2 * bytes;

  PageFacts scratch = WalkFacts(file);
  AnimWalk walk;
  StartAnimWalk(&scratch, &walk);
  int32_t result = ResultSuccess;
  while (result == ResultSuccess) {
    AnimFrameFacts frame;
    bool found = false;
    PageReason reason = NextAnimFrame(file, &walk, true, &scratch, &frame, &found);
    if (reason == PageReasonFine && found && frame.Number == 1) {
      // The first frame as FindPage judged it: its BODY, as any page's.
      frame.Operation = AnimOperationBody;
      frame.DataOffset = state->BodyOffset;
      frame.DataSize = state->BodySize;
    } else if (reason == PageReasonFine && found) {
      reason = frame.DataOffset == 0 ? PageReasonFrameNoData : FrameReason(&frame, planeCount);
    }
    if (reason != PageReasonFine) {
      result = reason == PageReasonFrameOperation || reason == PageReasonFrameInterleave ||
                       reason == PageReasonFrameDeepDelta
                   ? ResultNotSupported
                   : ResultBadFile;
      break;
    }
    if (!found) break;
    // Both buffers start as the first frame, as a double-buffered player has them.
    if (frame.Number == 2) memcpy(before, latest, static_cast<size_t>(bytes));
    // A frame is made in the planes of the frame two back, from them or from the frame before.
    c.frame.Planes = frame.Number == 1 ? latest : before;
    c.previous = latest;
    result = ComposeFrame(&c, file, &frame);
    if (result != ResultSuccess) break;
    if (frame.Number > 1) {
      before = latest;
      latest = c.frame.Planes;
    }
    AnimFrameView view{&frame, latest};
    result = sink(context, &view);
    if (static_cast<uint32_t>(frame.Number) == lastFrame) break;
  }
  Release(c.data);
  KernelRelease(buffers, KERNEL_TAG);
  return result;
}

int32_t LoadAnimPlanes(const ImageDescriptor* descriptor, int32_t file, uint8_t* planes, int32_t planeBytes) {
  LastFrame last{planes, planeBytes * BmhdPlaneCount(HeaderState(descriptor))};
  return ComposeAnimFrames(file, descriptor, descriptor->PageNumber, KeepLastFrame, &last);
}
