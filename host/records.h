// Host records shared with the toolkit host, laid out at the byte offsets the host uses.
// Only the fields the module touches are named; the rest is the host's and kept as padding:
// clear a record to zeros before filling it. In 32-bit builds every offset is held by a
// static_assert; in 64-bit builds pointers widen (docs/host-guide.md gives both offsets).
// The module reads and writes a record only during the call it is passed to.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "callconv.h"

#ifndef __cplusplus
#include <uchar.h>  // char16_t
#endif

// C hosts name the records without "struct", as C++ does.
typedef struct BitmapDescriptor BitmapDescriptor;
typedef struct LoadOptions LoadOptions;
typedef struct FileInfo FileInfo;
typedef struct InfoRequest InfoRequest;
typedef struct LoadRequest LoadRequest;
typedef struct PaletteRecord PaletteRecord;
typedef struct SaveOptions SaveOptions;
typedef struct SaveRequest SaveRequest;
typedef struct DeletePageRequest DeletePageRequest;

// Host values handed back to callbacks untouched; pointer-wide so 64-bit hosts can pass
// pointers through them.
typedef uintptr_t HostValue;

TK_ENUM(int32_t) {
  FormatIlbm = 111,        // single FORM ILBM, ByteRun1 body
  FormatIlbmCat = 112,     // CAT of FORM ILBM pages, ByteRun1 body
  FormatIlbmRaw = 303,     // single FORM ILBM, unpacked body
  FormatIlbmCatRaw = 304,  // CAT of FORM ILBM pages, unpacked body
};

// What the pixels of loaded rows are. Only 1 means blue, green, red: a HAM page's rows are
// red, green, blue bytes with colour order 0 (a CMAP) or 2 (none), and get no palette.
TK_ENUM(int32_t) {
  ColorOrderPalette = 0,  // indices into the CMAP palette; deep pages other than 24 planes; HAM
  ColorOrderBgr = 1,      // 24 planes: blue, green, red bytes
  ColorOrderDefault = 2,  // no CMAP: the kernel's default palette (at most 8 planes); HAM
};

// Save flags (SaveRequest::Flags and the flags slot).
TK_ENUM(uint32_t) {
  SaveFlagKeepLast = 0x4,      // a new page of a multi-page file stays at the end
  SaveFlagTrueColor = 0x1000,  // or-ed in by the module for a 24-bit save
};

// SaveOptions::Flags. Without either, PageNumber 1 starts a multi-page file afresh and any
// other number appends.
TK_ENUM(uint32_t) {
  SaveOptionReplace = 0x400,
  SaveOptionInsert = 0x800,
};

// Flags of a load's row callback: always 3, plus 4 on the first row and 8 on the last.
TK_ENUM(int32_t) {
  RowFlagAlways = 3,
  RowFlagFirst = 4,
  RowFlagLast = 8,
};

// The stand-in kernel keeps an attached palette inside the host's own part of the bitmap.
TK_ENUM(int32_t) { AttachedPaletteCapacity = 256 };

struct BitmapDescriptor {
  uint8_t HostReserved0[12];
  uint32_t Width;          // 0x0C
  uint32_t Height;         // 0x10
  int32_t BitsPerPixel;    // 0x14
  uint8_t HostReserved1[24];
  int32_t RowOrder;        // 0x30: 1, the top row first (written by a load, read by a save)
  int32_t ColorOrder;      // 0x34: written by a load
  // Host-side fields below, where the stand-in kernel keeps an attached palette; the module
  // never touches them.
  int32_t AttachedPaletteCount;  // count attached, may exceed 256 and 2^bits; -1 (the host's): none
  uint8_t AttachedPalette[AttachedPaletteCapacity * 4];  // the first 256: blue, green, red, 0
};

struct LoadOptions {
  uint8_t HostReserved0[20];
  uint32_t PageNumber;  // 0x14, from 1; 0 stands for 1, past the last page the last page
};

// What fltInfo writes, only when it returns 1.
struct FileInfo {
  uint8_t HostReserved0[4];
  int32_t FormatCode;         // 0x004
  uint8_t HostReserved1[1024];
  uint32_t Width;             // 0x408
  uint32_t Height;            // 0x40C
  int32_t BitsPerPixel;       // 0x410: the plane count, 24 for HAM
  uint8_t HostReserved2[4];
  uint32_t ImageSize;         // 0x418: padded row bytes x Height
  char16_t CompressionName[20];  // 0x41C
  int32_t RowOrder;           // 0x444
  int32_t ColorOrder;         // 0x448
  uint32_t PageNumber;        // 0x44C
  int32_t PageCount;          // 0x450
};

