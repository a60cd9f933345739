// Pages beyond interleaved FORM ILBM: FORM PBM, FORM ACBM, compression 2 (VDAT) and extra
// half-brite palettes. Each form of a picture loads to the very rows of the unpacked ILBM
// page of the same picture, and as FFmpeg decodes it where FFmpeg can be run.
#include <cstdlib>

#include "filter/vdat_body.h"
#include "tests/support/form_files.h"
#include "tests/support/host_load.h"

using namespace testhost;
using forms::Picture;

namespace {

class FormsTest : public ModuleTest {};

// A loaded page's pixels as FFmpeg decodes the file (where asked and FFmpeg runs here) and
// as netpbm does (where ilbmtoppm runs here and takes the file).
void ExpectLikePeers(const std::string& path, const Bytes& rgb, uint32_t width, bool askFfmpeg) {
  if (askFfmpeg && HaveFfmpeg()) {
    EXPECT_EQ(FirstDifference(FfmpegFrames(path), rgb, width), "") << "FFmpeg";
  }
#if !defined(_WIN32)
  std::string ppm = path + ".ppm";
  if (std::system(("ilbmtoppm '" + path + "' > '" + ppm + "' 2>/dev/null").c_str()) == 0) {
    uint32_t w = 0, h = 0;
    Bytes expected;
    ASSERT_TRUE(ReadPpm(ppm, &w, &h, &expected));
    EXPECT_EQ(FirstDifference(expected, rgb, w), "") << "netpbm";
  }
#endif
}

// Loads `bytes` and expects the rows and pixels of the ILBM page of the same picture.
void ExpectSameAsIlbm(const std::string& name, const Bytes& bytes, const Picture& picture,
                      bool askFfmpeg = true) {
  SCOPED_TRACE(name);
  LoadedPage reference = LoadPage(Save("reference.iff", forms::IlbmPage(picture)));
  ASSERT_EQ(reference.result, ResultSuccess);
  std::string path = Save(name + ".iff", bytes);
  FileInfo info{};
  ASSERT_EQ(Describe(path, 5, &info), ResultSuccess);
  EXPECT_EQ(info.FormatCode, FormatIlbm);
  EXPECT_EQ(info.PageNumber, 1u);
  EXPECT_EQ(info.PageCount, 1);
  EXPECT_EQ(info.BitsPerPixel, picture.ham ? 24 : picture.planes);
  LoadedPage page = LoadPage(path);
  ASSERT_EQ(page.result, ResultSuccess);
  EXPECT_KERNEL_CLEAN();
  if (picture.ham) {
    // The bytes of a HAM row behind its last pixel are never written: compare the pixels.
    EXPECT_EQ(FirstDifference(PageRgb(reference), PageRgb(page), picture.width), "");
    return;
  }
  EXPECT_TRUE(page.rows == reference.rows);
  EXPECT_EQ(page.bitmap.AttachedPaletteCount, 1 << picture.planes);
  Bytes rgb = PageRgb(page);
  // The picture itself, through the CMAP of iff::Cmap.
  Bytes expected;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      int v = forms::PixelValue(picture, x, y);
      for (int c = 0; c < 3; ++c) expected.push_back(static_cast<uint8_t>(3 * v + c));
    }
  }
  EXPECT_EQ(FirstDifference(expected, rgb, picture.width), "");
  if (askFfmpeg && HaveFfmpeg()) {
    EXPECT_EQ(FirstDifference(FfmpegFrames(path), rgb, picture.width), "") << "FFmpeg";
  }
  EXPECT_KERNEL_CLEAN();
}

TEST_F(FormsTest, PbmRowsArePackedAtThePagesDepth) {
  for (uint8_t planes : {1, 2, 4, 5, 8}) {
    for (uint16_t width : {1, 3, 16, 37}) {
      for (bool packed : {false, true}) {
        Picture picture{width, 23, planes, forms::Pattern::Noisy};
        // A packed row of odd width is a stream of width + 1 bytes. FFmpeg stops at width
        // bytes, so a code that covers the pad byte alone starts its next row.
        bool ffmpegAgrees = !packed || width % 2 == 0;
        ExpectSameAsIlbm("pbm " + std::to_string(planes) + " planes " + std::to_string(width) +
                             (packed ? " packed" : " unpacked"),
                         forms::PbmPage(picture, packed), picture, ffmpegAgrees);
      }
    }
  }
}

