// Saving single-FORM files through fltSave: the layout written, the callbacks and their
// arguments, refusals, failures of every kernel call, and decoding by independent readers.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Common/iff_format.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/host_load.h"
#include "tests/support/host_save.h"
#include "tests/support/test_host.h"

using namespace testhost;

namespace {

// Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more does not shift
// into the sign of an int. Bytes 00 00 00 14 give 20. The index is not checked: the caller must
// know that at + 4 bytes are there.
uint32_t Be32At(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint32_t Be16At(const Bytes& b, size_t at) { return uint32_t{b[at]} << 8 | b[at + 1]; }
std::string IdAt(const Bytes& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// The size is the number stored in the file. The data offset counts from the start of the file, so
// the chunk's own header lies at data - 8.
struct Chunk {
  std::string id;
  uint32_t size;
  size_t data;  // offset of the first data byte
};

// The chunks of a single FORM ILBM file; fails the test on anything malformed.
std::vector<Chunk> ParseForm(const Bytes& file) {
  std::vector<Chunk> chunks;
  EXPECT_GE(file.size(), 12u);
  // EXPECT_GE records a failure but carries on; this return keeps the fixed header reads below
  // inside the buffer.
  if (file.size() < 12) return chunks;
  EXPECT_EQ(IdAt(file, 0), "FORM");
  EXPECT_EQ(Be32At(file, 4), file.size() - 8) << "FORM size";
  EXPECT_EQ(IdAt(file, 8), "ILBM");
  size_t at = 12;
  // The walk trusts the stored sizes. It stops once fewer than 8 bytes are left, so a chunk
  // running past the end, or 1 to 7 stray bytes behind the last one, leaves at different from the
  // file size and fails the check after the loop.
  while (at + 8 <= file.size()) {
    Chunk c{IdAt(file, at), Be32At(file, at + 4), at + 8};
    // The stored size is expected to count the pad byte as well. That is why the step to the next
    // chunk is simply data + size, with no rounding up.
    EXPECT_EQ(c.size % 2, 0u) << c.id << " size is odd";
    chunks.push_back(c);
    at = c.data + c.size;
  }
  EXPECT_EQ(at, file.size()) << "chunks do not end with the file";
  return chunks;
}

// ByteRun1 rows as EA IFF 85 defines them, written here independently of the module.
bool UnpackRow(const Bytes& file, size_t* at, size_t end, uint8_t* out, size_t length) {
  // On success *at stands behind the last control byte's data and exactly length bytes of out are
  // filled. On failure both may be partly advanced, so the caller has to give up the body. A
  // length of 0 succeeds without reading anything.
  size_t done = 0;
  while (done < length) {
    if (*at >= end) return false;
    // Read as signed, 0 to 127 means n + 1 literal bytes follow, and -1 to -127 means the next
    // byte is repeated 1 - n times. For example 0xF1 is -15: 16 copies of one byte.
    int8_t n = static_cast<int8_t>(file[(*at)++]);
    if (n >= 0) {
      // Both limits are tested before the copy: the literal must fit what is left of the row and
      // what is left of the body.
      if (done + n + 1 > length || *at + n + 1 > end) return false;
      std::memcpy(out + done, &file[*at], n + 1);
      *at += n + 1;
      done += n + 1;
    } else {
      // A control byte of -128 stands for no data in ByteRun1. A reader would skip it, but here it
      // counts as broken, so a save that writes one fails the test.
      if (n == -128 || done + 1 - n > length || *at >= end) return false;
      std::memset(out + done, file[(*at)++], 1 - n);
      done += 1 - n;
    }
  }
  return true;
}

// The rows come in file order, top row first. The byte count is what the decoding really used and
// is not taken from the chunk's size field, so the two can be checked against each other.
struct Decoded {
  std::vector<std::vector<uint32_t>> pixels;  // [row][x], values as the host packs them
  size_t bodyBytes = 0;                       // before the pad byte
};

// Planes back into pixel values; fails the test when the body does not hold exactly the rows.
Decoded DecodeBody(const Bytes& file, const Chunk& body, uint32_t width, uint32_t height, int32_t bits,
                   bool packed) {
  Decoded d;
  // A plane row is padded to whole 16-bit words: width 1 gives 2 bytes, 17 gives 4, 37 gives 6,
  // and width 0 gives 0. All planes of one picture row follow one another, hence the factor bits.
  size_t planeRow = ((width + 15) / 8) & ~1u, rowBytes = planeRow * bits;
  size_t at = body.data, end = body.data + body.size;
  Bytes row(rowBytes);
  for (uint32_t y = 0; y < height; ++y) {
    if (packed) {
      // Plane row by plane row: no run or literal may cross into the next plane row.
      for (int32_t p = 0; p < bits; ++p) {
        // The position carries over from plane to plane and row to row, while each call must fill
        // exactly one plane row. A run reaching over the end of a plane row is reported here as
        // broken.
        if (!UnpackRow(file, &at, end, row.data() + p * planeRow, planeRow)) {
          ADD_FAILURE() << "packed row " << y << " plane " << p << " is broken";
          return d;
        }
      }
    } else {
      if (at + rowBytes > end) {
        ADD_FAILURE() << "body too short at row " << y;
        return d;
      }
      // With width 0 the rows are empty and at may equal the file size, where file[at] would be
      // out of range.
      if (rowBytes > 0) std::memcpy(row.data(), &file[at], rowBytes);
      at += rowBytes;
    }
    std::vector<uint32_t> line(width);
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v = 0;
      // Going from the highest plane down leaves plane 0 in bit 0 of the value. The leftmost pixel
      // is the top bit of its byte: x = 9 is read from byte 1 of the plane row, shifted right by
      // 6.
      for (int32_t p = bits - 1; p >= 0; --p) v = v << 1 | (row[p * planeRow + x / 8] >> (7 - x % 8) & 1);
      line[x] = v;
    }
    d.pixels.push_back(line);
  }
  d.bodyBytes = at - body.data;
  // An odd count is rounded up, so 57 bytes used need a chunk of 58. Bytes left over behind the
  // last row also show up here, since the decoding stops after height rows.
  EXPECT_EQ(body.size, (d.bodyBytes + 1) & ~size_t{1}) << "BODY size";
  if (d.bodyBytes & 1) {
    EXPECT_EQ(file[end - 1], 0) << "pad byte";
  }
  return d;
}

// Brings the host's rows into the same [row][x] form that DecodeBody returns, so that the two
// compare directly whatever the depth.
std::vector<std::vector<uint32_t>> Expected(const SaveImage& image) {
  std::vector<std::vector<uint32_t>> out;
  for (const Bytes& row : image.rows) {
    std::vector<uint32_t> line(image.width);
    for (uint32_t x = 0; x < image.width; ++x) line[x] = HostPixel(row, image.bits, x);
    out.push_back(line);
  }
  return out;
}

// Gives both the compression byte expected in the BMHD and the way DecodeBody has to read the
// rows; the two raw formats yield false.
bool Packed(int32_t format) { return format == FormatIlbm || format == FormatIlbmCat; }

class SaveTest : public ModuleTest {};

// The layout of the written file, chunk by chunk, and the pixels its body holds.
TEST_F(SaveTest, Layout) {
  struct Case {
    uint32_t width, height;
    int32_t bits, format;
  };
  std::vector<Case> cases;
  for (int32_t bits : {1, 2, 3, 4, 5, 6, 7, 8, 24}) {
    for (int32_t format : {FormatIlbm, FormatIlbmRaw}) {
      cases.push_back({17, 5, bits, format});
      cases.push_back({1, 2, bits, format});
    }
  }
  cases.push_back({320, 7, 4, FormatIlbm});
  cases.push_back({640, 3, 8, FormatIlbmRaw});
  // Without rows the header and colour map must still be written, in front of a BODY of 0 bytes.
  // The width 0 cases below reach the same empty body by way of empty rows.
  cases.push_back({33, 0, 8, FormatIlbm});
  cases.push_back({33, 0, 24, FormatIlbmRaw});
  cases.push_back({0, 3, 4, FormatIlbm});
  cases.push_back({0, 3, 4, FormatIlbmRaw});
  // The widest picture that is accepted: 65536 is refused in the Refusals test. Its single plane
  // row is 8192 bytes.
  cases.push_back({65535, 1, 1, FormatIlbm});
  // The pad byte is checked only when a packed body has odd length, which depends on the random
  // pixels. This flag makes the test fail if no case came out odd, instead of passing with the
  // check never run.
  bool sawOddBody = false;
  // The seed goes up by one per case, so the cases get different pictures that are the same again
  // on the next run.
  uint32_t seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.bits << " bits, format " << c.format);
    SaveHost host;
    SetUpSave(&host, RandomImage(c.width, c.height, c.bits, seed++), TempPath("layout.iff"), c.format);
    ASSERT_EQ(Save(&host), ResultSuccess);
    Bytes file = ReadFile(host.path);
    std::vector<Chunk> chunks = ParseForm(file);
    bool palette = c.bits <= 8;
    // Deep pages carry no colour map: 24 bits give BMHD and BODY, 8 bits or fewer have a CMAP
    // between them.
    ASSERT_EQ(chunks.size(), palette ? 3u : 2u);
    // BMHD at offset 12.
    ASSERT_EQ(chunks[0].id, "BMHD");
    // The FORM header takes 12 bytes and the BMHD's own header 8, so its data begins at 20.
    ASSERT_EQ(chunks[0].data, 20u);
    ASSERT_EQ(chunks[0].size, 20u);
    const size_t b = chunks[0].data;
    EXPECT_EQ(Be16At(file, b), c.width);
    EXPECT_EQ(Be16At(file, b + 2), c.height);
    EXPECT_EQ(Be32At(file, b + 4), 0u) << "x, y";
    EXPECT_EQ(file[b + 8], c.bits);
    EXPECT_EQ(file[b + 9], 0) << "masking";
    EXPECT_EQ(file[b + 10], Packed(c.format) ? 1 : 0) << "compression";
    EXPECT_EQ(file[b + 11], 0);
    EXPECT_EQ(Be16At(file, b + 12), 0u) << "transparent colour";
    EXPECT_EQ(file[b + 14], 1) << "xAspect";
    EXPECT_EQ(file[b + 15], 1) << "yAspect";
    EXPECT_EQ(Be16At(file, b + 16), c.width);
    EXPECT_EQ(Be16At(file, b + 18), c.height);
    if (palette) {
      const Chunk& cmap = chunks[1];
      ASSERT_EQ(cmap.id, "CMAP");
      // Three bytes for each of the 2^bits entries: 4 bits give 48 bytes, 8 bits give 768.
      ASSERT_EQ(cmap.size, 3u << c.bits);
      for (int i = 0; i < (1 << c.bits); ++i) {
        const uint8_t* entry = host.image.palette[i];
        // The host keeps its palette as blue, green, red, while the file holds red, green, blue;
        // entry[2] therefore goes first.
        ASSERT_EQ(file[cmap.data + 3 * i], entry[2]) << "red of " << i;
        ASSERT_EQ(file[cmap.data + 3 * i + 1], entry[1]);
        ASSERT_EQ(file[cmap.data + 3 * i + 2], entry[0]);
      }
    }
    const Chunk& body = chunks.back();
    ASSERT_EQ(body.id, "BODY");
    // The BMHD ends at 20 + 20 = 40. Without a colour map the BODY header brings the data to 48;
    // with one, the CMAP header, its 3 << bits bytes and the BODY header bring it to 56 plus those
    // bytes.
    EXPECT_EQ(body.data, palette ? 56u + (3u << c.bits) : 48u);
    Decoded d = DecodeBody(file, body, c.width, c.height, c.bits, Packed(c.format));
    EXPECT_EQ(d.pixels, Expected(host.image));
    if (!Packed(c.format)) {
      // Raw rows have a fixed length, so the body is known to the byte: 17 by 5 at 8 bits gives 5
      // * 8 * 4 = 160.
      EXPECT_EQ(d.bodyBytes, size_t{c.height} * c.bits * (((c.width + 15) / 8) & ~1u));
    }
    if (c.height == 0 || c.width == 0) {
      EXPECT_EQ(body.size, 0u);
    }
    sawOddBody |= d.bodyBytes % 2 == 1;
  }
  EXPECT_TRUE(sawOddBody) << "no case gave an odd packed body";
}

