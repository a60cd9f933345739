// Pages whose colour registers change from line to line (PCHG small and big changes, plain
// and Huffman-coded; SHAM; CTBL): palette pages load as 24-bit pages, HAM pages as HAM pages,
// each row through its own registers, to the colours the tests' writer put in and as
// ilbmtoppm decodes them; damaged chunks give result codes and leave nothing behind.
#include <cstdlib>

#include "tests/support/cat_files.h"
#include "tests/support/form_files.h"
#include "tests/support/host_load.h"

using namespace testhost;
using forms::LineChunk;
using forms::LinePicture;

namespace {

class LinePalettesTest : public ModuleTest {};

#if !defined(_WIN32)
bool HaveNetpbm() { return std::system("command -v ilbmtoppm >/dev/null 2>&1") == 0; }

// ilbmtoppm's pixels (maxval 255), or empty when it refuses the file.
Bytes Netpbm(const std::string& path) {
  std::string ppm = path + ".ppm";
  if (std::system(("ilbmtoppm '" + path + "' > '" + ppm + "' 2>/dev/null").c_str()) != 0) return {};
  uint32_t width = 0, height = 0;
  Bytes rgb;
  return ReadPpm(ppm, &width, &height, &rgb) ? rgb : Bytes{};
}
#else
bool HaveNetpbm() { return false; }
Bytes Netpbm(const std::string&) { return {}; }
#endif

const char* ChunkName(LineChunk chunk) {
  switch (chunk) {
    case LineChunk::PchgSmall: return "PCHG small";
    case LineChunk::PchgBig: return "PCHG big";
    case LineChunk::Sham: return "SHAM";
    case LineChunk::Ctbl: return "CTBL";
  }
  return "";
}

std::u16string NameOf(const LinePicture& lp) {
  std::u16string id = lp.chunk == LineChunk::Sham ? u"SHAM" : lp.chunk == LineChunk::Ctbl ? u"CTBL" : u"PCHG";
  return lp.packed ? u"Run Length + " + id : id;
}

// Describes and loads the page: 24-bit rows (blue, green, red for a palette page, red, green,
// blue for a HAM page with its CMAP); returns the pixels as red, green, blue.
Bytes ExpectLoaded(const std::string& path, const LinePicture& lp) {
  const forms::Picture& picture = lp.picture;
  int32_t order = picture.ham ? ColorOrderPalette : ColorOrderBgr;
  FileInfo info{};
  EXPECT_EQ(Describe(path, 1, &info), ResultSuccess);
  EXPECT_EQ(info.Width, picture.width);
  EXPECT_EQ(info.Height, picture.height);
  EXPECT_EQ(info.BitsPerPixel, 24);
  EXPECT_EQ(info.ColorOrder, order);
  EXPECT_EQ(info.ImageSize, ((picture.width * 24u + 31) / 8 & ~3u) * picture.height);
  EXPECT_EQ(std::u16string(info.CompressionName), NameOf(lp));
  LoadedPage page = LoadPage(path);
  EXPECT_EQ(page.result, ResultSuccess);
  EXPECT_EQ(page.bitmap.ColorOrder, order);
  EXPECT_EQ(page.bitmap.AttachedPaletteCount, -1);  // never attached
  EXPECT_EQ(page.rows.size(), picture.height);
  EXPECT_KERNEL_CLEAN();
  return PageRgb(page);
}

const uint16_t kWidths[] = {1, 7, 16, 17, 321};

struct Variant {
  LineChunk chunk;
  bool huffman;
};
const Variant kVariants[] = {{LineChunk::PchgSmall, false}, {LineChunk::PchgSmall, true}, {LineChunk::PchgBig, false},
                             {LineChunk::PchgBig, true},    {LineChunk::Sham, false},     {LineChunk::Ctbl, false}};

std::string Trace(const LinePicture& lp) {
  return std::string(ChunkName(lp.chunk)) + (lp.huffman ? " huffman" : "") + " width " +
         std::to_string(lp.picture.width) + " planes " + std::to_string(lp.picture.planes) +
         (lp.picture.ham ? " ham" : "") + (lp.packed ? " packed" : "") + (lp.lace ? " lace" : "") +
         (lp.picture.masked ? " masked" : "") + " " + lp.form;
}

// Loads like the writer's colours and like ilbmtoppm.
void ExpectLikeWriterAndPeer(const LinePicture& lp, bool netpbm) {
  SCOPED_TRACE(Trace(lp));
  std::string path = Save("lines.iff", forms::LinePalettePage(lp));
  Bytes rgb = ExpectLoaded(path, lp);
  EXPECT_EQ(FirstDifference(forms::LinePaletteRgb(lp), rgb, lp.picture.width), "");
  if (netpbm) {
    EXPECT_EQ(FirstDifference(Netpbm(path), rgb, lp.picture.width), "") << "ilbmtoppm";
  }
}

TEST_F(LinePalettesTest, PalettePagesEveryChunkAndWidth) {
  bool netpbm = HaveNetpbm();
  for (const Variant& v : kVariants) {
    for (uint16_t width : kWidths) {
      for (bool packed : {false, true}) {
        // 5 planes: PCHG's small changes reach registers 16 to 31, SHAM and CTBL leave them
        // to the CMAP.
        LinePicture lp;
        lp.picture = {width, 9, 5, forms::Pattern::Noisy};
        lp.chunk = v.chunk;
        lp.huffman = v.huffman;
        lp.packed = packed;
        ExpectLikeWriterAndPeer(lp, netpbm);
      }
    }
  }
}

TEST_F(LinePalettesTest, HamPagesThroughTheirLineRegisters) {
  bool netpbm = HaveNetpbm();
  for (const Variant& v : kVariants) {
    for (uint8_t planes : {6, 8}) {
      for (uint16_t width : {7, 17, 321}) {
        LinePicture lp;
        lp.picture = {width, 7, planes, forms::Pattern::Noisy, true};
        lp.chunk = v.chunk;
        lp.huffman = v.huffman;
        lp.packed = width != 17;
        ExpectLikeWriterAndPeer(lp, netpbm);
      }
    }
  }
}

// Where the lines and the rows do not match one for one.
TEST_F(LinePalettesTest, LinesAndRows) {
  bool netpbm = HaveNetpbm();
  auto page = [](LineChunk chunk, uint8_t planes) {
    LinePicture lp;
    lp.picture = {17, 8, planes, forms::Pattern::Noisy};
    lp.chunk = chunk;
    return lp;
  };
  std::vector<LinePicture> cases;
  // An interlaced SHAM page: a line for two rows; CTBL keeps a line a row.
  for (LineChunk chunk : {LineChunk::Sham, LineChunk::Ctbl}) {
    LinePicture lp = page(chunk, 4);
    lp.lace = true;
    cases.push_back(lp);
    // Fewer lines than rows: the last line's colours stay.
    lp = page(chunk, 4);
    lp.lines = 3;
    cases.push_back(lp);
  }
  // PCHG lines from row 3 on; lines beyond the last row.
  LinePicture late = page(LineChunk::PchgBig, 4);
  late.startLine = 3;
  cases.push_back(late);
  LinePicture many = page(LineChunk::PchgSmall, 3);
  many.lines = 40;
  cases.push_back(many);
  // A mask plane behind the image planes.
  LinePicture masked = page(LineChunk::PchgSmall, 5);
  masked.picture.masked = true;
  masked.packed = true;
  cases.push_back(masked);
  // FORM PBM rows (ilbmtoppm reads 8 planes only, and odd widths without the pad byte each
  // row has) and FORM ACBM planes (which it does not read).
  for (uint16_t width : {16, 17}) {
    for (bool packed : {false, true}) {
      LinePicture pbm = page(LineChunk::PchgBig, 8);
      pbm.picture.width = width;
      pbm.form = "PBM ";
      pbm.packed = packed;
      ExpectLikeWriterAndPeer(pbm, netpbm && width % 2 == 0);
    }
    LinePicture acbm = page(LineChunk::Ctbl, 5);
    acbm.picture.width = width;
    acbm.form = "ACBM";
    ExpectLikeWriterAndPeer(acbm, false);
  }
  for (const LinePicture& lp : cases) ExpectLikeWriterAndPeer(lp, netpbm);
}

// Where ilbmtoppm gives other colours, the file's construction says which are right.
TEST_F(LinePalettesTest, WhereTheWriterDecides) {
  // Lines above the page (a negative start line) are in force at row 0; ilbmtoppm loses them.
  LinePicture above;
  above.picture = {16, 6, 4, forms::Pattern::Noisy};
  above.chunk = LineChunk::PchgSmall;
  above.startLine = -2;
  {
    SCOPED_TRACE("negative start line");
    Bytes rgb = ExpectLoaded(Save("above.iff", forms::LinePalettePage(above)), above);
    EXPECT_EQ(FirstDifference(forms::LinePaletteRgb(above), rgb, 16), "");
  }
  // Without a CMAP the registers start from the default palette and SHAM sets registers 0
  // to 15, so a 4-plane page is all SHAM's colours (ilbmtoppm shows such a page grey).
  LinePicture sham;
  sham.picture = {16, 5, 4, forms::Pattern::Noisy};
  sham.chunk = LineChunk::Sham;
  Bytes withCmap = forms::LinePalettePage(sham);
  // The same page's BODY (5 rows of 4 plane rows of 2 bytes) behind a BMHD and the SHAM alone.
  Bytes shamBody(withCmap.end() - (8 + 5 * 4 * 2), withCmap.end());
  Bytes noCmap = iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16, 5, 4), iff::Chunk("SHAM", forms::LinePaletteData(sham)), shamBody}));
  {
    SCOPED_TRACE("no CMAP");
    Bytes rgb = ExpectLoaded(Save("nocmap.iff", noCmap), sham);
    EXPECT_EQ(FirstDifference(forms::LinePaletteRgb(sham), rgb, 16), "");
  }
  // Extra half-brite: colours 32 to 63 follow registers 0 to 31 at half brightness, changed
  // ones included (ilbmtoppm keeps the halves of the CMAP). Pixel 0 is register 1, pixel 1
  // its half; register 1 turns red from row 1 on.
  Bytes change = iff::Cat({iff::Be16(0), iff::Be16(1), iff::Be16(0), iff::Be16(2), iff::Be16(1), iff::Be16(1),
                           iff::Be16(1), iff::Be16(1), iff::Be32(1), iff::Be32(0x40000000), Bytes{1, 0},
                           iff::Be16(0x1F00)});
  Bytes body;
  for (int y = 0; y < 2; ++y) {
    // Pixel 0 value 1 (plane 0), pixel 1 value 33 (planes 0 and 5); planes of 2 bytes.
    for (int p = 0; p < 6; ++p) body.insert(body.end(), {static_cast<uint8_t>(p == 0 ? 0xC0 : p == 5 ? 0x40 : 0), 0});
  }
  Bytes ehb = iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(2, 2, 6), iff::Cmap(32), iff::Camg(0x80),
                                                  iff::Chunk("PCHG", change), iff::Chunk("BODY", body)}));
  LoadedPage page = LoadPage(Save("ehb.iff", ehb));
  ASSERT_EQ(page.result, ResultSuccess);
  EXPECT_EQ(PageRgb(page), (Bytes{3, 4, 5, 1, 2, 2, 255, 0, 0, 127, 0, 0}));
  EXPECT_KERNEL_CLEAN();
}