TEST_F(FormsTest, AcbmIsTheIlbmItStandsFor) {
  for (uint8_t planes = 1; planes <= 8; ++planes) {
    for (uint16_t width : {5, 16, 40}) {
      Picture picture{width, 9, planes, forms::Pattern::Noisy};
      ExpectSameAsIlbm("acbm " + std::to_string(planes) + " planes " + std::to_string(width),
                       forms::AcbmPage(picture), picture);
    }
  }
}

TEST_F(FormsTest, VerticalWordRuns) {
  struct Case {
    uint16_t width, height;
    uint8_t planes;
    forms::Pattern pattern;
  } cases[] = {
      {1, 3, 1, forms::Pattern::Noisy},     {17, 150, 4, forms::Pattern::Blocky},
      {40, 150, 3, forms::Pattern::Blocky}, {33, 200, 2, forms::Pattern::Noisy},
      {320, 25, 8, forms::Pattern::Blocky}, {7, 30, 5, forms::Pattern::Noisy},
  };
  for (const Case& c : cases) {
    Picture picture{c.width, c.height, c.planes, c.pattern};
    ExpectSameAsIlbm("vdat " + std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                         std::to_string(c.planes),
                     forms::VdatPage(picture), picture);
  }
}

// HAM pages and pages with a mask plane in each layout: the same rows as the ILBM page. A
// PBM row has no mask plane; ACBM and VDAT keep theirs behind the image planes, unused.
TEST_F(FormsTest, HamAndMaskedPagesInEveryLayout) {
  for (bool ham : {false, true}) {
    for (uint8_t planes : {6, 8}) {
      Picture picture{21, 30, planes, forms::Pattern::Noisy, ham, !ham};
      std::string kind = std::string(ham ? "ham" : "masked") + std::to_string(planes);
      ExpectSameAsIlbm(kind + " pbm", forms::PbmPage(picture, true), picture, false);
      ExpectSameAsIlbm(kind + " acbm", forms::AcbmPage(picture), picture, false);
      ExpectSameAsIlbm(kind + " vdat", forms::VdatPage(picture), picture, false);
    }
  }
}

// Only the value 2 means VDAT: the others above 1 stay ByteRun1, as before.
TEST_F(FormsTest, OtherCompressionValuesStayByteRun1) {
  iff::PageShape layout;
  layout.width = 40;
  layout.height = 3;
  layout.compression = 1;
  Bytes packed = iff::Page(layout);
  for (uint8_t compression : {3, 128, 255}) {
    packed[12 + 8 + 10] = compression;
    LoadedPage page = LoadPage(Save("byterun1.iff", packed));
    EXPECT_EQ(page.result, ResultSuccess) << int(compression);
    EXPECT_EQ(page.rows.size(), 3u);
    EXPECT_KERNEL_CLEAN();
  }
}