// The callbacks: order, arguments and row order, and the flags passed along.
TEST_F(SaveTest, Callbacks) {
  for (int32_t rowOrder : {1, 0}) {
    for (int32_t bits : {4, 24}) {
      SCOPED_TRACE(testing::Message() << "RowOrder " << rowOrder << ", " << bits << " bits");
      SaveHost host;
      SetUpSave(&host, RandomImage(9, 3, bits, 3), TempPath("callbacks.iff"), FormatIlbm, rowOrder);
      host.request.Flags = 0x20004;
      // This bit is the host's own addition. The begin callback must still see the flags without
      // it, and the row and end callbacks must see them with it.
      host.flagsFromHost = 0x40;
      ASSERT_EQ(Save(&host), ResultSuccess);
      // For 24 bits the save is expected to set 0x1000 in the request itself, which is why the
      // request's Flags are read back after the call and compared too.
      uint32_t flags = 0x20004 | (bits == 24 ? 0x1000u : 0u);
      // The request is packed: copies, so that no reference binds to a misaligned field.
      const HostValue userData = host.request.UserData, callbackValue = host.request.CallbackValue;
      EXPECT_EQ(uint32_t{host.request.Flags}, flags);
      // One begin, one call per row for the three rows, then one end.
      EXPECT_EQ(host.order, (std::vector<char>{'b', 'r', 'r', 'r', 'e'}));
      ASSERT_EQ(host.begins.size(), 1u);
      const SaveBeginCall& begin = host.begins[0];
      EXPECT_EQ(begin.bitmap, &host.bitmap);
      EXPECT_EQ(begin.depth, bits);
      EXPECT_EQ(begin.flags, flags);
      EXPECT_EQ(begin.one, 1);
      EXPECT_EQ(begin.userData, userData);
      EXPECT_EQ(begin.callbackValue, callbackValue);
      EXPECT_TRUE(begin.slotsNull);
      std::vector<int32_t> indices;
      for (const SaveRowCall& row : host.rows) {
        indices.push_back(row.rowIndex);
        EXPECT_EQ(row.bitmap, &host.bitmap);
        EXPECT_EQ(row.prepared, &host.prepared);
        EXPECT_EQ(row.rowBuffer, host.rowBuffer.data());
        EXPECT_EQ(row.rowCount, 1);
        EXPECT_EQ(row.flags, flags | 0x40) << "the host's change of the flags slot is passed on";
        EXPECT_EQ(row.userData, userData);
        EXPECT_EQ(row.callbackValue, callbackValue);
        EXPECT_EQ(row.palette, &host.palette);
      }
      // RowOrder 1 asks for the rows from the top, 0 from the bottom, so three rows are asked for
      // as 2, 1, 0.
      EXPECT_EQ(indices, rowOrder == 1 ? (std::vector<int32_t>{0, 1, 2}) : (std::vector<int32_t>{2, 1, 0}));
      EXPECT_EQ(host.endCalls, 1);
      EXPECT_EQ(host.endBitmap, &host.bitmap);
      EXPECT_EQ(host.endFlags, flags | 0x40);
      // The end callback must get back the very objects that were handed out at the beginning, so
      // that the host can release them.
      EXPECT_EQ(host.endSlots[0], &host.prepared);
      EXPECT_EQ(host.endSlots[1], host.rowBuffer.data());
      EXPECT_EQ(host.endSlots[2], &host.palette);
      // Whatever the row order, the file holds the picture top row first.
      std::vector<Chunk> chunks = ParseForm(ReadFile(host.path));
      ASSERT_FALSE(chunks.empty());
      EXPECT_EQ(DecodeBody(ReadFile(host.path), chunks.back(), 9, 3, bits, true).pixels, Expected(host.image));
    }
  }
}