// fltInfo reads a handle the host opened with KernelOpen, read-only; Info and Options must
// not be null (not checked).
struct InfoRequest {
  uint8_t HostReserved0[8];
  int32_t FileHandle;      // 0x08
  FileInfo* Info;          // 0x0C
#if UINTPTR_MAX == 0xFFFFFFFFu
  uint8_t HostReserved1[20];
#else
  uint8_t HostReserved1[16];
#endif
  LoadOptions* Options;    // 0x24
};

// Row callback of a load: (UserData, Bitmap, row, flags, row index, row count, CallbackValue).
// The row is the module's buffer, valid during the call only; it holds a row of the page
// found when the file was opened, which the callback must bound by the size it sized for.
// 1 asks for the next row; any other value stops the load and becomes its result.
typedef int32_t(TK_STDCALL* RowCallback)(HostValue userData, BitmapDescriptor* bitmap,
                                         uint8_t* row, int32_t flags, int32_t rowIndex,
                                         int32_t rowCount, HostValue callbackValue);

// fltLoad: FileName is checked (null: -8); Bitmap, Callback and Options must not be null.
struct LoadRequest {
  const void* FileName;        // 0x00
  BitmapDescriptor* Bitmap;    // 0x04
#if UINTPTR_MAX == 0xFFFFFFFFu
  uint8_t HostReserved0[4];
#endif
  RowCallback Callback;        // 0x0C
  HostValue CallbackValue;     // 0x10
#if UINTPTR_MAX == 0xFFFFFFFFu
  uint8_t HostReserved1[36];
#else
  uint8_t HostReserved1[32];
#endif
  HostValue UserData;          // 0x38
#if UINTPTR_MAX == 0xFFFFFFFFu
  uint8_t HostReserved2[2092];
#else
  uint8_t HostReserved2[2088];
#endif
  LoadOptions* Options;        // 0x868
};

// The palette a save's begin callback hands over: the first 2^depth entries are written.
struct PaletteRecord {
  uint8_t HostReserved0[8];
  uint8_t Entries[256 * 4];  // 0x08: blue, green, red, unused
};

struct SaveOptions {
  uint8_t HostReserved0[12];
  uint32_t Flags;        // 0x0C: SaveOptionReplace, SaveOptionInsert
  uint8_t HostReserved1[4];
  int32_t PageNumber;    // 0x14, from 1
};

// The callbacks of a save. Begin is called once before the file is opened and sets the
// slots (row buffer, palette record, and the prepared bitmap, whose Height alone is read,
// for a bitmap whose RowOrder is not 1); Row fills the row buffer once per row (24-bit rows
// blue, green, red; padding bytes go into the file); End is called once whenever Begin was,
// and gets no user data. Everything the slots point to stays the host's.

typedef int32_t(TK_STDCALL* SaveBeginCallback)(BitmapDescriptor* bitmap,
                                               BitmapDescriptor** preparedSlot, int32_t depth,
                                               uint32_t* flagsSlot, uint8_t** rowBufferSlot,
                                               int32_t one, HostValue userData,
                                               HostValue callbackValue,
                                               PaletteRecord** paletteSlot);
typedef int32_t(TK_STDCALL* SaveRowCallback)(BitmapDescriptor* bitmap,
                                             BitmapDescriptor* prepared, uint8_t* rowBuffer,
                                             int32_t rowIndex, int32_t rowCount, uint32_t flags,
                                             HostValue userData, HostValue callbackValue,
                                             PaletteRecord* palette);
typedef int32_t(TK_STDCALL* SaveEndCallback)(BitmapDescriptor* bitmap,
                                             BitmapDescriptor** preparedSlot,
                                             uint32_t* flagsSlot, uint8_t** rowBufferSlot,
                                             PaletteRecord** paletteSlot);

// fltSave: Bitmap null gives -27, FileName null -8, Begin or Row null -16; End and Options
// may be null (null Options appends).
#pragma pack(push, 1)
struct SaveRequest {
  const void* FileName;       // 0x000
  BitmapDescriptor* Bitmap;   // 0x004
  int32_t BitsPerPixel;       // 0x008
  int32_t FormatCode;         // 0x00C
  uint32_t Flags;             // 0x010
  HostValue UserData;         // 0x014
  HostValue CallbackValue;    // 0x018
#if UINTPTR_MAX == 0xFFFFFFFFu
  uint8_t HostReserved0[598];
#else
  uint8_t HostReserved0[590];
#endif
  SaveOptions* Options;       // 0x272 (packed: not a multiple of 4)
#if UINTPTR_MAX == 0xFFFFFFFFu
  uint8_t HostReserved1[246];
#else
  uint8_t HostReserved1[242];
#endif
  SaveBeginCallback Begin;    // 0x36C
  SaveEndCallback End;        // 0x370
  SaveRowCallback Row;        // 0x374
};
#pragma pack(pop)