// Broken VDAT data refuses the page; no row is delivered.
TEST_F(FormsTest, CorruptVerticalWordRuns) {
  using iff::Be16;
  using iff::Cat;
  // A plane of 1 column × 4 rows.
  struct Case {
    const char* name;
    Bytes chunk;
    int32_t result;
  } cases[] = {
      {"repeat and literal", Cat({Be16(4), Bytes{3, 0xFF}, Be16(7), Be16(9)}), ResultSuccess},
      {"counted forms", Cat({Be16(4), Bytes{1, 0}, Be16(3), Be16(7), Be16(1), Be16(9)}), ResultSuccess},
      {"commands end early", Cat({Be16(3), Bytes{3}, Be16(7)}), ResultBadFile},
      {"repeat without its word", Cat({Be16(4), Bytes{0xFF, 3}, Be16(7)}), ResultBadFile},
      {"literal cut short", Cat({Be16(3), Bytes{0xFC}, Be16(7), Be16(8), Be16(9)}), ResultBadFile},
      {"counted literal cut short", Cat({Be16(3), Bytes{0}, Be16(4), Be16(7)}), ResultBadFile},
      {"counted repeat without its count", Cat({Be16(3), Bytes{1}}), ResultBadFile},
      {"run past the plane", Cat({Be16(3), Bytes{5}, Be16(7)}), ResultBadFile},
      {"counted run past the plane", Cat({Be16(3), Bytes{1}, Be16(5), Be16(7)}), ResultBadFile},
      {"command count beyond the chunk", Cat({Be16(9), Bytes{4}, Be16(7)}), ResultBadFile},
      {"command count below 2", Cat({Be16(1), Bytes{4}, Be16(7)}), ResultBadFile},
      {"no count", Bytes{4}, ResultBadFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t plane[8] = {};
    EXPECT_EQ(DecodeVdatPlane(c.chunk.data(), static_cast<int32_t>(c.chunk.size()), plane, 1, 4), c.result);
    if (c.result == ResultSuccess) {
      EXPECT_EQ(Bytes(plane, plane + 8), (Bytes{0, 7, 0, 7, 0, 7, 0, 9}));
    }
    Bytes page = iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16, 4, 1, 0, 2), iff::Cmap(2),
                                                      iff::Chunk("BODY", iff::Chunk("VDAT", c.chunk))}));
    LoadedPage loaded = LoadPage(Save("corrupt.iff", page));
    EXPECT_EQ(loaded.result, c.result == ResultSuccess ? ResultSuccess : ResultBadFile);
    EXPECT_EQ(loaded.rows.size(), c.result == ResultSuccess ? 4u : 0u);
    EXPECT_KERNEL_CLEAN();
  }

  // The chunks around the planes.
  Bytes plane = forms::VdatChunkData({7, 7, 7, 9});
  auto page = [](const Bytes& body) {
    return iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16, 4, 2, 0, 2), iff::Cmap(4), iff::Chunk("BODY", body)}));
  };
  // An odd size, padded as in any IFF group. Writers never make one (their data words start
  // on even offsets) and FFmpeg does not pass the pad byte, so it is ours alone to check.
  Bytes odd = Cat({plane, Bytes{0}});
  struct Layout {
    const char* name;
    Bytes file;
    int32_t result;
  } layouts[] = {
      {"two planes", page(Cat({iff::Chunk("VDAT", plane), iff::Chunk("VDAT", plane)})), ResultSuccess},
      {"odd-sized chunk", page(Cat({iff::Chunk("VDAT", odd), iff::Chunk("VDAT", odd)})), ResultSuccess},
      {"one plane missing", page(iff::Chunk("VDAT", plane)), ResultBadFile},
      {"not a VDAT", page(Cat({iff::Chunk("VDAT", plane), iff::Chunk("XDAT", plane)})), ResultBadFile},
      {"chunk beyond the body", page(Cat({iff::Chunk("VDAT", plane),
                                          iff::ChunkSized("VDAT", 200, plane)})), ResultBadFile},
      {"body beyond the file", iff::Group("FORM", "ILBM", Cat({iff::Bmhd(16, 4, 2, 0, 2), iff::Cmap(4),
                                          iff::ChunkSized("BODY", 400, iff::Chunk("VDAT", plane))})), ResultBadFile},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    LoadedPage loaded = LoadPage(Save("layout.iff", l.file));
    EXPECT_EQ(loaded.result, l.result);
    EXPECT_KERNEL_CLEAN();
  }
}