// A top-down save asks for rows by the page's own row numbers: the prepared bitmap's height
// is not looked at, and it may even be missing.
TEST_F(SaveTest, TopDownRowsIgnoreThePreparedHeight) {
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "no prepared bitmap" : "prepared bitmap 2 rows high");
    SaveHost host;
    SetUpSave(&host, RandomImage(9, 4, 8, 5), TempPath("topdown.iff"), FormatIlbm, 1);
    // Half of the picture's 4 rows. Rows 2 and 3 lie beyond this height and must be asked for all
    // the same.
    host.prepared.Height = 2;
    host.handNoPrepared = missing;
    ASSERT_EQ(Save(&host), ResultSuccess);
    std::vector<int32_t> indices;
    for (const SaveRowCall& row : host.rows) indices.push_back(row.rowIndex);
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(host.endCalls, 1);
    EXPECT_KERNEL_CLEAN();
  }
}

// Refusals before anything is allocated or called, and failures that follow the begin
// callback: the end callback comes exactly once after it, and no file is left behind
// unless writing had begun.
TEST_F(SaveTest, Refusals) {
  struct Case {
    const char* name;
    // Applied after SetUpSave has built a host that would succeed, so each case differs from a
    // good save in one respect.
    void (*change)(SaveHost*);
    int32_t result;
    // True when the refusal comes after the begin callback; then the end callback must have run
    // once as well. No row is asked for in either group.
    bool callbacks;  // begin and end were called
  };
  const Case cases[] = {
      {"bitmap of 0 bits", [](SaveHost* h) { h->bitmap.BitsPerPixel = 0; }, ResultBitsNotSupported, false},
      {"bitmap of 9 bits", [](SaveHost* h) { h->bitmap.BitsPerPixel = 9; }, ResultBitsNotSupported, false},
      {"bitmap of 16 bits", [](SaveHost* h) { h->bitmap.BitsPerPixel = 16; }, ResultBitsNotSupported, false},
      {"bitmap of 32 bits", [](SaveHost* h) { h->bitmap.BitsPerPixel = 32; }, ResultBitsNotSupported, false},
      {"bitmap of -1 bits", [](SaveHost* h) { h->bitmap.BitsPerPixel = -1; }, ResultBitsNotSupported, false},
      {"depth to write 0", [](SaveHost* h) { h->request.BitsPerPixel = 0; }, ResultBitsNotSupported, false},
      {"depth to write -3", [](SaveHost* h) { h->request.BitsPerPixel = -3; }, ResultBitsNotSupported, false},
      {"depth to write 256", [](SaveHost* h) { h->request.BitsPerPixel = 256; }, ResultBitsNotSupported, false},
      {"width 65536", [](SaveHost* h) { h->bitmap.Width = 65536; }, ResultImageTooLarge, false},
      {"width negative", [](SaveHost* h) { h->bitmap.Width = 0xFFFFFFFFu; }, ResultImageTooLarge, false},
      {"height 65536", [](SaveHost* h) { h->bitmap.Height = 65536; }, ResultImageTooLarge, false},
      {"no file name", [](SaveHost* h) { h->request.FileName = nullptr; }, ResultNoFileName, false},
      {"begin gives 0", [](SaveHost* h) { h->beginResult = 0; }, 0, true},
      {"begin gives -5", [](SaveHost* h) { h->beginResult = -5; }, -5, true},
      {"begin hands nothing", [](SaveHost* h) { h->handNothing = true; }, ResultNoMemory, true},
      {"bottom-up, prepared bitmap higher",
       [](SaveHost* h) {
         // The picture has 4 rows. In a bottom-up save a prepared height of 5 is refused, and so
         // is 3 in the next case, whereas a top-down save accepts a differing height.
         h->bitmap.RowOrder = 0;
         h->prepared.Height = 5;
       },
       ResultBitsNotSupported, true},
      {"bottom-up, prepared bitmap lower",
       [](SaveHost* h) {
         h->bitmap.RowOrder = 0;
         h->prepared.Height = 3;
       },
       ResultBitsNotSupported, true},
      {"format 110", [](SaveHost* h) { h->request.FormatCode = 110; }, ResultNotSupported, true},
      {"cannot create", [](SaveHost* h) { h->path += ".missing/x.iff"; h->request.FileName = h->path.c_str(); },
       ResultOpenWriteFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveHost host;
    SetUpSave(&host, RandomImage(20, 4, 4, 1), TempPath("refused.iff"), FormatIlbm);
    c.change(&host);
    EXPECT_EQ(Save(&host), c.result);
    EXPECT_EQ(host.begins.size(), c.callbacks ? 1u : 0u);
    EXPECT_EQ(host.endCalls, c.callbacks ? 1 : 0);
    EXPECT_TRUE(host.rows.empty());
    // For the case that cannot create its file, host.path is already the changed path, so the name
    // that was really tried is the one looked for.
    EXPECT_FALSE(FileExists(host.path));
    EXPECT_KERNEL_CLEAN();
  }
  // No memory for the state or for the body row: -1, nothing called.
  for (int n : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    SaveHost host;
    SetUpSave(&host, RandomImage(20, 4, 4, 1), TempPath("nomemory.iff"), FormatIlbm);
    TkFailCall(TkCallAllocate, n, 0);
    EXPECT_EQ(Save(&host), ResultNoMemory);
    // The planned failure is cleared before the checks, so that it cannot reach into the next
    // save.
    TkResetFaults();
    EXPECT_TRUE(host.order.empty());
    EXPECT_FALSE(FileExists(host.path));
  }
}

// A row callback failing at row 5: five rows in the file, the sizes not filled in.
TEST_F(SaveTest, RowCallbackFails) {
  for (int32_t format : {FormatIlbm, FormatIlbmRaw}) {
    SCOPED_TRACE(format);
    SaveHost host;
    SetUpSave(&host, RandomImage(20, 9, 4, 5), TempPath("row5.iff"), format);
    // Calls are counted from 0: calls 0 to 4 deliver rows and the sixth fails, so six row calls
    // are recorded but five rows reach the file.
    host.failRowCall = 5;
    EXPECT_EQ(Save(&host), -77);
    EXPECT_EQ(host.rows.size(), 6u);
    EXPECT_EQ(host.endCalls, 1);
    EXPECT_EQ(host.order.back(), 'e');
    Bytes file = ReadFile(host.path);
    // The FORM header, the BMHD chunk of 28 bytes, the CMAP chunk of 8 + 48 and the BODY header
    // make 104 bytes; more than that means that rows were written.
    ASSERT_GT(file.size(), 12u + 28 + 56 + 8);
    EXPECT_EQ(Be32At(file, 4), 0u) << "FORM size";
    const size_t body = 12 + 28 + 8 + 48;
    EXPECT_EQ(IdAt(file, body), "BODY");
    EXPECT_EQ(Be32At(file, body + 4), 0u) << "BODY size";
    // The stored BODY size is still 0 here, so the length is taken from the end of the file
    // instead.
    Chunk chunk{"BODY", static_cast<uint32_t>(file.size() - body - 8), body + 8};
    size_t at = chunk.data;
    if (Packed(format)) {
      // 20 pixels need 4 bytes a plane, so a row of 4 planes is 16 bytes. It is unpacked in one go
      // here; that runs stop at plane row ends is checked by DecodeBody in the other tests.
      Bytes row(4 * 4);
      for (int y = 0; y < 5; ++y) ASSERT_TRUE(UnpackRow(file, &at, file.size(), row.data(), row.size()));
    } else {
      at += 5 * 16;
    }
    EXPECT_EQ(at, file.size()) << "exactly five rows";
  }
}

// Every allocation, write and seek of a save failing in turn, and every write cut short: a
// short write is continued and the seek to the new page's place is tried again, so those
// save the whole file; any other failure, a write that puts nothing included, gives its code.
TEST_F(SaveTest, KernelFaults) {
  for (int32_t format : {FormatIlbm, FormatIlbmRaw}) {
    for (int32_t bits : {3, 24}) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", " << bits << " bits");
      SaveHost host;
      std::string path = TempPath("faults.iff");
      SaveImage image = RandomImage(21, 3, bits, 11);
      // The old file is removed before every run, so whatever the check reads was written by that
      // run.
      SweepFaults([&] { std::remove(path.c_str()); },
                  [&] {
                    // The host is set up anew inside the run because the check below looks at its
                    // call counts, which must belong to this run alone.
                    SetUpSave(&host, image, path, format);
                    return Save(&host);
                  },
                  [&](const FaultRun& run) {
                    // A shortened write that still takes some bytes must be carried on to a
                    // complete file. With a limit of 0 nothing is taken, and that may end as a
                    // failure.
                    if (run.shortened && run.limit > 0) { EXPECT_EQ(run.result, ResultSuccess); }
                    if (run.result == ResultSuccess) {
                      std::vector<Chunk> chunks = ParseForm(ReadFile(path));
                      ASSERT_FALSE(chunks.empty());
                      EXPECT_EQ(DecodeBody(ReadFile(path), chunks.back(), 21, 3, bits, Packed(format)).pixels,
                                Expected(image));
                      return;
                    }
                    // The code follows from the call that failed. Allocations 1 and 2 come before
                    // the begin callback and give ResultNoMemory; a later one gives
                    // ResultNoWorkMemory.
                    int32_t expected = run.kind == TkCallWrite ? ResultWriteFailed
                                     : run.kind == TkCallSeek ? ResultSeekFailed
                                     : run.n <= 2 ? ResultNoMemory : ResultNoWorkMemory;
                    EXPECT_EQ(run.result, expected);
                    // Only a failure of the first two allocations keeps the begin callback from
                    // being called; after any other failure begin and end must both have come
                    // once.
                    bool begun = !(run.kind == TkCallAllocate && run.n <= 2);
                    EXPECT_EQ(host.endCalls, begun ? 1 : 0);
                    EXPECT_EQ(host.begins.size(), begun ? 1u : 0u);
                  },
                  {TkCallAllocate, TkCallWrite, TkCallSeek}, SweepFailing | SweepShortToOne | SweepShortToZero);
    }
  }
}

