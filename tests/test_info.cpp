// Page description: container probing, page selection, chunk scan, depth tests and the
// derived geometry, through fltInfo as a host calls it.
#include <cstring>

#include "filter/byte_order.h"
#include "filter/header_reader.h"
#include "tests/support/test_host.h"

using namespace testhost;
using iff::Bytes;
using iff::Cat;
using iff::Chunk;
using iff::Group;

namespace {

constexpr int32_t kUntouched = 0x5A5A5A5A;

// A failing case gives the result alone and leaves the rest at its defaults. For a success, a null
// compression or an image size of 0 means that the field is not compared, while the other fields
// always are.
struct Expect {
  int32_t result;
  int32_t formatCode = 0;
  uint32_t page = 0, pages = 0;
  uint32_t width = 0, height = 0;
  int32_t bits = 0, colorOrder = 0;
  const char* compression = nullptr;
  uint32_t imageSize = 0;
};

// The page here is the one asked for, whereas the page in the expectation is the one reported.
// They differ when page 0 or a page past the last is requested.
struct InfoCase {
  const char* name;
  Bytes file;
  uint32_t page;
  Expect expect;
};

// The default palette has 16 entries, so a case about a missing CMAP has to pass 0 explicitly.
iff::PageShape Shaped(uint16_t w, uint16_t h, uint8_t planes, int cmap = 16, bool ham = false,
                   uint8_t compression = 0, uint8_t masking = 0) {
  iff::PageShape s;
  s.width = w;
  s.height = h;
  s.planes = planes;
  s.cmapEntries = cmap;
  s.ham = ham;
  s.compression = compression;
  s.masking = masking;
  return s;
}

// The members are joined just as they come, with no padding or check, so a case can also put stray
// bytes or a group with a false size inside the container.
Bytes CatOf(std::initializer_list<Bytes> members) {
  Bytes body;
  for (const Bytes& m : members) body.insert(body.end(), m.begin(), m.end());
  return Group("CAT ", "ILBM", body);
}

// A page whose chunks the caller lays out by hand.
Bytes FormOf(const Bytes& chunks) { return Group("FORM", "ILBM", chunks); }

// The length is given by the case and need not fit the BMHD. Several cases use an empty BODY and
// still expect a full description.
Bytes Body(size_t n) { return Chunk("BODY", iff::Repeat(0, n)); }

// Filling by bytes sets every field to a pattern that a zeroed or partly written record would not
// show, which lets a failure be checked with one comparison of the whole record.
FileInfo Prefilled() {
  FileInfo info;
  std::memset(&info, 0x5A, sizeof info);
  return info;
}

// For an expected failure the record is compared with a fresh fill, so the caller must have
// started from Prefilled(). The result code itself is not checked here but at each call.
void CheckInfo(const FileInfo& info, const Expect& e) {
  if (e.result != ResultSuccess) {
    FileInfo untouched = Prefilled();
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0) << "FileInfo changed on failure";
    return;
  }
  EXPECT_EQ(info.FormatCode, e.formatCode);
  EXPECT_EQ(info.PageNumber, e.page);
  // The record counts pages in a signed field and the expectation in an unsigned one; the cast
  // keeps the comparison between like types.
  EXPECT_EQ(info.PageCount, static_cast<int32_t>(e.pages));
  EXPECT_EQ(info.Width, e.width);
  EXPECT_EQ(info.Height, e.height);
  EXPECT_EQ(info.BitsPerPixel, e.bits);
  EXPECT_EQ(info.ColorOrder, e.colorOrder);
  EXPECT_EQ(info.RowOrder, 1);
  if (e.compression) {
    EXPECT_EQ(CompressionName(info), e.compression);
  }
  if (e.imageSize) {
    EXPECT_EQ(info.ImageSize, e.imageSize);
  }
}

class InfoTest : public ModuleTest {};

