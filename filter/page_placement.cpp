// Opening a file for a save, and placing the new page once it is written. A new page is
// always written behind every byte the file had; only once it stands complete do old bytes
// move, so that any failure before that can cut the new bytes off and leave the old file.
#include "page_placement.h"

#include "host/kernel.h"
#include "host/results.h"
#include "byte_order.h"
#include "cat_container.h"
#include "file_io.h"

namespace {

bool IsMultiPage(int32_t formatCode) {
  return formatCode == FormatIlbmCat || formatCode == FormatIlbmCatRaw;
}

// A host without an options record asks for nothing: the file is extended, never replaced.
uint32_t OptionFlags(const SaveRequest* request) {
  return request->Options ? request->Options->Flags : 0;
}
int32_t OptionPage(const SaveRequest* request) {
  return request->Options ? request->Options->PageNumber : 0;
}

// Opens the file for update. When that fails, a read-only open tells whether it exists: an
// existing file that cannot be opened for update is refused rather than emptied. The kernel
// has no create without emptying, so two failing opens in a row of an existing file would
// still take it for missing.
int32_t OpenExisting(const SaveRequest* request, int32_t* handle, bool* missing) {
  *missing = false;
  *handle = KernelOpen(request->FileName, KernelAccessUpdate, KernelPermissionWrite);
  if (*handle != -1) return ResultSuccess;
  int32_t probe = KernelOpen(request->FileName, KernelAccessRead, KernelPermissionRead);
  if (probe != -1) {
    KernelClose(probe);
    return ResultOpenWriteFailed;
  }
  *missing = true;
  return ResultSuccess;
}

int32_t CreateFile(const SaveRequest* request, SaveTarget* target) {
  int32_t handle = KernelOpen(request->FileName, KernelAccessCreate, KernelPermissionWrite);
  if (handle == -1) return ResultOpenWriteFailed;
  if (IsMultiPage(request->FormatCode)) {
    int32_t result = WriteCatHeader(handle);
    if (result != ResultSuccess) {
      KernelClose(handle);
      return result;
    }
  }
  target->file = handle;
  target->kind = SaveIntoNewFile;
  target->pageAt = IsMultiPage(request->FormatCode) ? CatHeaderBytes : 0;
  return ResultSuccess;
}

// The old CAT, checked whole before the first write: its header, and members that fill it.
int32_t CheckCatToExtend(const SaveRequest* request, SaveTarget* target) {
  uint8_t header[CatHeaderBytes];
  int32_t result = ReadCatHeader(target->file, header);
  if (result != ResultSuccess) return result;
  for (int i = 0; i < 4; ++i) target->oldCatSize[i] = header[4 + i];
  if ((result = WalkCat(target->file, OptionPage(request), &target->walk)) != ResultSuccess) return result;
  target->oldLength = target->walk.length;
  target->pageAt = target->walk.length + target->walk.missingPad;
  return ResultSuccess;
}

// How the new page of an extended CAT ends up: appended, or put at `at` in place of the
// `removed` bytes of an old page.
struct Placement {
  bool append;
  int32_t at;
  int32_t removed;
};

Placement PlacementFor(const SaveRequest* request, const SaveTarget* target) {
  Placement placement{true, 0, 0};
  uint32_t flags = OptionFlags(request);
  if ((request->Flags & SaveFlagKeepLast) || (flags & (SaveOptionReplace | SaveOptionInsert)) == 0) return placement;
  const CatWalk& walk = target->walk;
  if (flags & SaveOptionReplace) {
    // Page 1 to the count names an old page, 0 the first, any other number the last one.
    if (walk.pages == 0) return placement;  // no old page to replace
    return Placement{false, walk.pageStart, walk.pageEnd - walk.pageStart};
  }
  // Inserting as a page beyond the old ones (or a negative one) leaves the new page last.
  if (!walk.pageFound) return placement;
  return Placement{false, walk.pageStart, 0};
}

// The new page of k bytes stands at oldEnd, the end of the old members. Puts it at `at` in
// place of `removed` bytes; the members behind them move by k − removed. The file then ends
// at oldEnd + k − removed, possibly with bytes behind that for FinishEdit to cut.
int32_t PutNewPage(CatEdit* edit, int32_t oldEnd, int32_t k, Placement placement) {
  int32_t rest = placement.at + placement.removed;
  int32_t shift = k - placement.removed;
  int32_t result = ResultSuccess;
  if (shift > 0) {
    // The members behind move back over the new page: it moves along, into grown bytes.
    if ((result = GrowFile(edit, shift)) != ResultSuccess) return result;
    result = MoveBytes(edit, rest + shift, rest, oldEnd + k - rest);
  } else if (shift < 0) {
    result = MoveBytes(edit, rest + shift, rest, oldEnd - rest);
  }
  if (result != ResultSuccess) return result;
  int32_t pageNow = shift > 0 ? oldEnd + shift : oldEnd;
  result = MoveBytes(edit, placement.at, pageNow, k);
  if (result != ResultSuccess && placement.removed == 0) {
    // Inserting, the copy overwrote only bytes the move had already copied back: every old
    // byte still stands, k bytes further on, and can be brought forward again.
    if (MoveBytes(edit, placement.at, placement.at + k, oldEnd - placement.at) == ResultSuccess) edit->touched = 0;
  }
  return result;
}

// Cuts the new bytes off and puts the old CAT size back: the file is the old file.
void RollBack(SaveTarget* target, bool sizeWritten) {
  CutFile(target->file, target->oldLength);
  if (sizeWritten) WriteAt(target->file, 4, target->oldCatSize, 4);
}

int32_t FinishExtendedCat(const SaveRequest* request, SaveTarget* target) {
  int32_t end = 0;
  int32_t result = FileLength(target->file, &end);
  if (result != ResultSuccess) {
    RollBack(target, false);
    return result;
  }
  Placement placement = PlacementFor(request, target);
  if (placement.append) {
    if ((result = FinishCat(target->file)) != ResultSuccess) RollBack(target, true);
    return result;
  }
  int32_t oldEnd = target->pageAt;
  int32_t k = end - oldEnd;
  CatEdit edit{target->file, target->oldLength, 0, nullptr, 0};
  if ((result = TakeMoveBuffer(&edit, static_cast<int64_t>(end) - placement.at)) != ResultSuccess) {
    RollBack(target, false);
    return result;
  }
  result = PutNewPage(&edit, oldEnd, k, placement);
  if (result == ResultSuccess) {
    result = FinishEdit(&edit, oldEnd + k - placement.removed);
  } else if (!edit.touched) {
    RollBack(target, false);
  }
  ReleaseMoveBuffer(&edit);
  return result;
}

// The new file stands complete behind the old bytes: it moves down to the start, where a
// CAT also gets its header, and the file is cut behind it. From the first write over the
// old bytes on, a failure leaves a damaged start and the complete new file behind it.
int32_t FinishReplacingFile(SaveTarget* target) {
  int32_t end = 0;
  int32_t result = FileLength(target->file, &end);
  if (result != ResultSuccess) {
    RollBack(target, false);
    return result;
  }
  bool cat = IsMultiPage(target->formatCode);
  int32_t destination = cat ? CatHeaderBytes : 0;
  int32_t k = end - target->pageAt;
  CatEdit edit{target->file, target->oldLength, 0, nullptr, 0};
  if (target->pageAt != destination) {
    if ((result = TakeMoveBuffer(&edit, k)) != ResultSuccess) {
      RollBack(target, false);
      return result;
    }
    result = MoveBytes(&edit, destination, target->pageAt, k);
    ReleaseMoveBuffer(&edit);
    if (result != ResultSuccess) {
      if (!edit.touched) RollBack(target, false);
      return result;
    }
  }
  if (cat) {
    static const uint8_t header[CatHeaderBytes] = {'C', 'A', 'T', ' ', 0, 0, 0, 0, 'I', 'L', 'B', 'M'};
    if ((result = EditWrite(&edit, 0, header, CatHeaderBytes)) != ResultSuccess) {
      if (!edit.touched) RollBack(target, false);
      return result;
    }
  }
  if (cat) return FinishEdit(&edit, destination + k);
  if (end == k) return ResultSuccess;
  if ((result = CutFile(target->file, k)) == ResultSuccess) return result;
  // The cut failed: the bytes behind the page become a chunk of its FORM that no reader
  // looks into, and the FORM's size grows to cover them.
  int32_t left = end - k;
  if (left < 8 || MarkAsFiller(&edit, k, left) != ResultSuccess) return result;
  uint32_t size = static_cast<uint32_t>(end - 8);
  uint8_t bytes[4];
  PutBigEndian32(bytes, size);
  return WriteAt(target->file, 4, bytes, 4) == ResultSuccess ? ResultSuccess : result;
}

}  // namespace