// ---- Multi-page files: a failed save keeps the pages the file held ----

Bytes TwoPageCat() {
  // Two pages of different kinds, one with a palette and one deep and packed. A save with
  // PageNumber 3 therefore appends behind them.
  return iff::Group("CAT ", "ILBM",
                    iff::Cat({iff::Page(iff::PaletteShape(24)), iff::Page(iff::DeepShape(9, 2, CompressionByteRun1))}));
}

class SaveIntoCat : public ModuleTest {};

TEST_F(SaveIntoCat, FailedAppendLeavesTheFileAsItWas) {
  std::string path = TempPath("cat.iff");
  const Bytes original = TwoPageCat();
  for (int32_t format : {FormatIlbmCat, FormatIlbmCatRaw}) {
    SCOPED_TRACE(format);
    WriteFile(path, original);
    SaveHost host;
    SetUpSave(&host, RandomImage(30, 6, 5, 2), path, format);
    host.options.PageNumber = 3;
    // Rows 0 and 1 are delivered before the failure, so the new page is already under way when the
    // save has to give it up. The file must end up with its old length and its old CAT size.
    host.failRowCall = 2;
    EXPECT_EQ(Save(&host), -77);
    EXPECT_EQ(host.endCalls, 1);
    EXPECT_TRUE(ReadFile(path) == original) << "the old pages changed";
  }
  // A new multi-page file whose only page failed is a CAT without pages.
  std::remove(path.c_str());
  SaveHost host;
  SetUpSave(&host, RandomImage(30, 6, 5, 2), path, FormatIlbmCat);
  host.failRowCall = 0;
  EXPECT_EQ(Save(&host), -77);
  // Twelve bytes: the size 4 counts just the ILBM type that follows it.
  EXPECT_EQ(ReadFile(path), iff::Cat({iff::Text("CAT "), iff::Be32(4), iff::Text("ILBM")}));
}