TEST_F(InfoTest, Table) {
  // The three pages differ in size, depth and palette, so a wrongly selected page shows in several
  // fields. The last has no CMAP, and its colour order is therefore 2 instead of 0.
  const Bytes a = iff::Page(Shaped(320, 200, 4));
  const Bytes b = iff::Page(Shaped(64, 10, 2, 4));
  const Bytes c = iff::Page(Shaped(17, 3, 8, 0));
  const Bytes other = Group("FORM", "ACBM", Chunk("BMHD", iff::BmhdData(8, 8, 1)));
  const Bytes sound = Group("FORM", "8SVX", Chunk("VHDR", iff::Repeat(0, 20)));
  // The PBM group is accepted when it is the whole file, but inside a CAT it is passed over and
  // does not count as a page.
  const Bytes pbm = Group("FORM", "PBM ", Cat({iff::Bmhd(7, 3, 8, 0, 1), iff::Cmap(4), Body(0)}));
  const Bytes bmhd = iff::Bmhd(16, 2, 4);
  // Image rows are rounded up to 4 bytes. 320 pixels of 4 bits are 160 bytes, written here as 40 *
  // 4, and 200 rows make 32000. For the last page, 17 pixels of 8 bits are 17 bytes, rounded to
  // 20, times 3 rows.
  const Expect pageA{1, FormatIlbmCat, 1, 3, 320, 200, 4, 0, "No Compression", 40 * 4 * 200};
  const Expect pageC{1, FormatIlbmCat, 3, 3, 17, 3, 8, 2, "No Compression", 20 * 3};
  // A file that is one FORM is reported as page 1 of 1 whatever page was asked for, so no page
  // number is taken here.
  auto single = [](uint32_t w, uint32_t h, int32_t bits, int32_t order, const char* name = nullptr,
                   uint32_t size = 0) {
    return Expect{1, FormatIlbm, 1, 1, w, h, bits, order, name, size};
  };

  // HAM pages of up to 8 planes are described as 24-bit, so 320 pixels give 960 bytes a row and
  // 200 rows 192000. Width 40000 would turn negative in a signed 16-bit field. 64000 * 64000
  // pixels of 24 bits need 12,288,000,000 bytes, past the 4,294,967,296 of 32 bits. A size of
  // 0xFFFFFFF8 plus the 8-byte chunk header wraps to 0 in 32 bits, so a walk that did not check it
  // would stay where it is.
  const InfoCase cases[] = {
      // Containers and page selection.
      {"single form asked for page 5", iff::Page(Shaped(320, 200, 5)), 5,
       single(320, 200, 5, 0, "No Compression", 40000)},
      {"cat page 0 is page 1", CatOf({a, b, c}), 0, pageA},
      {"cat page 1", CatOf({a, b, c}), 1, pageA},
      {"cat page 2", CatOf({a, b, c}), 2, {1, FormatIlbmCat, 2, 3, 64, 10, 2, 0}},
      {"cat page 3", CatOf({a, b, c}), 3, pageC},
      {"cat page 7 is the last", CatOf({a, b, c}), 7, pageC},
      {"cat page 0xFFFFFFFF is the last", CatOf({a, b, c}), 0xFFFFFFFFu, pageC},
      {"other form types are not pages", CatOf({a, other, b}), 9, {1, FormatIlbmCat, 2, 2, 64, 10, 2, 0}},
      {"plain chunk members are passed over", CatOf({Chunk("ANNO", iff::Text("x")), b}), 1,
       {1, FormatIlbmCat, 1, 1, 64, 10, 2, 0}},
      {"cat type is not examined", Group("CAT ", "JUNK", a), 1, {1, FormatIlbmCat, 1, 1, 320, 200, 4, 0}},
      {"cat without pages", CatOf({other}), 1, {ResultNoPages}},
      {"cat with 5 stray bytes after the last page", CatOf({a, iff::Repeat(0, 5)}), 1, {ResultReadFailed}},
      {"list", Group("LIST", "ILBM", a), 1, {ResultNotSupported}},
      {"list with a wrong size", iff::GroupSized("LIST", 5, "ILBM", a), 1, {ResultBadFile}},
      {"form size one too large", iff::GroupSized("FORM", static_cast<uint32_t>(a.size() - 7), "ILBM",
                                                  Bytes(a.begin() + 12, a.end())), 1, {ResultBadFile}},
      {"form of another type", sound, 1, {ResultBadFile}},
      {"acbm without abit", other, 1, {ResultBadFile}},
      {"lone pbm asked for page 5", pbm, 5, single(7, 3, 8, 0, "Run Length", 8 * 3)},
      {"pbm members are not pages", CatOf({pbm, a, pbm, b}), 2, {1, FormatIlbmCat, 2, 2, 64, 10, 2, 0}},
      {"not iff", iff::Text("GIF89a........"), 1, {ResultBadFile}},
      {"shorter than a group header", iff::Text("FORM"), 1, {ResultReadFailed}},
      // Chunk scan.
      {"no bmhd", FormOf(Body(8)), 1, {ResultReadFailed}},
      {"lower-case bmhd is not bmhd", FormOf(Cat({Chunk("bmhd", iff::BmhdData(16, 2, 1)), Body(4)})), 1,
       {ResultReadFailed}},
      {"bmhd without body", FormOf(Cat({bmhd, iff::Cmap(16)})), 1, {ResultBadFile}},
      // BMHD, CMAP and CAMG in any order before the BODY, the last of each counting.
      {"cmap in front of bmhd counts", FormOf(Cat({iff::Cmap(16), bmhd, Body(16)})), 1,
       single(16, 2, 4, 0, "No Compression")},
      {"camg in front of bmhd counts", FormOf(Cat({iff::Camg(0x800), iff::Cmap(16), iff::Bmhd(16, 2, 6), Body(24)})),
       1, single(16, 2, 24, 0, "HAM6 ")},
      {"of two bmhds the last counts", FormOf(Cat({iff::Bmhd(17, 5, 4), iff::Cmap(16), iff::Bmhd(9, 3, 2), Body(12)})),
       1, single(9, 3, 2, 0, "No Compression", 4 * 3)},
      {"the last camg counts", FormOf(Cat({iff::Camg(0x800), iff::Bmhd(16, 2, 6), iff::Camg(0), Body(24)})), 1,
       single(16, 2, 6, 2)},
      {"cmap behind the body is not seen", FormOf(Cat({bmhd, Body(16), iff::Cmap(16)})), 1, single(16, 2, 4, 2)},
      {"camg behind the body is not seen", FormOf(Cat({iff::Bmhd(16, 2, 6), Body(24), iff::Camg(0x800)})), 1,
       single(16, 2, 6, 2, "No Compression")},
      {"bmhd behind the body is no bmhd", FormOf(Cat({Body(16), bmhd})), 1, {ResultReadFailed}},
      {"a side too large and no body", FormOf(iff::Bmhd(64001, 2, 1)), 1, {ResultImageTooLarge}},
      {"a later bmhd of a side too large", FormOf(Cat({bmhd, iff::Bmhd(64001, 2, 1), Body(16)})), 1,
       {ResultImageTooLarge}},
      {"odd cmap is padded", FormOf(Cat({bmhd, iff::Cmap(3), Body(16)})), 1, single(16, 2, 4, 0)},
      {"odd chunk before bmhd is padded", FormOf(Cat({Chunk("ANNO", iff::Text("abc")), bmhd, Body(16)})), 1,
       single(16, 2, 4, 2)},
      {"lower-case body", FormOf(Cat({bmhd, Chunk("body", iff::Repeat(0, 16))})), 1, single(16, 2, 4, 2)},
      {"bmhd size field is not used", FormOf(Cat({iff::ChunkSized("BMHD", 40, iff::BmhdData(16, 2, 4)),
                                                  Body(16)})), 1, single(16, 2, 4, 2)},
      // Depths and colour orders.
      {"16 planes", iff::Page(Shaped(8, 1, 16, 0)), 1, {ResultNotSupported}},
      {"24 planes", iff::Page(Shaped(10, 2, 24, 0)), 1, single(10, 2, 24, 1, "No Compression", 32 * 2)},
      // A CMAP on a page of more than 8 planes is ignored.
      {"24 planes with cmap", iff::Page(Shaped(10, 2, 24, 16)), 1, single(10, 2, 24, 1, "No Compression", 32 * 2)},
      {"12 planes with cmap", iff::Page(Shaped(10, 2, 12, 16)), 1, single(10, 2, 12, 0, nullptr, 16 * 2)},
      {"16 planes with cmap", iff::Page(Shaped(8, 1, 16, 16)), 1, {ResultNotSupported}},
      {"12 planes", iff::Page(Shaped(10, 2, 12, 0)), 1, single(10, 2, 12, 0, nullptr, 16 * 2)},
      {"ham with 24 planes", iff::Page(Shaped(10, 2, 24, 0, true)), 1, {ResultBadFile}},
      {"ham without planes", iff::Page(Shaped(10, 2, 0, 16, true)), 1, {ResultBadFile}},
      {"0 planes", iff::Page(Shaped(10, 2, 0, 0)), 1, single(10, 2, 0, 2, nullptr, 0)},
      {"ham6 packed", iff::Page(Shaped(320, 200, 6, 16, true, 1)), 1,
       single(320, 200, 24, 0, "Run Length + HAM6 ", 192000)},
      {"ham6 without cmap", iff::Page(Shaped(320, 200, 6, 0, true, 0)), 1, single(320, 200, 24, 2, "HAM6 ")},
      {"ham8 unpacked", iff::Page(Shaped(16, 2, 8, 64, true, 0)), 1, single(16, 2, 24, 0, "HAM8 ")},
      {"ham5 packed has no ham name", iff::Page(Shaped(16, 2, 5, 16, true, 1)), 1, single(16, 2, 24, 0, "Run Length")},
      {"ham5 unpacked", iff::Page(Shaped(16, 2, 5, 16, true, 0)), 1, single(16, 2, 24, 0, "No Compression")},
      {"compression 2 is run length", iff::Page(Shaped(16, 2, 4, 16, false, 2)), 1, single(16, 2, 4, 0, "Run Length")},
      {"extra half-brite is 6 bits", FormOf(Cat({iff::Bmhd(16, 2, 6), iff::Cmap(32), iff::Camg(0x80), Body(24)})), 1,
       single(16, 2, 6, 0, "No Compression", 12 * 2)},
      // Limits.
      {"width 64000", iff::Page(Shaped(64000, 1, 1)), 1, single(64000, 1, 1, 0, nullptr, 8000)},
      {"width 40000", iff::Page(Shaped(40000, 1, 1)), 1, single(40000, 1, 1, 0)},
      {"width 64001", iff::Page(Shaped(64001, 1, 1)), 1, {ResultImageTooLarge}},
      {"height 64001", FormOf(Cat({iff::Bmhd(1, 64001, 1), Body(0)})), 1, {ResultImageTooLarge}},
      {"image size beyond 4 GiB", FormOf(Cat({iff::Bmhd(64000, 64000, 24), Body(0)})), 1, {ResultImageTooLarge}},
      // Sizes that would send a walk backwards.
      {"member size 0xFFFFFFF8", CatOf({a, iff::GroupSized("FORM", 0xFFFFFFF8u, "ILBM", {})}), 1, {ResultBadFile}},
      {"chunk size 0x80000000", FormOf(Cat({iff::ChunkSized("ANNO", 0x80000000u, {}), bmhd, Body(16)})), 1,
       {ResultBadFile}},
      {"chunk size 0xFFFFFFF8 after bmhd", FormOf(Cat({bmhd, iff::ChunkSized("ANNO", 0xFFFFFFF8u, {}), Body(16)})),
       1, {ResultBadFile}},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = TempPath("case.iff");
    WriteFile(path, c.file);
    // A new fill for each case, because a successful case before it has written into its own
    // record.
    FileInfo info = Prefilled();
    EXPECT_EQ(Describe(path, c.page, &info), c.expect.result);
    CheckInfo(info, c.expect);
    // Checked inside the loop, after failures as well as successes, so that a complaint carries
    // the name of the case that caused it.
    EXPECT_KERNEL_CLEAN();
  }
}