// A line palette behind the BODY is not seen (as ilbmtoppm ignores it), nor one on a page
// deeper than 8 planes; the page loads as it did before.
TEST_F(LinePalettesTest, ChunksThatDoNotCount) {
  LinePicture lp;
  lp.picture = {16, 3, 4, forms::Pattern::Noisy};
  lp.chunk = LineChunk::Ctbl;
  Bytes plain = forms::IlbmPage(lp.picture);
  Bytes behind = iff::Group("FORM", "ILBM", iff::Cat({Bytes(plain.begin() + 12, plain.end()),
                                                     iff::Chunk("CTBL", forms::LinePaletteData(lp))}));
  FileInfo info{};
  ASSERT_EQ(Describe(Save("behind.iff", behind), 1, &info), ResultSuccess);
  EXPECT_EQ(info.BitsPerPixel, 4);
  EXPECT_EQ(CompressionName(info), "No Compression");
  LoadedPage page = LoadPage(Save("behind.iff", behind));
  LoadedPage before = LoadPage(Save("plain.iff", plain));
  ASSERT_EQ(page.result, ResultSuccess);
  EXPECT_EQ(PageRgb(page), PageRgb(before));
  // 24 planes with a PCHG: true colour as before.
  Bytes deep = iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(1, 1, 24), iff::Chunk("PCHG", forms::LinePaletteData(lp)),
                                                   iff::Chunk("BODY", Bytes(24 * 2, 0xFF))}));
  ASSERT_EQ(Describe(Save("deep.iff", deep), 1, &info), ResultSuccess);
  EXPECT_EQ(CompressionName(info), "No Compression");
  EXPECT_KERNEL_CLEAN();
}