TEST_F(SaveIntoCat, KernelFaultsNeverCostOldPages) {
  std::string path = TempPath("catfaults.iff");
  const Bytes original = TwoPageCat();
  for (int32_t format : {FormatIlbmCat, FormatIlbmCatRaw}) {
    SCOPED_TRACE(format);
    SaveHost host;
    SaveImage image = RandomImage(21, 3, 3, 12);
    // A run may leave a third page behind, so each run starts from a freshly written two-page
    // file.
    SweepFaults([&] { WriteFile(path, original); },
                [&] {
                  SetUpSave(&host, image, path, format);
                  host.options.PageNumber = 3;
                  return Save(&host);
                },
                [&](const FaultRun& run) {
                  Bytes file = ReadFile(path);
                  ASSERT_GE(file.size(), original.size());
                  // The old pages stand as they were; only the CAT size may be stale or new.
                  EXPECT_TRUE(std::equal(original.begin(), original.begin() + 4, file.begin()));
                  // Bytes 4 to 7 are left out because they hold the CAT size, which an append has
                  // to change; all else in the old file is compared.
                  EXPECT_TRUE(std::equal(original.begin() + 8, original.end(), file.begin() + 8));
                  if (run.result == ResultSuccess) {
                    EXPECT_EQ(Be32At(file, 4), file.size() - 8);
                  }
                  // Behind them: nothing, or only a page that was finished, sizes and all.
                  if (file.size() > original.size()) {
                    EXPECT_EQ(IdAt(file, original.size()), "FORM");
                    // The new FORM must reach exactly to the end of the file. A page cut off part
                    // way, or one whose size was still 0, would fail here.
                    EXPECT_EQ(Be32At(file, original.size() + 4), file.size() - original.size() - 8);
                  } else {
                    EXPECT_TRUE(file == original);
                  }
                  bool begun = !(run.kind == TkCallAllocate && run.n <= 2);
                  EXPECT_EQ(host.endCalls, begun ? 1 : 0);
                },
                {TkCallAllocate, TkCallWrite, TkCallSeek});
  }
}