// The row byte sizes are not in FileInfo: check them on the descriptor the reader fills.
TEST(HeaderReader, RowByteSizes) {
  struct Row {
    uint16_t width;
    uint8_t planes, masking;
    // A plane's row is rounded up to 2 bytes: 17 pixels need 3 bytes and take 4. A BODY row holds
    // one such row for each plane, 40 * 5 = 200 for 320 pixels. Masking 1 adds a mask plane and
    // makes it 40 * 6 = 240, while masking 2 and 3 add nothing.
    int32_t planeRowBytes, bodyRowBytes;
  };
  const Row rows[] = {{1, 1, 0, 2, 2},     {16, 1, 0, 2, 2},    {17, 1, 0, 4, 4},     {320, 1, 0, 40, 40},
                      {320, 5, 1, 40, 240}, {320, 5, 0, 40, 200}, {320, 5, 2, 40, 200}, {320, 5, 3, 40, 200}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.width << " px, " << int(r.planes) << " planes, masking " << int(r.masking));
    std::string path = TempPath("rows.iff");
    WriteFile(path, iff::Page(Shaped(r.width, 1, r.planes, 16, false, 0, r.masking)));
    int32_t file = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
    ASSERT_GE(file, 0);
    IlbmHeaderState state{};
    ImageDescriptor descriptor{};
    // The descriptor only points at the state, which belongs to the caller and must live as long
    // as the descriptor is in use. Both start zeroed, and the page wanted is set before the probe.
    descriptor.State = &state;
    descriptor.PageNumber = 1;
    // EXPECT and not ASSERT from here on, so that a failing check still reaches the KernelClose at
    // the end of the loop body.
    EXPECT_EQ(ProbeContainer(file, &descriptor), ResultSuccess);
    EXPECT_EQ(descriptor.PlaneRowBytes, r.planeRowBytes);
    EXPECT_EQ(descriptor.BodyRowBytes, r.bodyRowBytes);
    // Counted in bytes and not in entries: 16 colours of 3 bytes each.
    EXPECT_EQ(state.CmapSize, 48);
    EXPECT_GT(descriptor.BodyOffset, 0);
    KernelClose(file);
  }
}

