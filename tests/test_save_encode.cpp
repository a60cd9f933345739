// Body row encoding: ByteRun1 packing and the splitting of host rows into bit-planes,
// each checked against a small reference written here from the format's rules.
#include <random>

#include "Common/TOOLFUNC.h"
#include "Common/WRITEFUN.h"
#include "tests/support/test_host.h"

using namespace testhost;

namespace {

Bytes Pack(const Bytes& row) {
  Bytes out(2 * row.size() + 5, 0xEE);
  int32_t n = PackByteRun1(row.data(), static_cast<int32_t>(row.size()), out.data());
  EXPECT_LE(n, static_cast<int32_t>(2 * row.size() + 5));
  out.resize(n < 0 ? 0 : n);
  return out;
}

// ByteRun1 as EA IFF 85 defines it; -128 is refused, since this packer never writes it.
bool Unpack(const Bytes& packed, Bytes* out) {
  out->clear();
  size_t at = 0;
  while (at < packed.size()) {
    int8_t n = static_cast<int8_t>(packed[at++]);
    if (n >= 0) {
      if (at + n + 1 > packed.size()) return false;
      out->insert(out->end(), packed.begin() + at, packed.begin() + at + n + 1);
      at += n + 1;
    } else if (n != -128) {
      if (at >= packed.size()) return false;
      out->insert(out->end(), 1 - n, packed[at++]);
    } else {
      return false;
    }
  }
  return true;
}

Bytes Alternating(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = i % 2 ? 0x22 : 0x11;
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) { return iff::Cat(parts); }
Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

TEST(PackByteRun1, Table) {
  const Bytes alt128 = Alternating(128), alt129 = Alternating(129), alt130 = Alternating(130);
  const Bytes AA = {0xAA};
  struct Case {
    const char* name;
    Bytes row, packed;
  };
  const Case cases[] = {
      {"1 byte", {0x05}, {}},
      {"two different", {1, 2}, {0x01, 1, 2}},
      {"pair", {5, 5}, {0xFF, 5}},
      {"three different", {1, 2, 3}, {0x02, 1, 2, 3}},
      {"three equal", {7, 7, 7}, {0xFE, 7}},
      {"pair then one", {1, 1, 2}, {0xFF, 1, 0x00, 2}},
      {"final pair joins the literal", {1, 2, 2}, {0x02, 1, 2, 2}},
      {"inner pair is a run", {1, 2, 2, 3}, {0x00, 1, 0xFF, 2, 0x00, 3}},
      {"final pair of four", {1, 2, 3, 3}, {0x03, 1, 2, 3, 3}},
      {"pair inside five", {1, 2, 3, 3, 4}, {0x01, 1, 2, 0xFF, 3, 0x00, 4}},
      {"two pairs", {1, 1, 2, 2}, {0xFF, 1, 0xFF, 2}},
      {"alternating six", {1, 2, 1, 2, 1, 2}, {0x05, 1, 2, 1, 2, 1, 2}},
      {"128 equal", iff::Repeat(0xAA, 128), {0x81, 0xAA}},
      {"129 equal", iff::Repeat(0xAA, 129), {0x81, 0xAA, 0x00, 0xAA}},
      {"130 equal", iff::Repeat(0xAA, 130), {0x81, 0xAA, 0xFF, 0xAA}},
      {"257 equal", iff::Repeat(0xAA, 257), {0x81, 0xAA, 0x81, 0xAA, 0x00, 0xAA}},
      {"128 alternating", alt128, Join({{0x7F}, alt128})},
      {"129 alternating", alt129, Join({{0x7F}, Slice(alt129, 0, 128), {0x00}, Slice(alt129, 128, 129)})},
      {"130 alternating", alt130, Join({{0x7E}, Slice(alt130, 0, 127), {0x02}, Slice(alt130, 127, 130)})},
      {"literal stops before a pair 127 on",
       Join({Alternating(127), {0x33, 0x33}, {0x44}}),
       Join({{0x7E}, Alternating(127), {0xFF, 0x33, 0x00, 0x44}})},
      {"pair 128 on: literal of 127, then 1", Join({Alternating(128), {0x33, 0x33, 0x44}}),
       Join({{0x7E}, Alternating(127), {0x00, 0x22, 0xFF, 0x33, 0x00, 0x44}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Pack(c.row), c.packed);
  }
}

TEST(PackByteRun1, RoundTripsRandomRows) {
  std::mt19937 random(1234);
  for (int trial = 0; trial < 3000; ++trial) {
    size_t length = 2 + random() % (trial < 2000 ? 300 : 3000);
    // Few distinct values give runs, many give literals; a mix of stretches gives both.
    int alphabet = random() % 6 == 0 ? 2 : 1 + static_cast<int>(random() % 256);
    Bytes row(length);
    for (size_t i = 0; i < length; ++i) {
      row[i] = random() % 4 == 0 && i > 0 ? row[i - 1] : static_cast<uint8_t>(random() % alphabet);
    }
    Bytes packed = Pack(row), back;
    ASSERT_TRUE(Unpack(packed, &back)) << "length " << length;
    ASSERT_EQ(back, row) << "length " << length;
    ASSERT_LE(packed.size(), 2 * length + 5);
  }
}

// Single bytes between pairs cost the most per byte (00 x FF y for x y y); alternating bytes
// and long runs are the other extremes.
TEST(PackByteRun1, NeverExceedsItsBuffer) {
  for (size_t length : {2u, 3u, 5u, 127u, 128u, 129u, 130u, 255u, 256u, 257u, 1000u}) {
    Bytes singlesAndPairs(length);
    for (size_t i = 0; i < length; ++i) singlesAndPairs[i] = static_cast<uint8_t>(i % 3 == 0 ? i : i - i % 3 + 1);
    for (const Bytes& row : {Alternating(length), singlesAndPairs, iff::Repeat(0, length)}) {
      Bytes packed = Pack(row), back;
      EXPECT_LE(packed.size(), 2 * length + 5);
      ASSERT_TRUE(Unpack(packed, &back));
      EXPECT_EQ(back, row);
    }
  }
}

// Each plane row packs as a stream of its own, with every instruction set's packer.
TEST(PackRow, EachPlaneRowIsAStreamOfItsOwn) {
  const Bytes row = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 1, 2};
  struct Case {
    int32_t planeRowBytes;
    Bytes packed;
  } cases[] = {{0, {0xF9, 0xAA, 0x01, 1, 2}}, {4, {0xFD, 0xAA, 0xFD, 0xAA, 0x01, 1, 2}}, {2, {0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0x01, 1, 2}}};
  for (int32_t set : {InstructionSetPlain, InstructionSetSse2, InstructionSetAvx2}) {
    KernelTable kernels{};
    ChooseKernels(&kernels, set);
    for (const Case& c : cases) {
      Bytes out(2 * row.size() + 5, 0xEE);
      int32_t count = PackByteRun1Row(&kernels, row.data(), static_cast<int32_t>(row.size()), c.planeRowBytes, out.data());
      out.resize(static_cast<size_t>(count));
      EXPECT_EQ(out, c.packed) << "instruction set " << set << ", plane rows of " << c.planeRowBytes;
    }
  }
}

// ---- Splitting ----

// Straight from the rules: pixel after pixel, BitsPerPixel stream bits each, the first into
// the highest plane; stops when the host row or the plane rows run out.
std::vector<Bytes> ReferenceSplit(const Bytes& host, int32_t hostLength, int32_t depth, int32_t planeRowBytes) {
  std::vector<Bytes> planes(depth, Bytes(planeRowBytes, 0));
  if (hostLength <= 0) return planes;
  int64_t bit = 0, bits = int64_t{hostLength} * 8;
  for (int32_t k = 0; k < planeRowBytes; ++k) {
    for (int b = 7; b >= 0; --b) {
      for (int p = depth - 1; p >= 0; --p) {
        if (bit >= bits) return planes;
        if (host[bit / 8] >> (7 - bit % 8) & 1) planes[p][k] |= 1 << b;
        ++bit;
      }
    }
  }
  return planes;
}

std::vector<Bytes> Split(const Bytes& host, int32_t hostLength, int32_t depth, uint16_t width) {
  IlbmWriteState state{};
  ChooseKernels(&state.Kernels, KernelsAsDetected);
  ImageDescriptor d{};
  d.State = &state;
  d.Width = width;
  d.BitsPerPixel = depth;
  d.PlaneRowBytes = PlaneRowBytesFor(width);
  // The rows start as junk: the split writes every byte of them, and none after them.
  Bytes body(static_cast<size_t>(depth) * d.PlaneRowBytes + 1, 0xA5);
  body.back() = 0;
  std::vector<uint8_t*> pointers(depth);
  for (int p = 0; p < depth; ++p) pointers[p] = body.data() + p * d.PlaneRowBytes;
  SplitPlanes(pointers.data(), &d, host.data(), hostLength);
  EXPECT_EQ(body.back(), 0) << "wrote past the body row";
  std::vector<Bytes> planes(depth);
  for (int p = 0; p < depth; ++p) planes[p] = Bytes(pointers[p], pointers[p] + d.PlaneRowBytes);
  return planes;
}

TEST(SplitPlanes, MatchesTheBitByBitRules) {
  std::mt19937 random(99);
  const int depths[] = {1, 2, 3, 4, 5, 6, 7, 8, 24, 12, 16, 9};
  const uint16_t widths[] = {1, 15, 16, 17, 319, 320, 321};
  for (int depth : depths) {
    for (uint16_t width : widths) {
      int32_t rowBytes = static_cast<int32_t>(PaddedRowBytes(width, depth));
      // Full rows (their fill bits random too), rows cut short anywhere, and no row at all.
      std::vector<int32_t> lengths = {rowBytes, rowBytes - 1, rowBytes / 2, 1, 0, -4};
      for (int i = 0; i < 4; ++i) lengths.push_back(1 + static_cast<int32_t>(random() % rowBytes));
      for (int32_t length : lengths) {
        if (length > rowBytes) continue;
        SCOPED_TRACE(testing::Message() << depth << " bits, width " << width << ", host row " << length);
        Bytes host(rowBytes + 8);
        for (uint8_t& b : host) b = static_cast<uint8_t>(random());
        ASSERT_EQ(Split(host, length, depth, width), ReferenceSplit(host, length, depth, PlaneRowBytesFor(width)));
      }
    }
  }
}

TEST(SplitPlanes, Examples) {
  // 1 bit: plane 0 is the host row.
  EXPECT_EQ(Split({0xF0, 0x0F, 0, 0}, 4, 1, 16), (std::vector<Bytes>{{0xF0, 0x0F}}));
  // 4 bits, A1: pixel 0 = 0xA (planes 3 and 1), pixel 1 = 1 (plane 0).
  std::vector<Bytes> four = Split({0xA1, 0, 0, 0, 0, 0, 0, 0}, 8, 4, 16);
  EXPECT_EQ(four[3][0], 0x80);
  EXPECT_EQ(four[2][0], 0x00);
  EXPECT_EQ(four[1][0], 0x80);
  EXPECT_EQ(four[0][0], 0x40);
  // 3 bits, width 3: the fourth pixel comes from the host's fill bits.
  std::vector<Bytes> three = Split({0xB4, 0x40, 0, 0}, 4, 3, 3);
  EXPECT_EQ(three[2], (Bytes{0xD0, 0}));
  EXPECT_EQ(three[1], (Bytes{0x00, 0}));
  EXPECT_EQ(three[0], (Bytes{0xC0, 0}));
  // 24 bits: the first byte goes to planes 16 to 23, the last to planes 0 to 7.
  Bytes deep(4 * 3 + 0, 0);
  deep[0] = 0x56, deep[1] = 0x34, deep[2] = 0x12;
  std::vector<Bytes> planes = Split(deep, static_cast<int32_t>(deep.size()), 24, 4);
  for (int p = 0; p < 24; ++p) {
    uint8_t source = p < 8 ? 0x12 : p < 16 ? 0x34 : 0x56;
    EXPECT_EQ(planes[p][0], (source >> (p % 8) & 1) ? 0x80 : 0x00) << "plane " << p;
  }
  // 8 bits, width 17: pixels 17 to 19 take the fill bytes, 20 to 31 stay 0.
  Bytes host(20, 0);
  host[17] = host[18] = host[19] = 0xFF;
  std::vector<Bytes> eight = Split(host, 20, 8, 17);
  for (int p = 0; p < 8; ++p) EXPECT_EQ(eight[p], (Bytes{0, 0, 0x70, 0})) << "plane " << p;
}

// EncodeBodyRow and FlushBodyRows write a body row: BodyRowBytes bytes unpacked, nothing for
// a packed row of width 0, the rest of a short write written on, and -5 or -3 when the
// kernel lets them down.
class EncodeRow : public ModuleTest {};

TEST_F(EncodeRow, WritesOneRowAndReportsFailures) {
  std::string path = TempPath("rows.bin");
  struct Case {
    int32_t format;
    uint16_t width;
    int32_t fail;  // kernel call kind to fail, or -1
    bool shortWrite;
    int32_t result;
    size_t written;
  };
  const Case cases[] = {
      {FormatIlbmRaw, 17, -1, false, ResultSuccess, 4 * 4},
      {FormatIlbmCatRaw, 320, -1, false, ResultSuccess, 4 * 40},
      {FormatIlbm, 0, -1, false, ResultSuccess, 0},
      {FormatIlbmRaw, 0, -1, false, ResultSuccess, 0},
      {FormatIlbmRaw, 17, TkCallWrite, false, ResultWriteFailed, 0},
      {FormatIlbmRaw, 17, TkCallWrite, true, ResultSuccess, 4 * 4},
      {FormatIlbm, 17, TkCallWrite, false, ResultWriteFailed, 0},
      {FormatIlbm, 17, -1, false, ResultSuccess, 14},
      {FormatIlbm, 17, TkCallWrite, true, ResultSuccess, 14},
      {FormatIlbm, 17, TkCallAllocate, false, ResultNoWorkMemory, 0},
      {FormatIlbmRaw, 17, TkCallAllocate, false, ResultNoWorkMemory, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " width " << c.width << " fail " << c.fail
                                    << (c.shortWrite ? " short" : ""));
    ImageDescriptor d{};
    d.Width = c.width;
    d.FormatCode = c.format;
    d.BitsPerPixel = 4;
    d.PlaneRowBytes = PlaneRowBytesFor(c.width);
    d.BodyRowBytes = 4 * d.PlaneRowBytes;
    d.BitmapRowBytes = static_cast<int32_t>(PaddedRowBytes(c.width, 4));
    Bytes host(d.BitmapRowBytes + 1, 0x5C), body(d.BodyRowBytes + 1, 0xEE);
    int32_t file = KernelOpen(path.c_str(), KernelAccessCreate, KernelPermissionWrite);
    ASSERT_GE(file, 0);
    if (c.fail >= 0 && c.shortWrite) TkShortCall(c.fail, 1, 1);
    if (c.fail >= 0 && !c.shortWrite) TkFailCall(c.fail, 1, 0);
    IlbmWriteState state{};
    d.State = &state;
    int32_t result = EncodeBodyRow(&d, body.data(), file, host.data());
    int32_t flushed = FlushBodyRows(&d, file);
    EXPECT_EQ(result == ResultSuccess ? flushed : result, c.result);
    TkResetFaults();
    KernelClose(file);
    EXPECT_EQ(ReadFile(path).size(), c.written);
    EXPECT_KERNEL_CLEAN();
  }
}

}  // namespace