TEST_F(LinePalettesTest, DamagedChunks) {
  LinePicture small;
  small.picture = {17, 6, 5, forms::Pattern::Noisy};
  small.chunk = LineChunk::PchgSmall;
  LinePicture big = small;
  big.chunk = LineChunk::PchgBig;
  LinePicture huffman = small;
  huffman.huffman = true;
  Bytes smallData = forms::LinePaletteData(small), bigData = forms::LinePaletteData(big);
  Bytes huffmanData = forms::LinePaletteData(huffman);
  auto cut = [](const Bytes& data, size_t keep) { return Bytes(data.begin(), data.begin() + static_cast<long>(keep)); };
  auto with = [](Bytes data, size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<long>(at));
    return data;
  };
  // Huffman: the header (20), the tree's and the data's sizes (8), the tree, the bits.
  uint32_t treeBytes = static_cast<uint32_t>(huffmanData[20] << 24 | huffmanData[21] << 16 | huffmanData[22] << 8 | huffmanData[23]);
  size_t bitsAt = 28 + treeBytes;
  // A tree whose root sends every 1 bit 16 KiB back, out of the tree.
  Bytes runaway = huffmanData;
  runaway[bitsAt - 2] = 0x80;
  runaway[bitsAt - 1] = 0x00;
  for (size_t i = bitsAt; i < runaway.size(); ++i) runaway[i] = 0xFF;
  struct Case {
    const char* name;
    const LinePicture* picture;
    Bytes data;
  } cases[] = {
      {"header cut short", &small, cut(smallData, 19)},
      {"line mask cut short", &small, cut(smallData, 21)},
      {"changes cut short", &small, cut(smallData, smallData.size() - 1)},
      {"big changes cut short", &big, cut(bigData, bigData.size() - 3)},
      {"line count beyond the chunk", &small, with(smallData, 6, {0xFF, 0xFF})},
      {"neither small nor big", &small, with(smallData, 2, {0, 4})},
      {"compression 2", &small, with(smallData, 0, {0, 2})},
      {"huffman sizes cut short", &huffman, cut(huffmanData, 25)},
      {"huffman tree beyond the chunk", &huffman, with(huffmanData, 20, {0, 0, 0x7F, 0xFF})},
      {"huffman tree of no word", &huffman, with(huffmanData, 20, {0, 0, 0, 0})},
      // 2 GiB of line data from a few bytes: refused before anything is allocated.
      {"huffman data larger than its bits", &huffman, with(huffmanData, 24, {0x7F, 0xFF, 0xFF, 0xFF})},
      {"huffman bits run out", &huffman, cut(huffmanData, bitsAt + 1)},
      {"huffman step out of the tree", &huffman, runaway},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Save("damaged.iff", forms::LinePalettePageWith(*c.picture, c.data));
    FileInfo info{};
    EXPECT_EQ(Describe(path, 1, &info), ResultSuccess);
    TkResetFaults();
    LoadedPage page = LoadPage(path);
    EXPECT_EQ(page.result, ResultBadFile);
    EXPECT_LT(TkLargestAllocation(), 1 << 20);  // the read-ahead and the rows, nothing near what is claimed
    EXPECT_KERNEL_CLEAN();
  }
  // A SHAM or CTBL chunk too short for one line leaves the CMAP's colours.
  LinePicture ctbl = small;
  ctbl.chunk = LineChunk::Ctbl;
  ctbl.lines = 0;
  Bytes rgb = ExpectLoaded(Save("empty-ctbl.iff", forms::LinePalettePageWith(ctbl, Bytes(31, 0x0F))), ctbl);
  EXPECT_EQ(FirstDifference(forms::LinePaletteRgb(ctbl), rgb, 17), "");
}

