/*
 * Plays the host's side of a save from an image held in memory. SetUpSave links a SaveHost to its
 * request, and Save clears the old records and starts the save. The begin callback then hands out
 * the prepared bitmap, row buffer and palette, the row callback fills that buffer from the image,
 * and the end callback notes what it was given. Begin and row reach the host through UserData,
 * while end relies on a thread-local pointer that is set only during Save.
 */
#include "tests/support/host_save.h"

#include "filter/forced_kernels.h"

#include <cstring>
#include <random>

namespace testhost {

namespace {

constexpr HostValue kCallbackValue = 0xC0FFEE;

// The end callback gets no host value; callbacks run on the thread that saves.
thread_local SaveHost* g_saving = nullptr;

// Holds only for requests whose UserData SetUpSave filled in.
SaveHost* HostOf(HostValue userData) { return reinterpret_cast<SaveHost*>(userData); }

int32_t TK_STDCALL OnBegin(BitmapDescriptor* bitmap, BitmapDescriptor** preparedSlot, int32_t depth,
                           uint32_t* flagsSlot, uint8_t** rowBufferSlot, int32_t one, HostValue userData,
                           HostValue callbackValue, PaletteRecord** paletteSlot) {
  SaveHost* host = HostOf(userData);
  host->order.push_back('b');
  // Recorded before any slot is written, so the entry shows the flags and pointers as they
  // arrived.
  host->begins.push_back(SaveBeginCall{bitmap, depth, *flagsSlot, one, userData, callbackValue,
                                   !*preparedSlot && !*rowBufferSlot && !*paletteSlot});
  // A refusal, or a success asked to hand over nothing, leaves every slot and the flags as they
  // were.
  if (host->beginResult != 1 || host->handNothing) return host->beginResult;
  *flagsSlot |= host->flagsFromHost;
  if (!host->handNoPrepared) *preparedSlot = &host->prepared;
  *rowBufferSlot = host->rowBuffer.data();
  *paletteSlot = &host->palette;
  return 1;
}

int32_t TK_STDCALL OnRow(BitmapDescriptor* bitmap, BitmapDescriptor* prepared, uint8_t* rowBuffer,
                         int32_t rowIndex, int32_t rowCount, uint32_t flags, HostValue userData,
                         HostValue callbackValue, PaletteRecord* palette) {
  SaveHost* host = HostOf(userData);
  host->order.push_back('r');
  host->rows.push_back(SaveRowCall{bitmap, prepared, rowBuffer, rowIndex, rowCount, flags, userData,
                               callbackValue, palette});
  // The current call is already in the list, so size minus one is its 0-based number. The signed
  // type lets the default of -1 match no call.
  if (static_cast<int64_t>(host->rows.size()) - 1 == host->failRowCall) return host->rowFailResult;
  uint32_t h = host->image.height;
  // An index outside the image is answered with an error code before it can reach the rows.
  if (rowIndex < 0 || static_cast<uint32_t>(rowIndex) >= h) return -66;
  // The bitmap stores its rows bottom first unless RowOrder says otherwise.
  uint32_t fileRow = host->bitmap.RowOrder == 1 ? static_cast<uint32_t>(rowIndex) : h - 1 - rowIndex;
  // The image keeps its top row first. With 4 rows and a bottom-first bitmap, index 0 takes row 3.
  const Bytes& source = host->image.rows[fileRow];
  // An empty row may have a null data pointer, which memcpy must not be given even for zero bytes.
  if (!source.empty()) std::memcpy(rowBuffer, source.data(), source.size());
  return 1;
}

int32_t TK_STDCALL OnEnd(BitmapDescriptor* bitmap, BitmapDescriptor** preparedSlot, uint32_t* flagsSlot,
                         uint8_t** rowBufferSlot, PaletteRecord** paletteSlot) {
  // The end callback gets no UserData: the host being saved is the one Save() started.
  SaveHost* host = g_saving;
  host->order.push_back('e');
  ++host->endCalls;
  host->endBitmap = bitmap;
  host->endFlags = *flagsSlot;
  // Only the addresses are kept, to be compared with those handed out at the start.
  host->endSlots[0] = *preparedSlot;
  host->endSlots[1] = *rowBufferSlot;
  host->endSlots[2] = *paletteSlot;
  return 1;
}

}  // namespace

uint32_t HostRowBytes(uint32_t width, int32_t bits) {
  // Rounds up to whole 32-bit units: 33 pixels of 1 bit give 64 / 8 = 8 bytes, and 32 pixels give
  // 4. The 64-bit product avoids overflow.
  return static_cast<uint32_t>(((uint64_t{width} * bits + 31) / 8) & ~uint64_t{3});
}

// Reads the bits from the high end of each byte: at 4 bits, pixel 3 starts at bit 12, the low half
// of byte 1.
uint32_t HostPixel(const Bytes& row, int32_t bits, uint32_t x) {
  uint64_t first = uint64_t{x} * bits;
  uint32_t value = 0;
  for (int32_t i = 0; i < bits; ++i) {
    uint64_t bit = first + i;
    value = value << 1 | (row[bit / 8] >> (7 - bit % 8) & 1);
  }
  return value;
}

SaveImage RandomImage(uint32_t width, uint32_t height, int32_t bits, uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same image everywhere.
  // Adding or moving a draw below changes everything drawn after it.
  std::mt19937 random(seed);
  SaveImage image;
  image.width = width;
  image.height = height;
  image.bits = bits;
  uint32_t rowBytes = HostRowBytes(width, bits);
  for (uint32_t y = 0; y < height; ++y) {
    Bytes row(rowBytes);
    // Stretches of one value among noise, so packed rows hold runs and literals both.
    uint8_t run = static_cast<uint8_t>(random());
    for (uint32_t i = 0; i < rowBytes; ++i) {
      // About one byte in eight picks a new run value, and about a third of the bytes are noise in
      // place of it.
      if (random() % 8 == 0) run = static_cast<uint8_t>(random());
      row[i] = random() % 3 == 0 ? static_cast<uint8_t>(random()) : run;
    }
    image.rows.push_back(row);
  }
  for (auto& entry : image.palette) {
    for (uint8_t& c : entry) c = static_cast<uint8_t>(random());
  }
  return image;
}

// The request points into the host itself, at its path, bitmap and options, and UserData is its
// address. The host must therefore stay where it is until the save is done; a copy would still
// refer to the old one. The settings for failures and flags are not reset here.
void SetUpSave(SaveHost* host, const SaveImage& image, const std::string& path, int32_t format, int32_t rowOrder) {
  host->image = image;
  host->path = path;
  host->bitmap = BitmapDescriptor{};
  host->bitmap.Width = image.width;
  host->bitmap.Height = image.height;
  host->bitmap.BitsPerPixel = image.bits;
  host->bitmap.RowOrder = rowOrder;
  host->prepared = host->bitmap;
  // Four bytes more than a padded row; OnRow copies only the length of the image's row.
  host->rowBuffer.assign(HostRowBytes(image.width, image.bits) + 4, 0);
  host->palette = PaletteRecord{};
  // Leaves the reserved bytes non-zero, unlike the rest of the fresh record.
  std::memset(host->palette.HostReserved0, 0xA5, sizeof host->palette.HostReserved0);
  for (int i = 0; i < 256; ++i) {
    host->palette.Entries[4 * i] = image.palette[i][0];
    host->palette.Entries[4 * i + 1] = image.palette[i][1];
    host->palette.Entries[4 * i + 2] = image.palette[i][2];
    host->palette.Entries[4 * i + 3] = 0x99;  // never read
  }
  host->options = SaveOptions{};
  host->options.PageNumber = 1;
  host->request = SaveRequest{};
  host->request.FileName = host->path.c_str();
  host->request.Bitmap = &host->bitmap;
  host->request.BitsPerPixel = image.bits;
  host->request.FormatCode = format;
  host->request.UserData = reinterpret_cast<HostValue>(host);
  host->request.CallbackValue = kCallbackValue;
  host->request.Options = &host->options;
  host->request.Begin = OnBegin;
  host->request.End = OnEnd;
  host->request.Row = OnRow;
}

// Can be called again on the same host: the records start afresh, while the request and the
// behaviour asked of the callbacks stay.
int32_t Save(SaveHost* host) {
  host->begins.clear();
  host->rows.clear();
  host->order.clear();
  host->endCalls = 0;
  host->endBitmap = nullptr;
  host->endFlags = 0;
  for (const void*& slot : host->endSlots) slot = nullptr;
  // Must be set before the save starts, as OnEnd has no other way to the host. A second save begun
  // on this thread from within a callback would replace it.
  g_saving = host;
  int32_t result = host->widestKernels == 0 ? fltSave(&host->request)
                                            : SaveWithKernels(&host->request, host->widestKernels);
  g_saving = nullptr;
  return result;
}

}  // namespace testhost