TEST_F(FormsTest, RefusedForms) {
  Picture picture{8, 2, 4};
  Bytes pbm = forms::PbmPage(picture, false);
  auto withPlanes = [&](uint8_t planes, uint8_t compression, Bytes page) {
    page[12 + 8 + 8] = planes;  // BMHD nPlanes, right behind the FORM and chunk headers
    page[12 + 8 + 10] = compression;
    return page;
  };
  struct Case {
    const char* name;
    Bytes file;
    int32_t result;
  } cases[] = {
      {"pbm of 0 planes", withPlanes(0, 0, pbm), ResultBadFile},
      {"pbm of 9 planes", withPlanes(9, 0, pbm), ResultNotSupported},
      {"pbm of 24 planes", withPlanes(24, 0, pbm), ResultNotSupported},
      {"packed acbm", withPlanes(4, 1, forms::AcbmPage(picture)), ResultBadFile},
      {"acbm without abit", iff::Group("FORM", "ACBM", iff::Cat({iff::Bmhd(8, 2, 4), iff::Chunk("BODY", Bytes(8))})),
       ResultBadFile},
      {"acbm with a short abit", iff::Group("FORM", "ACBM", iff::Cat({iff::Bmhd(8, 2, 4), iff::Chunk("ABIT", Bytes(15))})),
       ResultSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Save("refused.iff", c.file);
    FileInfo info{};
    EXPECT_EQ(Describe(path, 1, &info), c.result);
    LoadedPage page = LoadPage(path);
    EXPECT_EQ(page.result, ResultBadFile);
    EXPECT_TRUE(page.rows.empty());
    EXPECT_KERNEL_CLEAN();
  }
  // Any compression but 0 is ByteRun1 in a PBM, as in an ILBM; 2 has no meaning for chunky rows.
  for (uint8_t compression : {2, 7}) {
    Bytes packed = forms::PbmPage(picture, true);
    packed[12 + 8 + 10] = compression;
    LoadedPage page = LoadPage(Save("pbm-compression.iff", packed));
    EXPECT_EQ(page.result, ResultSuccess) << int(compression);
    EXPECT_TRUE(page.rows == LoadPage(Save("pbm-ref.iff", forms::IlbmPage(picture))).rows);
  }
}

// The chunks of a FORM ILBM page as they stand, in file order.
std::vector<Bytes> ChunksOf(const Bytes& form) {
  std::vector<Bytes> chunks;
  for (size_t at = 12; at + 8 <= form.size();) {
    uint32_t size = static_cast<uint32_t>(form[at + 4] << 24 | form[at + 5] << 16 | form[at + 6] << 8 | form[at + 7]);
    size_t end = at + 8 + size + (size & 1);
    chunks.emplace_back(form.begin() + at, form.begin() + end);
    at = end;
  }
  return chunks;
}

// BMHD, CMAP and CAMG count wherever they stand before the BODY, the last of each; those
// behind the BODY are not seen. Each order loads as the page in the usual order, and as
// netpbm and FFmpeg decode it.
TEST_F(FormsTest, PropertyChunksInAnyOrder) {
  Picture plain{17, 6, 4, forms::Pattern::Noisy};
  Picture ham{17, 6, 6, forms::Pattern::Noisy, true};
  std::vector<Bytes> p = ChunksOf(forms::IlbmPage(plain));  // BMHD, CMAP, BODY
  std::vector<Bytes> h = ChunksOf(forms::IlbmPage(ham));    // BMHD, CMAP, CAMG, BODY
  Bytes red = iff::Chunk("CMAP", Bytes{0xFF, 0, 0, 0xFF, 0, 0});
  struct Case {
    const char* name;
    Bytes file;
    Bytes reference;
    bool ffmpeg;
  } cases[] = {
      {"cmap before bmhd", iff::Group("FORM", "ILBM", iff::Cat({p[1], p[0], p[2]})), forms::IlbmPage(plain), true},
      {"camg and cmap before bmhd", iff::Group("FORM", "ILBM", iff::Cat({h[2], h[1], h[0], h[3]})),
       forms::IlbmPage(ham), false},
      {"two bmhds", iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(40, 9, 2), p[1], p[0], p[2]})),
       forms::IlbmPage(plain), true},
      {"cmap behind the body", iff::Group("FORM", "ILBM", iff::Cat({p[0], p[1], p[2], red})), forms::IlbmPage(plain),
       false},
      {"camg behind the body", iff::Group("FORM", "ILBM", iff::Cat({p[0], p[1], p[2], iff::Camg(0x800)})),
       forms::IlbmPage(plain), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedPage reference = LoadPage(Save("order-reference.iff", c.reference));
    ASSERT_EQ(reference.result, ResultSuccess);
    std::string path = Save("order.iff", c.file);
    LoadedPage page = LoadPage(path);
    ASSERT_EQ(page.result, ResultSuccess);
    EXPECT_EQ(page.bitmap.ColorOrder, reference.bitmap.ColorOrder);
    Bytes rgb = PageRgb(page);
    EXPECT_EQ(FirstDifference(PageRgb(reference), rgb, page.width), "");
    EXPECT_KERNEL_CLEAN();
    // FFmpeg takes a CMAP behind the BODY and reads HAM from a CAMG wherever it stands.
    ExpectLikePeers(path, rgb, page.width, c.ffmpeg);
  }
}