// ---- Independent readers ----

#if !defined(_WIN32)
bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}
#else
// With no program ever found, the test that uses the readers is skipped on Windows.
bool HaveProgram(const char*) { return false; }
#endif

Bytes RunToFile(const std::string& command, const std::string& out) {
  // An output file left from an earlier run would otherwise pass for the result of a command that
  // wrote nothing. Failure and a missing output are both meant to show as data that does not
  // match.
  std::remove(out.c_str());
  if (std::system(command.c_str()) != 0) return {};
  return ReadFile(out);
}

// The pixels of a binary PPM (P6, maxval 255) as RGB triples.
bool ParsePpm(const Bytes& ppm, uint32_t* width, uint32_t* height, Bytes* rgb) {
  std::string text(ppm.begin(), ppm.end());
  size_t at = 0;
  // Skips white space and # comments, then returns the characters up to the next white space. At
  // the end of the text it returns an empty string, so an empty file already fails the P6
  // comparison.
  auto token = [&]() {
    while (at < text.size()) {
      if (text[at] == '#') {
        while (at < text.size() && text[at] != '\n') ++at;
      } else if (isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
      } else {
        break;
      }
    }
    size_t start = at;
    while (at < text.size() && !isspace(static_cast<unsigned char>(text[at]))) ++at;
    return text.substr(start, at - start);
  };
  if (token() != "P6") return false;
  *width = static_cast<uint32_t>(std::stoul(token()));
  *height = static_cast<uint32_t>(std::stoul(token()));
  if (token() != "255") return false;
  // Exactly one white space byte separates the maximum value from the pixels. Skipping more, as
  // token does, would swallow pixels whose bytes happen to look like white space.
  ++at;
  *rgb = Bytes(ppm.begin() + at, ppm.end());
  // Guards against a cut-off or overlong image: 37 by 11 pixels need exactly 1221 bytes.
  return rgb->size() == size_t{*width} * *height * 3;
}