int32_t OpenForSave(const SaveRequest* request, SaveTarget* target) {
  *target = SaveTarget{};
  target->file = -1;
  target->formatCode = request->FormatCode;
  bool single = request->FormatCode == FormatIlbm || request->FormatCode == FormatIlbmRaw;
  if (!single && !IsMultiPage(request->FormatCode)) return ResultNotSupported;

  int32_t handle = -1;
  bool missing = false;
  int32_t result = OpenExisting(request, &handle, &missing);
  if (result != ResultSuccess) return result;
  if (missing) return CreateFile(request, target);
  target->file = handle;

  // Page 1 of a multi-page file without replace or insert starts it afresh, as a single
  // page always does.
  bool extend = !single && ((OptionFlags(request) & (SaveOptionReplace | SaveOptionInsert)) != 0 ||
                            OptionPage(request) != 1);
  if (extend) {
    target->kind = SaveExtendingCat;
    result = CheckCatToExtend(request, target);
  } else {
    target->kind = SaveReplacingFile;
    int32_t length = 0;
    result = FileLength(handle, &length);
    target->oldLength = length;
    // Even, so that the bytes behind the moved page can still be stepped over as a chunk.
    int32_t destination = single ? 0 : CatHeaderBytes;
    int32_t even = length + (length & 1);
    target->pageAt = even > destination ? even : destination;
  }
  if (result != ResultSuccess) {
    KernelClose(handle);
    target->file = -1;
  }
  return result;
}