TEST(HeaderReader, CamgHamBit) {
  // Only the bit 0x800 decides. 0x804 has it beside another bit, while 0x8000 and 0x21080, which
  // is 0x20000 + 0x1000 + 0x80, have other bits and not that one.
  const std::pair<uint32_t, int32_t> modes[] = {{0x800, 1}, {0x804, 1}, {0x8000, 0}, {0, 0}, {0x21080, 0}};
  for (const auto& [mode, ham] : modes) {
    SCOPED_TRACE(mode);
    std::string path = TempPath("camg.iff");
    WriteFile(path, FormOf(Cat({iff::Bmhd(16, 1, 6), iff::Cmap(16), iff::Camg(mode), Body(12)})));
    FileInfo info{};
    ASSERT_EQ(Describe(path, 1, &info), ResultSuccess);
    // The same 6 planes count as 24 bits when the bit is set, since the colours are then built up
    // from the planes, and as 6 when it is not.
    EXPECT_EQ(info.BitsPerPixel, ham ? 24 : 6);
  }
}

TEST(HeaderReader, SwapWordBytesLeavesTheTail) {
  uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
  // Bytes are reversed in groups of four. Seven bytes hold one whole group, and the three left
  // over must stay as they are.
  SwapWordBytes(bytes, 7);
  const uint8_t expected[7] = {4, 3, 2, 1, 5, 6, 7};
  EXPECT_EQ(std::memcmp(bytes, expected, 7), 0);
  // Swapping the same group again restores it, so the first byte is 1 once more.
  SwapWordBytes(bytes, 4);
  EXPECT_EQ(bytes[0], 1);
}