// Pages decoded whole (ACBM, VDAT) may ask for at most WholePlanesLimit bytes of planes:
// beyond it the description is refused as too large and the load fails before anything is
// allocated; within it, VDAT commands that cannot fill the planes from the data present
// fail the load before the planes are allocated.
TEST_F(FormsTest, WholePlanePagesStayWithinTheirLimit) {
  Bytes plane = forms::VdatChunkData({7, 7, 7, 9});
  auto vdat = [&](uint16_t width, uint16_t height, uint8_t planes) {
    return iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(width, height, planes, 0, 2), iff::Cmap(1 << planes),
                                                iff::Chunk("BODY", iff::Chunk("VDAT", plane))}));
  };
  auto acbm = [](uint16_t width, uint16_t height, uint8_t planes) {
    return iff::Group("FORM", "ACBM", iff::Cat({iff::Bmhd(width, height, planes), iff::Chunk("ABIT", Bytes(64))}));
  };
  // 8000 bytes a plane row: 33554 rows are 268,432,000 bytes, within 256 MiB; 33555 rows beyond.
  struct Case {
    const char* name;
    Bytes file;
    int32_t described;
  } cases[] = {
      {"vdat at the limit", vdat(64000, 33554, 1), ResultSuccess},
      {"vdat beyond the limit", vdat(64000, 33555, 1), ResultImageTooLarge},
      {"vdat of 8 planes at the limit", vdat(16384, 16384, 8), ResultSuccess},
      {"vdat of 8 planes beyond", vdat(16400, 16384, 8), ResultImageTooLarge},
      {"acbm at the limit", acbm(64000, 33554, 1), ResultSuccess},
      {"acbm beyond the limit", acbm(64000, 64000, 1), ResultImageTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Save("whole.iff", c.file);
    FileInfo info{};
    EXPECT_EQ(Describe(path, 1, &info), c.described);
    TkResetFaults();
    LoadedPage page = LoadPage(path);
    EXPECT_EQ(page.result, ResultBadFile);
    EXPECT_TRUE(page.rows.empty());
    // A row buffer or two, the BODY: nothing of the size the header claims.
    EXPECT_LT(TkLargestAllocation(), 1 << 20);
    EXPECT_KERNEL_CLEAN();
  }
}

// A CAT's pages are its FORM ILBM members only: PBM and ACBM members are passed over, so
// page numbers of multi-page files stay as they were.
TEST_F(FormsTest, CatMembersOfOtherFormsAreNotPages) {
  Picture a{16, 2, 2}, b{24, 3, 3};
  Bytes cat = iff::Group("CAT ", "ILBM", iff::Cat({forms::PbmPage(a, true), forms::IlbmPage(a), forms::AcbmPage(b),
                                                   forms::PbmPage(b, false), forms::IlbmPage(b)}));
  std::string path = Save("cat.iff", cat);
  for (uint32_t n : {1u, 2u, 3u}) {
    SCOPED_TRACE(n);
    FileInfo info{};
    ASSERT_EQ(Describe(path, n, &info), ResultSuccess);
    EXPECT_EQ(info.FormatCode, FormatIlbmCat);
    EXPECT_EQ(info.PageCount, 2);
    EXPECT_EQ(info.PageNumber, n == 1 ? 1u : 2u);
    EXPECT_EQ(info.Width, n == 1 ? 16u : 24u);
    LoadSettings settings;
    settings.page = n;
    LoadedPage page = LoadPage(path, settings);
    ASSERT_EQ(page.result, ResultSuccess);
    EXPECT_TRUE(page.rows == LoadPage(Save("ref.iff", forms::IlbmPage(n == 1 ? a : b))).rows);
  }
  Bytes onlyOthers = iff::Group("CAT ", "ILBM", iff::Cat({forms::PbmPage(a, true), forms::AcbmPage(b)}));
  FileInfo info{};
  EXPECT_EQ(Describe(Save("others.iff", onlyOthers), 1, &info), ResultNoPages);
  EXPECT_KERNEL_CLEAN();
}

// ---- Extra half-brite ----