// fltDeletePage checks the request and FileName (null: -8).
struct DeletePageRequest {
  const void* FileName;  // 0x00
  int32_t PageNumber;    // 0x04; negative: the last page
};

#if !defined(__cplusplus) && !defined(static_assert)
#define static_assert _Static_assert
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(BitmapDescriptor, Width) == 0x0C, "BitmapDescriptor.Width");
static_assert(offsetof(BitmapDescriptor, Height) == 0x10, "BitmapDescriptor.Height");
static_assert(offsetof(BitmapDescriptor, BitsPerPixel) == 0x14, "BitmapDescriptor.BitsPerPixel");
static_assert(offsetof(BitmapDescriptor, RowOrder) == 0x30, "BitmapDescriptor.RowOrder");
static_assert(offsetof(BitmapDescriptor, ColorOrder) == 0x34, "BitmapDescriptor.ColorOrder");
static_assert(offsetof(LoadOptions, PageNumber) == 0x14, "LoadOptions.PageNumber");
static_assert(offsetof(FileInfo, FormatCode) == 0x004, "FileInfo.FormatCode");
static_assert(offsetof(FileInfo, Width) == 0x408, "FileInfo.Width");
static_assert(offsetof(FileInfo, Height) == 0x40C, "FileInfo.Height");
static_assert(offsetof(FileInfo, BitsPerPixel) == 0x410, "FileInfo.BitsPerPixel");
static_assert(offsetof(FileInfo, ImageSize) == 0x418, "FileInfo.ImageSize");
static_assert(offsetof(FileInfo, CompressionName) == 0x41C, "FileInfo.CompressionName");
static_assert(offsetof(FileInfo, RowOrder) == 0x444, "FileInfo.RowOrder");
static_assert(offsetof(FileInfo, ColorOrder) == 0x448, "FileInfo.ColorOrder");
static_assert(offsetof(FileInfo, PageNumber) == 0x44C, "FileInfo.PageNumber");
static_assert(offsetof(FileInfo, PageCount) == 0x450, "FileInfo.PageCount");
static_assert(offsetof(InfoRequest, FileHandle) == 0x08, "InfoRequest.FileHandle");
static_assert(offsetof(InfoRequest, Info) == 0x0C, "InfoRequest.Info");
static_assert(offsetof(InfoRequest, Options) == 0x24, "InfoRequest.Options");
static_assert(offsetof(LoadRequest, FileName) == 0x00, "LoadRequest.FileName");
static_assert(offsetof(LoadRequest, Bitmap) == 0x04, "LoadRequest.Bitmap");
static_assert(offsetof(LoadRequest, Callback) == 0x0C, "LoadRequest.Callback");
static_assert(offsetof(LoadRequest, CallbackValue) == 0x10, "LoadRequest.CallbackValue");
static_assert(offsetof(LoadRequest, UserData) == 0x38, "LoadRequest.UserData");
static_assert(offsetof(LoadRequest, Options) == 0x868, "LoadRequest.Options");
static_assert(offsetof(PaletteRecord, Entries) == 0x08, "PaletteRecord.Entries");
static_assert(offsetof(SaveOptions, Flags) == 0x0C, "SaveOptions.Flags");
static_assert(offsetof(SaveOptions, PageNumber) == 0x14, "SaveOptions.PageNumber");
static_assert(offsetof(SaveRequest, FileName) == 0x000, "SaveRequest.FileName");
static_assert(offsetof(SaveRequest, Bitmap) == 0x004, "SaveRequest.Bitmap");
static_assert(offsetof(SaveRequest, BitsPerPixel) == 0x008, "SaveRequest.BitsPerPixel");
static_assert(offsetof(SaveRequest, FormatCode) == 0x00C, "SaveRequest.FormatCode");
static_assert(offsetof(SaveRequest, Flags) == 0x010, "SaveRequest.Flags");
static_assert(offsetof(SaveRequest, UserData) == 0x014, "SaveRequest.UserData");
static_assert(offsetof(SaveRequest, CallbackValue) == 0x018, "SaveRequest.CallbackValue");
static_assert(offsetof(SaveRequest, Options) == 0x272, "SaveRequest.Options");
static_assert(offsetof(SaveRequest, Begin) == 0x36C, "SaveRequest.Begin");
static_assert(offsetof(SaveRequest, End) == 0x370, "SaveRequest.End");
static_assert(offsetof(SaveRequest, Row) == 0x374, "SaveRequest.Row");
static_assert(offsetof(DeletePageRequest, FileName) == 0x00, "DeletePageRequest.FileName");
static_assert(offsetof(DeletePageRequest, PageNumber) == 0x04, "DeletePageRequest.PageNumber");
#endif