// The common form for comparing with other readers and with the module's own loader: red, green,
// blue for each pixel, top row first, without row padding.
Bytes ExpectedRgb(const SaveImage& image) {
  Bytes rgb;
  for (const std::vector<uint32_t>& line : Expected(image)) {
    for (uint32_t v : line) {
      if (image.bits == 24) {
        // A 24-bit value has red in its low byte, so planes 0 to 7 of the file are red, 8 to 15
        // green and 16 to 23 blue.
        rgb.insert(rgb.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)});
      } else {
        const uint8_t* entry = image.palette[v];
        rgb.insert(rgb.end(), {entry[2], entry[1], entry[0]});
      }
    }
  }
  return rgb;
}

TEST_F(SaveTest, PeersDecodeWhatWeWrite) {
  bool netpbm = HaveProgram("ilbmtoppm"), ffmpeg = HaveProgram("ffmpeg");
  if (!netpbm && !ffmpeg) GTEST_SKIP() << "neither ilbmtoppm nor ffmpeg can be run here";
  uint32_t seed = 100;
  for (int32_t bits : {1, 2, 3, 4, 5, 6, 7, 8, 24}) {
    for (int32_t format : {FormatIlbm, FormatIlbmRaw}) {
      // Width 37 is stored in 6-byte plane rows, which hold 48 pixels, so a reader must drop 11
      // fill pixels; width 64 fills its 8 bytes exactly.
      for (uint32_t width : {37u, 64u}) {
        SCOPED_TRACE(testing::Message() << width << " wide, " << bits << " bits, format " << format);
        SaveHost host;
        SaveImage image = RandomImage(width, 11, bits, seed++);
        SetUpSave(&host, image, TempPath("peer.iff"), format);
        ASSERT_EQ(Save(&host), ResultSuccess);
        Bytes expected = ExpectedRgb(image);
        if (netpbm) {
          std::string out = host.path + ".ppm";
          Bytes ppm = RunToFile("ilbmtoppm '" + host.path + "' > '" + out + "' 2>/dev/null", out);
          uint32_t w = 0, h = 0;
          Bytes rgb;
          ASSERT_TRUE(ParsePpm(ppm, &w, &h, &rgb)) << "ilbmtoppm gave no image";
          EXPECT_EQ(w, width);
          EXPECT_EQ(h, 11u);
          EXPECT_TRUE(rgb == expected) << "ilbmtoppm decodes other pixels";
          std::remove(out.c_str());
        }
        if (ffmpeg) {
          std::string out = host.path + ".rgb";
          // Raw rgb24 output has no header, so a wrong picture size can show only through the
          // number or the order of the bytes.
          Bytes rgb = RunToFile("ffmpeg -nostdin -v error -y -i '" + host.path +
                                    "' -f rawvideo -pix_fmt rgb24 '" + out + "'",
                                out);
          EXPECT_TRUE(rgb == expected) << "ffmpeg decodes other pixels (" << rgb.size() << " bytes)";
          std::remove(out.c_str());
        }
      }
    }
  }
}