int32_t StartNewPage(SaveTarget* target) {
  // The pad byte a last odd member lacked, one byte to make the start even, or the zero
  // bytes a CAT header will later cover.
  static const uint8_t zeros[CatHeaderBytes] = {};
  int32_t fill = target->pageAt - target->oldLength;
  int32_t result = ResultSuccess;
  if (target->kind != SaveIntoNewFile && fill > 0) result = WriteAt(target->file, target->oldLength, zeros, fill);
  if (result == ResultSuccess) result = SeekTo(target->file, target->pageAt);
  if (result != ResultSuccess && target->kind != SaveIntoNewFile) RollBack(target, false);
  return result;
}

int32_t FinishSave(const SaveRequest* request, SaveTarget* target, int32_t written) {
  bool cat = IsMultiPage(target->formatCode);
  if (target->kind == SaveIntoNewFile) {
    if (!cat) return written;
    int32_t result = written == ResultSuccess ? FinishCat(target->file) : written;
    if (result != ResultSuccess) {
      // A new CAT keeps its header and a right size, without the page that failed.
      CutFile(target->file, CatHeaderBytes);
      FinishCat(target->file);
    }
    return result;
  }
  if (written != ResultSuccess) {
    RollBack(target, false);
    return written;
  }
  return target->kind == SaveExtendingCat ? FinishExtendedCat(request, target) : FinishReplacingFile(target);
}