// A chunk whose size field claims more than the file holds: only what it holds is read.
TEST_F(LinePalettesTest, ChunkSizeBeyondTheFile) {
  // The PCHG runs past the end of the file, so the walk finds no BODY (the kernel here also
  // refuses the seek past the end): fltInfo refuses the page, and nothing near the size
  // claimed is allocated.
  Bytes chunks = iff::Cat({iff::Bmhd(16, 2, 4), iff::Cmap(16), iff::Text("PCHG"), iff::Be32(0x7FFFFFF0),
                           iff::Be16(0), iff::Be16(1), iff::Be16(0), iff::Be16(64), Bytes(32, 0xFF)});
  std::string path = Save("claims.iff", iff::Group("FORM", "ILBM", chunks));
  FileInfo info{};
  EXPECT_LT(Describe(path, 1, &info), 0);
  TkResetFaults();
  LoadedPage page = LoadPage(path);
  EXPECT_EQ(page.result, ResultBadFile);
  EXPECT_LT(TkLargestAllocation(), 1 << 20);  // the read-ahead and the rows, nothing near what is claimed
  EXPECT_KERNEL_CLEAN();
}

// Deleting a page of a CAT moves its pages with line palettes byte for byte, and they load
// as before.
TEST_F(LinePalettesTest, CatMembersMoveByteForByte) {
  LinePicture pchg, sham;
  pchg.picture = {17, 5, 5, forms::Pattern::Noisy};
  pchg.chunk = LineChunk::PchgBig;
  pchg.huffman = true;
  sham.picture = {7, 4, 6, forms::Pattern::Noisy, true};
  sham.chunk = LineChunk::Sham;
  sham.packed = true;
  Bytes a = catfiles::DistinctPage(0), p = forms::LinePalettePage(pchg), s = forms::LinePalettePage(sham);
  std::string path = Save("lines.cat", catfiles::CatOf({a, p, s}));
  DeletePageRequest request{};
  request.FileName = path.c_str();
  request.PageNumber = 1;
  ASSERT_EQ(fltDeletePage(&request), ResultSuccess);
  catfiles::Listing listing = catfiles::ListCat(ReadFile(path));
  EXPECT_EQ(listing.problem, "");
  EXPECT_EQ(listing.members, (std::vector<Bytes>{p, s}));
  LoadSettings second;
  second.page = 2;
  LoadedPage first = LoadPage(path), last = LoadPage(path, second);
  ASSERT_EQ(first.result, ResultSuccess);
  ASSERT_EQ(last.result, ResultSuccess);
  EXPECT_EQ(FirstDifference(forms::LinePaletteRgb(pchg), PageRgb(first), 17), "");
  EXPECT_EQ(FirstDifference(forms::LinePaletteRgb(sham), PageRgb(last), 7), "");
  EXPECT_KERNEL_CLEAN();
}

}  // namespace