TEST_F(InfoTest, StateAllocationFailingLeavesFileInfoUntouched) {
  std::string path = TempPath("one.iff");
  WriteFile(path, iff::Page({}));
  // The fault is set after the file has been written, so that it meets the first allocation made
  // for the description.
  TkFailCall(TkCallAllocate, 1, 0);
  FileInfo info = Prefilled();
  EXPECT_EQ(Describe(path, 1, &info), ResultNoMemory);
  // With only the failing result given, the check compares the whole record with its fill.
  CheckInfo(info, {ResultNoMemory});
}

TEST_F(InfoTest, EveryReadFailingGivesACodeAndTouchesNothing) {
  std::string path = TempPath("cat.iff");
  // Asking for the second of two pages makes the reader pass over a whole member first, so the
  // reads of that walk are among those made to fail.
  WriteFile(path, CatOf({iff::Page(Shaped(16, 2, 4)), iff::Page(Shaped(32, 2, 2, 4))}));
  FileInfo info{};
  // The undisturbed run is counted from a reset, so the number covers this description alone and
  // gives the upper bound of the loop.
  TkResetFaults();
  ASSERT_EQ(Describe(path, 2, &info), ResultSuccess);
  int64_t reads = TkCallCount(TkCallRead);
  for (int64_t n = 1; n <= reads; ++n) {
    SCOPED_TRACE(n);
    // Resetting drops the previous fault and starts the count again, so that n means the nth read
    // of this run.
    TkResetFaults();
    TkFailCall(TkCallRead, n, 0);
    FileInfo failed = Prefilled();
    int32_t result = Describe(path, 2, &failed);
    // Which code comes back depends on where the read failed, so only its sign is checked. Handing
    // that code on makes CheckInfo take its failure branch and compare the record with the fill.
    EXPECT_LT(result, 0);
    CheckInfo(failed, {result});
  }
}

