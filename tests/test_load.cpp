// fltLoad as a host sees it: result codes, the row callbacks with their flags, the palette
// attached to the bitmap, and the clean-up on every path.
#include "Common/READFUNC.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/host_load.h"

using namespace testhost;

namespace {

class LoadTest : public ModuleTest {};

// A FORM ILBM from its parts; an empty cmap means no CMAP chunk.
Bytes Form(uint16_t width, uint16_t height, uint8_t planes, const Bytes& cmap, const Bytes& body,
           uint8_t compression = 0, uint32_t camg = 0) {
  // The chunks go in the order BMHD, CMAP, CAMG, BODY, so what describes the page stands before
  // its pixels.
  Bytes chunks = iff::Bmhd(width, height, planes, 0, compression);
  if (!cmap.empty()) chunks = iff::Cat({chunks, iff::Chunk("CMAP", cmap)});
  // A camg of 0 means no CAMG chunk at all, so a page with a stored mode of zero cannot be made
  // here.
  if (camg) chunks = iff::Cat({chunks, iff::Camg(camg)});
  return iff::Group("FORM", "ILBM", iff::Cat({chunks, iff::Chunk("BODY", body)}));
}

// Unpacked body rows of a 16-pixel-wide page whose pixel x of row y has the value
// (x + y) mod 2^planes.
Bytes CountingBody(int rows, int planes) {
  // A row is its planes one after the other, two bytes each, so the body has rows * planes * 2
  // bytes: 20 for 5 rows of 2 planes.
  Bytes body;
  for (int y = 0; y < rows; ++y) {
    for (int p = 0; p < planes; ++p) {
      uint16_t bits = 0;
      for (int x = 0; x < 16; ++x) {
        // Plane p takes bit p of each pixel's value, with pixel 0 in the top bit. Row 0 of 2
        // planes counts 0, 1, 2, 3 over and over, which makes plane 0 0x5555 and plane 1 0x3333.
        if ((((x + y) % (1 << planes)) >> p) & 1) bits |= static_cast<uint16_t>(0x8000 >> x);
      }
      // High byte first, since the leftmost eight pixels belong in the first byte.
      body.push_back(static_cast<uint8_t>(bits >> 8));
      body.push_back(static_cast<uint8_t>(bits));
    }
  }
  return body;
}

// The data of a CMAP chunk of n triples.
Bytes Triples(int n) {
  // The first 8 bytes are the chunk's id and size, which Form puts on again itself. Taking exactly
  // 3 * n bytes also leaves out a pad byte: n = 3 gives 9 bytes.
  Bytes chunk = iff::Cmap(n);
  return Bytes(chunk.begin() + 8, chunk.begin() + 8 + 3 * n);
}

TEST_F(LoadTest, RefusedRequestsAndFiles) {
  Bytes good = Form(16, 2, 2, Triples(4), CountingBody(2, 2));
  // Each file has one thing wrong. The LIST holds a page that is complete in itself, and the body
  // of the 16-plane page has its full 32 bytes, 16 planes of 2 bytes each.
  struct Case {
    const char* name;
    Bytes file;
    int32_t result;
  } cases[] = {
      {"list", iff::Group("LIST", "ILBM", good), ResultBadFile},
      {"not_iff", iff::Text("GIF89a and some more bytes"), ResultBadFile},
      {"cat_without_page", iff::Group("CAT ", "ILBM", iff::Group("FORM", "8SVX", iff::Chunk("VHDR", iff::Repeat(0, 20)))), ResultBadFile},
      {"no_body", iff::Group("FORM", "ILBM", iff::Bmhd(16, 2, 2)), ResultBadFile},
      {"sixteen_planes", Form(16, 1, 16, {}, iff::Repeat(0, 32)), ResultBadFile},
      {"empty", {}, ResultBadFile},
  };
  for (const Case& c : cases) {
    LoadedPage page = LoadPage(Save(std::string(c.name) + ".iff", c.file));
    EXPECT_EQ(page.result, c.result) << c.name;
    // The refusal must come before the first row, so that a host never gets part of a page from
    // such a file.
    EXPECT_TRUE(page.calls.empty()) << c.name;
    EXPECT_KERNEL_CLEAN() << c.name;
  }
  LoadSettings nullName;
  nullName.fileName = "";
  EXPECT_EQ(LoadPage("unused", nullName).result, ResultNoFileName);
  // TempPath only names the file and no case above saves one called missing, so the open itself
  // fails.
  EXPECT_EQ(LoadPage(TempPath("missing.iff")).result, ResultOpenReadFailed);
}

TEST_F(LoadTest, RowsComeTopFirstWithTheirFlags) {
  // One, two and three rows are the smallest pages with a row that is both first and last, with a
  // first and a last, and with one in between.
  for (int height : {1, 2, 3}) {
    LoadedPage page = LoadPage(Save("rows.iff", Form(16, static_cast<uint16_t>(height), 2, Triples(4), CountingBody(height, 2))));
    ASSERT_EQ(page.result, ResultSuccess);
    ASSERT_EQ(page.calls.size(), static_cast<size_t>(height));
    std::vector<int32_t> flags;
    for (int y = 0; y < height; ++y) {
      const RowCall& call = page.calls[static_cast<size_t>(y)];
      flags.push_back(call.flags);
      EXPECT_EQ(call.index, y);
      EXPECT_EQ(call.count, 1);
      EXPECT_TRUE(call.sameBitmap && call.sameValue);
      // 2 bits per pixel: x + y mod 4, four pixels a byte.
      const Bytes& row = page.rows[static_cast<size_t>(y)];
      ASSERT_EQ(row.size(), 4u);
      // The leftmost pixel has the top two bits of its byte. For x = 5 that is byte 1 shifted
      // right by 4.
      for (int x = 0; x < 16; ++x) EXPECT_EQ((row[static_cast<size_t>(x / 4)] >> (6 - 2 * (x % 4))) & 3, (x + y) % 4);
    }
    // Each row carries 3, the first adds 4 and the last adds 8. A single row is both, hence 3 + 4
    // + 8 = 15.
    std::vector<std::vector<int32_t>> expected = {{15}, {7, 11}, {7, 3, 11}};
    EXPECT_EQ(flags, expected[static_cast<size_t>(height - 1)]);
    EXPECT_EQ(page.bitmap.RowOrder, 1);
    EXPECT_EQ(page.bitmap.ColorOrder, ColorOrderPalette);
  }
}

TEST_F(LoadTest, PagesOfACatAndPageZero) {
  // The two pages differ in height and in planes, so the row count and the palette count each tell
  // which one was loaded: 1 row and 2 colours, or 2 rows and 8 colours.
  Bytes cat = iff::Group("CAT ", "ILBM", iff::Cat({Form(16, 1, 1, Triples(2), CountingBody(1, 1)),
                                                   Form(16, 2, 3, Triples(8), CountingBody(2, 3))}));
  std::string path = Save("cat.iff", cat);
  LoadSettings settings;
  // Page 0 gives the first page; it is not refused.
  settings.page = 0;
  LoadedPage first = LoadPage(path, settings);
  EXPECT_EQ(first.result, ResultSuccess);
  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(first.bitmap.AttachedPaletteCount, 2);
  settings.page = 2;
  LoadedPage second = LoadPage(path, settings);
  EXPECT_EQ(second.result, ResultSuccess);
  EXPECT_EQ(second.calls.size(), 2u);
  EXPECT_EQ(second.bitmap.AttachedPaletteCount, 8);
}

TEST_F(LoadTest, ACallbackStopsTheLoad) {
  std::string path = Save("stop.iff", Form(16, 4, 2, Triples(4), CountingBody(4, 2)));
  // Zero, a positive and a negative value each stop the load and come back unchanged as its
  // result.
  for (int32_t value : {0, 7, -2}) {
    LoadSettings settings;
    settings.stopAtRow = value == 0 ? 0 : 2;
    settings.stopValue = value;
    LoadedPage page = LoadPage(path, settings);
    EXPECT_EQ(page.result, value);
    // The stopping call counts too: a stop at row 2 makes three calls, and the fourth row is never
    // delivered.
    EXPECT_EQ(page.calls.size(), static_cast<size_t>(settings.stopAtRow + 1));
    EXPECT_KERNEL_CLEAN();
  }
}

TEST_F(LoadTest, ABodyCutShortDeliversTheRowsBeforeTheCut) {
  Bytes packedRow = {0x03, 1, 2, 3, 4};  // 2 planes of 16 pixels as one literal
  // The fourth row's control byte 0x03 promises four bytes but only two follow. Three whole rows
  // come before it, and the half row must not be delivered.
  Bytes body = iff::Cat({packedRow, packedRow, packedRow, {0x03, 1, 2}});
  LoadedPage packed = LoadPage(Save("cut.iff", Form(16, 5, 2, Triples(4), body, 1)));
  EXPECT_EQ(packed.result, ResultBadFile);
  EXPECT_EQ(packed.calls.size(), 3u);
  Bytes rows = CountingBody(5, 2);
  rows.resize(rows.size() - 6);  // the last row and a half are missing
  // The BODY header still claims the full 20 bytes while 14 are there, three and a half rows. The
  // cut thus shows only when the data runs out, not from the chunk's size.
  Bytes raw = iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16, 5, 2), iff::Chunk("CMAP", Triples(4)),
                                                   iff::ChunkSized("BODY", 20, rows)}));
  LoadedPage unpacked = LoadPage(Save("cut-raw.iff", raw));
  EXPECT_EQ(unpacked.result, ResultBadFile);
  EXPECT_EQ(unpacked.calls.size(), 3u);
}