// What the module writes, its own loader reads back to the same pixels, single FORM and
// as a page appended to a CAT.
TEST_F(SaveTest, LoadsBackAsSaved) {
  uint32_t seed = 300;
  for (int32_t bits : {1, 2, 3, 4, 5, 6, 7, 8, 24}) {
    for (int32_t format : {FormatIlbm, FormatIlbmRaw, FormatIlbmCat, FormatIlbmCatRaw}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, format " << format);
      SaveHost host;
      SaveImage image = RandomImage(45, 7, bits, seed++);
      std::string path = TempPath("roundtrip.iff");
      bool cat = format == FormatIlbmCat || format == FormatIlbmCatRaw;
      // For the two CAT formats the file already holds two pages and the save appends a third. The
      // single FORM formats write a file of their own, whose picture is loaded as page 1 although
      // PageNumber is 3 for them too.
      if (cat) WriteFile(path, TwoPageCat());
      SetUpSave(&host, image, path, format);
      host.options.PageNumber = 3;
      ASSERT_EQ(Save(&host), ResultSuccess);
      LoadSettings settings;
      settings.page = cat ? 3 : 1;
      LoadedPage page = LoadPage(path, settings);
      ASSERT_EQ(page.result, ResultSuccess);
      EXPECT_EQ(FirstDifference(ExpectedRgb(image), PageRgb(page), 45), "");
    }
  }
}

}  // namespace

namespace {

// Pages whose body takes several of the module's gathered writes: each write ends at a
// boundary of the file, and the bytes gathered past it go out with the next one. Saved
// alone and behind the pages of a CAT (so the body starts at no boundary), packed and not;
// each write failing or cut short once leaves the old pages, and a page that loads as saved.
TEST_F(SaveIntoCat, BodiesOfManyWritesLoadBackAsSaved) {
  const uint32_t width = 1000, height = 700;  // about 2 MB of 24-bit rows, most of it noise
  SaveImage image = RandomImage(width, height, 24, 77);
  // Every third row begins with y black pixels, 3 * y bytes: row 699 has 2097 of its 3000 bytes
  // cleared. The packed rows thus differ in length, and the count never passes the end of a row.
  for (uint32_t y = 0; y < height; y += 3) std::fill(image.rows[y].begin(), image.rows[y].begin() + 3 * y, 0);
  const Bytes original = TwoPageCat();
  std::string path = TempPath("manywrites.iff");
  for (int32_t format : {FormatIlbm, FormatIlbmRaw, FormatIlbmCat, FormatIlbmCatRaw}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    bool cat = format == FormatIlbmCat || format == FormatIlbmCatRaw;
    auto prepare = [&] {
      std::remove(path.c_str());
      if (cat) WriteFile(path, original);
    };
    SaveHost host;
    auto save = [&] {
      SetUpSave(&host, image, path, format);
      host.options.PageNumber = 3;
      return Save(&host);
    };
    auto loadsAsSaved = [&] {
      LoadSettings settings;
      settings.page = cat ? 3 : 1;
      LoadedPage page = LoadPage(path, settings);
      // A failed ASSERT inside a lambda leaves only the lambda; the test itself goes on with the
      // next step.
      ASSERT_EQ(page.result, ResultSuccess);
      EXPECT_EQ(FirstDifference(ExpectedRgb(image), PageRgb(page), width), "");
    };
    prepare();
    ASSERT_EQ(save(), ResultSuccess);
    loadsAsSaved();
    // The sweep is about keeping old pages, so the single FORM formats are done after the plain
    // round trip.
    if (!cat) continue;
    SweepFaults(prepare, save,
                [&](const FaultRun& run) {
                  if (run.result == ResultSuccess) {
                    // A write shortened to one byte may still end in success, and then the page
                    // must load completely, with no byte lost or doubled where the write was
                    // resumed.
                    loadsAsSaved();
                    return;
                  }
                  // Only writes are made to fail in this sweep, so no other code is acceptable.
                  EXPECT_EQ(run.result, ResultWriteFailed);
                  Bytes file = ReadFile(path);
                  ASSERT_GE(file.size(), original.size());
                  EXPECT_TRUE(std::equal(original.begin() + 8, original.end(), file.begin() + 8));
                },
                {TkCallWrite}, SweepFailing | SweepShortToOne);
  }
}

}  // namespace