// Files netpbm's ppmtoilbm wrote, as the manifest of the peer files lists them.
TEST_F(InfoTest, PeerWrittenFiles) {
  if (!HavePeerFiles()) GTEST_SKIP() << "no peer files (netpbm missing)";
  int described = 0;
  for (const std::string& line : ReadLines(PeerPath("manifest.txt"))) {
    char name[128], writer[64];
    unsigned w, h, planes, ham, packed, colours;
    // The widths in the format leave room for the closing zero in the 128 and 64 byte buffers. All
    // eight fields must be there, although the colour count and the writer are not compared with
    // anything.
    ASSERT_EQ(std::sscanf(line.c_str(), "%127s %u %u %u %u %u %u %63s", name, &w, &h, &planes, &ham, &packed,
                          &colours, writer), 8) << line;
    SCOPED_TRACE(name);
    FileInfo info{};
    ASSERT_EQ(Describe(PeerPath(std::string(name) + ".iff"), 1, &info), ResultSuccess);
    EXPECT_EQ(info.FormatCode, FormatIlbm);
    EXPECT_EQ(info.Width, w);
    EXPECT_EQ(info.Height, h);
    EXPECT_EQ(info.PageCount, 1);
    // The manifest's ham field is 0 for an ordinary page and otherwise tells which HAM name is
    // expected, 6 or 8. Such pages are reported as 24 bits and not by their planes.
    int32_t bits = ham ? 24 : static_cast<int32_t>(planes);
    EXPECT_EQ(info.BitsPerPixel, bits);
    EXPECT_EQ(info.ColorOrder, planes == 24 ? 1 : 0);
    std::string expected = std::string(packed ? "Run Length" : "No Compression");
    // An unpacked HAM page is named by its mode alone, without "No Compression", and a packed one
    // gets both parts. The space at the end belongs to the name.
    if (ham) expected = std::string(packed ? "Run Length + " : "") + (ham == 6 ? "HAM6 " : "HAM8 ");
    EXPECT_EQ(CompressionName(info), expected);
    // Division binds tighter than the mask, so this rounds a row up to whole 4 bytes. For 10
    // pixels of 24 bits, (240 + 31) / 8 is 33 and the mask makes it 32.
    EXPECT_EQ(info.ImageSize, ((w * bits + 31) / 8 & ~3u) * h);
    ++described;
  }
  // An empty manifest would run no checks and still pass, so at least one file must have been
  // described.
  EXPECT_GT(described, 0);
}