TEST_F(LoadTest, PaletteFromCmapOrDefault) {
  // CMAP triples are red, green, blue; the bitmap gets blue, green, red, 0.
  LoadedPage page = LoadPage(Save("cmap.iff", Form(16, 1, 2, {0x10, 0x20, 0x30, 1, 2, 3, 4, 5, 6, 7, 8, 9}, CountingBody(1, 2))));
  ASSERT_EQ(page.result, ResultSuccess);
  ASSERT_EQ(page.bitmap.AttachedPaletteCount, 4);
  EXPECT_EQ(Bytes(page.bitmap.AttachedPalette, page.bitmap.AttachedPalette + 8), (Bytes{0x30, 0x20, 0x10, 0, 3, 2, 1, 0}));

  // No CMAP: the kernel's default palette of 2^planes entries.
  page = LoadPage(Save("default.iff", Form(16, 1, 4, {}, CountingBody(1, 4))));
  ASSERT_EQ(page.result, ResultSuccess);
  EXPECT_EQ(page.bitmap.ColorOrder, ColorOrderDefault);
  ASSERT_EQ(page.bitmap.AttachedPaletteCount, 16);
  // An entry takes four bytes, so this is the first byte of the last one, entry 15.
  EXPECT_EQ(page.bitmap.AttachedPalette[15 * 4], 0xFF);
  EXPECT_EQ(page.bitmap.AttachedPalette[0], 0);

  // A CMAP of 9 bytes (and its pad) gives 3 entries; one under 3 bytes gives none.
  page = LoadPage(Save("cmap9.iff", Form(16, 1, 2, Triples(3), CountingBody(1, 2))));
  EXPECT_EQ(page.result, ResultSuccess);
  EXPECT_EQ(page.bitmap.AttachedPaletteCount, 3);
  page = LoadPage(Save("cmap2.iff", Form(16, 1, 2, {7, 7}, CountingBody(1, 2))));
  EXPECT_EQ(page.result, ResultSuccess);
  // A CMAP too short for one triple leaves a count of 0, unlike the -1 of pages that take no
  // palette, and the row still arrives.
  EXPECT_EQ(page.bitmap.AttachedPaletteCount, 0);
  EXPECT_EQ(page.calls.size(), 1u);
}