// A 6-plane page, 64 pixels of values 0 to 63, with a CMAP of `entries` and a CAMG of `mode`.
Bytes HalfBritePage(int entries, uint32_t mode, uint8_t planes = 6) {
  Bytes body;
  for (int p = 0; p < planes; ++p) {
    Bytes row(8, 0);
    for (int x = 0; x < 64; ++x) {
      if ((x >> p) & 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    body = iff::Cat({body, row});
  }
  Bytes chunks = iff::Bmhd(64, 1, planes);
  if (entries > 0) chunks = iff::Cat({chunks, iff::Cmap(entries)});
  return iff::Group("FORM", "ILBM", iff::Cat({chunks, iff::Camg(mode), iff::Chunk("BODY", body)}));
}

TEST_F(FormsTest, HalfBritePalettes) {
  struct Case {
    const char* name;
    int entries;
    uint32_t mode;
    uint8_t planes;
    int32_t attached;
  } cases[] = {
      {"32 stored", 32, 0x80, 6, 64},
      {"64 stored are kept", 64, 0x80, 6, 64},
      {"16 stored", 16, 0x21080, 6, 64},
      {"40 stored", 40, 0x80, 6, 64},
      {"without the bit", 32, 0x0, 6, 32},
      {"5 planes", 32, 0x80, 5, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Save("ehb.iff", HalfBritePage(c.entries, c.mode, c.planes));
    FileInfo info{};
    ASSERT_EQ(Describe(path, 1, &info), ResultSuccess);
    EXPECT_EQ(info.BitsPerPixel, c.planes);
    EXPECT_EQ(info.ColorOrder, ColorOrderPalette);
    LoadedPage page = LoadPage(path);
    ASSERT_EQ(page.result, ResultSuccess);
    ASSERT_EQ(page.bitmap.AttachedPaletteCount, c.attached);
    for (int i = 0; i < c.attached; ++i) {
      const uint8_t* entry = &page.bitmap.AttachedPalette[4 * i];
      for (int k = 0; k < 3; ++k) {
        int stored = i < c.entries ? (3 * i + k) & 0xFF : -1;
        int below = i >= 32 && i - 32 < c.entries ? ((3 * (i - 32) + k) & 0xFF) >> 1 : 0;
        int expected = stored >= 0 ? stored : below;
        // The bitmap's entries are blue, green, red: component k is red, green, blue.
        EXPECT_EQ(entry[2 - k], expected) << "entry " << i << " component " << k;
      }
    }
    EXPECT_KERNEL_CLEAN();
  }
  // Without a CMAP the page keeps the kernel's default palette of 64 entries; HAM wins over EHB.
  LoadedPage plain = LoadPage(Save("ehb-default.iff", HalfBritePage(0, 0x80)));
  ASSERT_EQ(plain.result, ResultSuccess);
  EXPECT_EQ(plain.bitmap.AttachedPaletteCount, 64);
  EXPECT_EQ(plain.bitmap.ColorOrder, ColorOrderDefault);
  LoadedPage ham = LoadPage(Save("ehb-ham.iff", HalfBritePage(16, 0x880)));
  ASSERT_EQ(ham.result, ResultSuccess);
  EXPECT_EQ(ham.bitsPerPixel, 24);
  EXPECT_KERNEL_CLEAN();
}

// The real extra half-brite page with its CMAP cut to the 32 colours the hardware holds:
// netpbm and FFmpeg both show the upper 32 at half brightness.
TEST_F(FormsTest, RealHalfBritePageWith32Colours) {
  if (!HaveCorpus()) GTEST_SKIP() << "no real files";
  Bytes file = ReadFile(CorpusPath("zigimg/sample-ehb.iff"));
  // Rebuild the FORM with the CMAP's first 96 bytes.
  Bytes chunks;
  for (size_t at = 12; at + 8 <= file.size();) {
    std::string id(file.begin() + at, file.begin() + at + 4);
    uint32_t size = static_cast<uint32_t>(file[at + 4] << 24 | file[at + 5] << 16 | file[at + 6] << 8 | file[at + 7]);
    Bytes data(file.begin() + at + 8, file.begin() + at + 8 + size);
    if (id == "CMAP") data.resize(96);
    chunks = iff::Cat({chunks, iff::Chunk(id, data)});
    at += 8 + size + (size & 1);
  }
  std::string path = Save("ehb32.iff", iff::Group("FORM", "ILBM", chunks));
  LoadedPage page = LoadPage(path);
  ASSERT_EQ(page.result, ResultSuccess);
  ASSERT_EQ(page.bitmap.AttachedPaletteCount, 64);
  Bytes rgb = PageRgb(page);
  ExpectLikePeers(path, rgb, page.width, true);
  EXPECT_KERNEL_CLEAN();
}

}  // namespace