TEST_F(InfoTest, RealFiles) {
  if (!HaveCorpus()) GTEST_SKIP() << "corpus folder absent";
  struct Real {
    const char* file;
    Expect expect;
  };
  // No image size is passed, so for these files it is not compared.
  auto page = [](uint32_t w, uint32_t h, int32_t bits, int32_t order, const char* name) {
    return Expect{1, FormatIlbm, 1, 1, w, h, bits, order, name};
  };
  // The expectations follow the content and not the file name: "sample-24bit.iff" is a HAM8 page.
  // A null name leaves the compression unchecked for that file, and the last entries are damaged
  // files of which only the result is given.
  const Real files[] = {
      {"zigimg/sample-24bit.iff", page(640, 480, 24, 0, "Run Length + HAM8 ")},
      {"zigimg/sample-ham.iff", page(640, 480, 24, 0, "Run Length + HAM6 ")},
      {"zigimg/sample-ham8.iff", page(640, 480, 24, 0, "Run Length + HAM8 ")},
      {"zigimg/sample-ehb.iff", page(320, 256, 6, 0, "Run Length")},
      {"zigimg/sample-ilbm-8bit-compressed.iff", page(380, 200, 8, 0, "Run Length")},
      {"zigimg/sample-ilbm-8bit-uncompressed.iff", page(380, 200, 8, 0, "No Compression")},
      // Compression 2 is not ByteRun1, but the reader names every non-zero byte so.
      {"zigimg/sample-ilbm-4bit-compressed-atari.iff", page(320, 200, 4, 0, "Run Length")},
      {"zigimg/sample-8bit.acbm", page(320, 200, 3, 0, "No Compression")},
      {"zigimg/sample-pbm.iff", page(380, 133, 8, 0, "Run Length")},
      {"serenity/gradient.iff", page(320, 200, 3, 0, "Run Length")},
      {"serenity/gradient-uncompressed.iff", page(320, 200, 3, 0, "No Compression")},
      {"serenity/brush-transparent-color.iff", page(266, 309, 3, 0, "Run Length")},
      {"serenity/ham6.iff", page(256, 256, 24, 0, nullptr)},
      {"serenity/serenity-24bit.iff", page(640, 640, 24, 1, "Run Length")},
      {"serenity/small-24bit.iff", page(10, 10, 24, 1, nullptr)},
      {"serenity/test-stencil.iff", page(320, 200, 8, 0, nullptr)},
      {"serenity/serenity.lbm", page(640, 480, 8, 0, "Run Length")},
      {"serenity/incorrect-cmap-size.iff", {ResultBadFile}},
      {"serenity/incorrect-uncompressed-size.iff", {ResultImageTooLarge}},
      {"serenity/missing-body-chunk.iff", {ResultBadFile}},
      {"serenity/truncated-bmhd-chunk.iff", {ResultBadFile}},
  };
  for (const Real& r : files) {
    SCOPED_TRACE(r.file);
    // Filled before each call, because the damaged files in the list must leave the record as it
    // was.
    FileInfo info = Prefilled();
    EXPECT_EQ(Describe(CorpusPath(r.file), 1, &info), r.expect.result);
    CheckInfo(info, r.expect);
  }
}

}  // namespace