TEST_F(LoadTest, CmapBytesPastTheEndOfTheFileReadAsZero) {
  // A CMAP that claims 12 bytes where the file holds 4 more.
  std::string path = Save("cmap-cut.bin", {0xEE, 9, 8, 7, 6});
  IlbmHeaderState state{};
  // Byte 8 of a BMHD is the number of planes; two planes make room for the four colours that the
  // 12 bytes claim.
  state.RawBmhd[8] = 2;
  state.CmapOffset = 1;
  state.CmapSize = 12;
  ImageDescriptor descriptor{};
  descriptor.State = &state;
  descriptor.ColorOrder = ColorOrderPalette;
  int32_t file = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  EXPECT_EQ(LoadPalette(&descriptor, file), ResultSuccess);
  KernelClose(file);
  ASSERT_EQ(state.PaletteCount, 4);
  // The triple 9, 8, 7 turns into 7, 8, 9, 0. The lone 6 is the red of entry 1, so it lands in
  // that entry's third byte, and the rest stays zero.
  EXPECT_EQ(Bytes(state.Palette, state.Palette + 16), (Bytes{7, 8, 9, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // LoadPalette was called directly, with no load around it to clean up, so the test gives the
  // palette back itself.
  KernelRelease(state.Palette, KERNEL_TAG);
}

TEST_F(LoadTest, DeepAndHamPagesGetNoPalette) {
  // 24 planes: planes 0-7 red, 8-15 green, 16-23 blue; the row comes as blue, green, red.
  Bytes deepBody;
  for (int p = 0; p < 24; ++p) {
    uint8_t value = p < 8 ? 0x12 : p < 16 ? 0x34 : 0x56;
    // Pixel 0 is the top bit, and the lowest plane of a channel holds its lowest bit: 0x12 sets
    // planes 1 and 4. The zero byte after it fills the plane's row to 16 bits.
    deepBody.push_back(((value >> (p % 8)) & 1) ? 0x80 : 0);
    deepBody.push_back(0);
  }
  LoadedPage deep = LoadPage(Save("deep.iff", Form(1, 1, 24, {}, deepBody)));
  ASSERT_EQ(deep.result, ResultSuccess);
  EXPECT_EQ(deep.bitmap.AttachedPaletteCount, -1);
  EXPECT_EQ(deep.bitmap.ColorOrder, ColorOrderBgr);
  EXPECT_EQ(Bytes(deep.rows[0].begin(), deep.rows[0].begin() + 3), (Bytes{0x56, 0x34, 0x12}));

  // HAM6: value 0x01 (entry 1), then 0x2A (red high bits 0xA).
  Bytes hamBody;
  for (int p = 0; p < 6; ++p) {
    // Pixel 0 goes in bit 7 and pixel 1 in bit 6. Plane 0 is 0x80, from 0x01 alone, and plane 1 is
    // 0x40, from 0x2A alone.
    uint8_t bits = static_cast<uint8_t>(((0x01 >> p) & 1) << 7 | ((0x2A >> p) & 1) << 6);
    hamBody.push_back(bits);
    hamBody.push_back(0);
  }
  // Sixteen triples in 48 bytes, where only entry 1 has a colour.
  Bytes cmap = iff::Cat({{0, 0, 0, 0x37, 0x22, 0x11}, iff::Repeat(0, 42)});
  LoadedPage ham = LoadPage(Save("ham.iff", Form(2, 1, 6, cmap, hamBody, 0, 0x800)));
  ASSERT_EQ(ham.result, ResultSuccess);
  EXPECT_EQ(ham.bitmap.AttachedPaletteCount, -1);
  // This row comes red first, unlike the deep page above. The second pixel replaces only the high
  // four bits of red, so 0x37 becomes 0xA7, and it keeps green and blue from the pixel before.
  EXPECT_EQ(Bytes(ham.rows[0].begin(), ham.rows[0].begin() + 6), (Bytes{0x37, 0x22, 0x11, 0xA7, 0x22, 0x11}));
}

TEST_F(LoadTest, PageOfNoRowsAndARefusedPalette) {
  // A height of 0 is no error: the load succeeds without a row, and the palette is attached all
  // the same.
  std::string path = Save("empty.iff", Form(16, 0, 2, Triples(4), {}));
  LoadedPage page = LoadPage(path);
  EXPECT_EQ(page.result, ResultSuccess);
  EXPECT_TRUE(page.calls.empty());
  EXPECT_EQ(page.bitmap.AttachedPaletteCount, 4);

  // The kernel refusing the palette ends the load with its result; no row is delivered.
  TkFailCall(TkCallAttach, 1, false);
  page = LoadPage(Save("rows.iff", Form(16, 2, 2, Triples(4), CountingBody(2, 2))));
  EXPECT_EQ(page.result, TkAttachRefused);
  EXPECT_TRUE(page.calls.empty());
}

TEST_F(LoadTest, KernelFailuresInTurn) {
  iff::PageShape layout;
  layout.width = 40;
  layout.height = 3;
  layout.planes = 6;
  layout.ham = true;
  layout.compression = 1;
  Bytes ham = iff::Page(layout);
  // The HAM page is already built, so the shape can be changed for the other one. That one goes
  // first in the CAT, and loading page 2 has to pass over it.
  layout.ham = false;
  layout.planes = 5;
  layout.cmapEntries = 32;
  Bytes cat = iff::Group("CAT ", "ILBM", iff::Cat({iff::Page(layout), ham}));
  std::string path = TempPath("sweep.iff");
  // Declared outside the sweep because the load fills it and the check after the run reads it.
  LoadedPage page;
  int64_t runs = SweepFaults([&] { WriteFile(path, cat); },
                             [&] {
                               LoadSettings settings;
                               settings.page = 2;
                               page = LoadPage(path, settings);
                               return page.result;
                             },
                             [&](const FaultRun& run) {
                               // Either every row arrived, or a failure code and fewer rows.
                               if (run.result == ResultSuccess) {
                                 EXPECT_EQ(page.calls.size(), 3u);
                               } else {
                                 EXPECT_LT(run.result, 0);
                                 // Strictly fewer than 3: once the last row has been delivered,
                                 // the load may no longer fail.
                                 EXPECT_LT(page.calls.size(), 3u);
                               }
                             },
                             {TkCallAllocate, TkCallRead, TkCallSeek});
  // Guards against a sweep that ends early and so proves nothing.
  EXPECT_GT(runs, 10);
}

}  // namespace
