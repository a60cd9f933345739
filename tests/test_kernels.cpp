// Every SIMD kernel variant the processor can run against the plain one it stands for: the
// very same bytes over every plane count and awkward widths, HAM6 and HAM8, the ByteRun1
// cases of the format and random rows. The variants are taken as the kernel table chooses
// them for each instruction set, as the loads and saves run them.
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif
#include <functional>
#include <random>
#include <string>

#include "Common/ilbm_records.h"
#include "Common/kernels/kernel_table.h"
#include "tests/support/reference_kernels.h"
#include "tests/support/test_host.h"

using namespace testhost;

namespace {

// The instruction sets this machine has, each tried in turn; the plain one always.
std::vector<int32_t> InstructionSets() {
  std::vector<int32_t> sets = {InstructionSetPlain};
  int32_t best = DetectInstructionSet();
  for (int32_t set : {InstructionSetSse2, InstructionSetSsse3, InstructionSetAvx2, InstructionSetAvx512}) {
    if (best >= set) sets.push_back(set);
  }
  return sets;
}

KernelTable KernelsFor(int32_t set) {
  KernelTable table{};
  ChooseKernels(&table, set);
  return table;
}

std::vector<uint16_t> Widths() {
  std::vector<uint16_t> widths;
  for (uint16_t w = 1; w <= 321; ++w) widths.push_back(w);
  // About the 512 pixels (64 plane bytes) of the AVX-512 kernels' steps, and a whole page's.
  for (uint16_t w : {511, 512, 513, 1000, 1537, 4096}) widths.push_back(w);
  return widths;
}

Bytes RandomBytes(std::mt19937* random, size_t count) {
  Bytes out(count);
  for (uint8_t& b : out) b = static_cast<uint8_t>((*random)());
  return out;
}

// The choice from CPUID's words. SSSE3 is a leaf 1 bit whether or not leaf 7 was read: a
// processor with AVX but no AVX2 (Sandy Bridge) still gets the SSSE3 kernels. AVX-512 takes
// all six of its feature bits, the bit instructions beside them and the operating system's
// saving of all its registers.
TEST(InstructionSets, FollowTheFeatureWords) {
  const uint32_t sse2 = 1u << 26, ssse3 = 1u << 9, osxsave = 1u << 27, avx = 1u << 28, avx2 = 1u << 5;
  const uint32_t f = 1u << 16, bw = 1u << 30, vl = 1u << 31, vbmi = 1u << 1, vbmi2 = 1u << 6, gfni = 1u << 8;
  const uint32_t bmi1 = 1u << 3, bmi2 = 1u << 8, popcnt = 1u << 23;
  const uint32_t ebx512 = avx2 | f | bw | vl | bmi1 | bmi2, ecx512 = vbmi | vbmi2 | gfni;
  const uint32_t leaf1 = ssse3 | osxsave | avx | popcnt;
  struct Case {
    uint32_t leaf1Ecx, leaf1Edx, leaf7Ebx, leaf7Ecx, xcr0Low;
    int32_t expected;
  };
  const Case cases[] = {
      {leaf1, 0, avx2, 0, 7, InstructionSetPlain},  // no SSE2: nothing else counts
      {0, sse2, 0, 0, 0, InstructionSetSse2},
      {ssse3, sse2, 0, 0, 0, InstructionSetSsse3},
      {leaf1, sse2, avx2, 0, 7, InstructionSetAvx2},
      {osxsave | avx, sse2, avx2, 0, 6, InstructionSetAvx2},
      {leaf1, sse2, 0, 0, 7, InstructionSetSsse3},             // AVX without AVX2
      {leaf1, sse2, ~avx2, 0, 7, InstructionSetSsse3},         // other leaf 7 bits
      {leaf1, sse2, avx2, 0, 3, InstructionSetSsse3},          // YMM state not saved
      {ssse3 | avx, sse2, avx2, 0, 7, InstructionSetSsse3},    // no OSXSAVE
      {osxsave | avx, sse2, avx2, 0, 4, InstructionSetSse2},   // XMM state not saved
      {leaf1, sse2, ebx512, ecx512, 0xE7, InstructionSetAvx512},
      {leaf1, sse2, ebx512, ecx512, 0x67, InstructionSetAvx2},  // high ZMM registers not saved
      {leaf1, sse2, ebx512, ecx512, 0xC7, InstructionSetAvx2},  // mask registers not saved
      {leaf1, sse2, ebx512 & ~bw, ecx512, 0xE7, InstructionSetAvx2},
      {leaf1, sse2, ebx512 & ~vl, ecx512, 0xE7, InstructionSetAvx2},
      {leaf1, sse2, ebx512, ecx512 & ~vbmi2, 0xE7, InstructionSetAvx2},
      {leaf1, sse2, ebx512, ecx512 & ~gfni, 0xE7, InstructionSetAvx2},
      {leaf1, sse2, ebx512 & ~bmi2, ecx512, 0xE7, InstructionSetAvx2},
      {leaf1 & ~popcnt, sse2, ebx512, ecx512, 0xE7, InstructionSetAvx2},
      {leaf1, sse2, ebx512 & ~avx2, ecx512, 0xE7, InstructionSetSsse3},  // AVX-512 without AVX2
      {leaf1, sse2, ebx512, ecx512, 0xE3, InstructionSetSsse3},          // YMM state not saved
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InstructionSetFromFeatures(c.leaf1Ecx, c.leaf1Edx, c.leaf7Ebx, c.leaf7Ecx, c.xcr0Low), c.expected)
        << std::hex << c.leaf1Ecx << " " << c.leaf1Edx << " " << c.leaf7Ebx << " " << c.leaf7Ecx << " " << c.xcr0Low;
  }
}

// The detection reads only leaves 1 and 7; read the long way (the highest leaf first, leaf 7
// only where it exists), the same words must give the same level on this processor.
TEST(InstructionSets, DetectionAgreesWithEveryLeafReadInFull) {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
  uint32_t leaf1Ecx = c, leaf1Edx = d, leaf7Ebx = 0, leaf7Ecx = 0, xcr0Low = 0;
  if (leaf1Ecx & (1u << 27)) {
    unsigned high;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(high) : "c"(0));
  }
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    leaf7Ebx = b;
    leaf7Ecx = c;
  }
  EXPECT_EQ(DetectInstructionSet(), InstructionSetFromFeatures(leaf1Ecx, leaf1Edx, leaf7Ebx, leaf7Ecx, xcr0Low));
#else
  EXPECT_EQ(DetectInstructionSet(), InstructionSetPlain);
#endif
}

// Asked for the plain kernels, the table holds the plain ones whatever the processor has;
// asked for more, every kernel is filled.
TEST(KernelTable, PlainMeansPlainAndEveryKernelIsFilled) {
  KernelTable plain = KernelsFor(InstructionSetPlain);
  EXPECT_EQ(plain.MergePlanes, &MergePlanesPlain);
  EXPECT_EQ(plain.DecodeHamRow, &DecodeHamRowPlain);
  EXPECT_EQ(plain.UnpackByteRun1, &UnpackByteRun1);
  EXPECT_EQ(plain.SplitPlanes, &SplitPlanesPlain);
  EXPECT_EQ(plain.PackByteRun1, &PackByteRun1);
  for (int32_t set : {int32_t{KernelsAsDetected}, int32_t{InstructionSetSse2}, int32_t{InstructionSetSsse3}, int32_t{InstructionSetAvx2}, int32_t{InstructionSetAvx512}}) {
    KernelTable table = KernelsFor(set);
    EXPECT_TRUE(table.MergePlanes && table.DecodeHamRow && table.UnpackByteRun1 && table.SplitPlanes &&
                table.PackByteRun1)
        << set;
  }
}

TEST(KernelVariants, MergePlanesEqualsThePlainMerge) {
  std::mt19937 random(21);
  // As the table chooses them, and the AVX-512 merge also in builds whose table keeps it out.
  std::vector<void (*)(uint8_t*, int32_t, uint8_t* const*, int32_t, int32_t)> merges;
  for (int32_t set : InstructionSets()) merges.push_back(KernelsFor(set).MergePlanes);
  if (DetectInstructionSet() >= InstructionSetAvx512) merges.push_back(MergePlanesAvx512);
  for (size_t m = 0; m < merges.size(); ++m) {
    for (int32_t planes : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 24, 32, 255}) {
      for (uint16_t width : Widths()) {
        if (planes > 32 && width % 16 != 1 && width != 4096) continue;  // 255 planes: a sample of widths
        int32_t planeRowBytes = PlaneRowBytesFor(width);
        Bytes body = RandomBytes(&random, static_cast<size_t>(planeRowBytes) * planes);
        std::vector<uint8_t*> rows;
        for (int32_t p = 0; p < planes; ++p) rows.push_back(body.data() + p * planeRowBytes);
        int32_t rowBytes = static_cast<int32_t>(PaddedRowBytes(width, static_cast<uint64_t>(planes)));
        // The whole row, a stop inside a pixel, and more room than the planes fill.
        for (int32_t length : {rowBytes, rowBytes - 1, rowBytes / 3 + 1, planeRowBytes * planes + 5}) {
          if (length <= 0) continue;
          Bytes expected(static_cast<size_t>(length) + 16, 0xEE), actual(expected);
          MergePlanesPlain(expected.data(), length, rows.data(), planes, planeRowBytes);
          merges[m](actual.data(), length, rows.data(), planes, planeRowBytes);
          ASSERT_EQ(actual, expected) << "merge " << m << ", " << planes << " planes, width "
                                      << width << ", length " << length;
        }
      }
    }
  }
}

typedef void (*HamDecoder)(const HamPage*, const HamTable*, uint8_t*, const uint8_t*);

TEST(KernelVariants, HamDecodersFollowTheRules) {
  std::mt19937 random(5);
  for (int32_t planes : {5, 6, 7, 8}) {  // HAM6 is 6; every other count decodes as HAM8
    for (int32_t entries : {0, 3, 16, 64}) {
      Bytes palette = RandomBytes(&random, static_cast<size_t>(entries) * 4 + 4);
      for (uint16_t width : Widths()) {
        // Random values, and values that modify with a palette value only now and then, as
        // HAM pictures mostly are (a SIMD decoder may treat stretches without one apart).
        for (bool fewPaletteValues : {false, true}) {
          Bytes merged = RandomBytes(&random, static_cast<size_t>(width) + 4);
          if (fewPaletteValues) {
            for (size_t i = 0; i < merged.size(); ++i) {
              if (i % 37 != 5 && merged[i] < 0x40) merged[i] |= 0x40;
            }
          }
          Bytes expected(3 * static_cast<size_t>(width) + 3, 0xEE);
          std::vector<uint8_t*> wanted;
          for (size_t i = 0; i < width; ++i) wanted.push_back(expected.data() + 3 * i);
          HamPage page{planes, width, entries ? palette.data() : nullptr, entries};
          DecodeHamRowByTheRules(&page, wanted.data(), merged.data());
          HamTable table;
          BuildHamTable(&page, &table);
          // As the table chooses them, and the AVX2 and AVX-512 decoders also where the table
          // chooses another.
          std::vector<HamDecoder> decoders;
          for (int32_t set : InstructionSets()) decoders.push_back(KernelsFor(set).DecodeHamRow);
          if (DetectInstructionSet() >= InstructionSetAvx2) decoders.push_back(DecodeHamRowAvx2);
          if (DetectInstructionSet() >= InstructionSetAvx512) decoders.push_back(DecodeHamRowAvx512);
          for (size_t d = 0; d < decoders.size(); ++d) {
            Bytes actual(expected.size(), 0xEE);
            decoders[d](&page, &table, actual.data(), merged.data());
            ASSERT_EQ(actual, expected) << "decoder " << d << ", " << planes << " planes, " << entries
                                        << " entries, width " << width << (fewPaletteValues ? ", few palette values" : "");
          }
        }
      }
    }
  }
}

TEST(KernelVariants, SplitPlanesEqualsThePlainSplit) {
  std::mt19937 random(8);
  std::vector<void (*)(uint8_t**, int32_t, int32_t, const uint8_t*, int32_t)> splits;
  for (int32_t set : InstructionSets()) splits.push_back(KernelsFor(set).SplitPlanes);
  if (DetectInstructionSet() >= InstructionSetAvx512) splits.push_back(SplitPlanesAvx512);
  for (size_t s = 0; s < splits.size(); ++s) {
    for (int32_t depth : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 24, 32}) {
      for (uint16_t width : Widths()) {
        int32_t planeRowBytes = PlaneRowBytesFor(width);
        int32_t rowBytes = static_cast<int32_t>(PaddedRowBytes(width, static_cast<uint64_t>(depth)));
        Bytes host = RandomBytes(&random, static_cast<size_t>(rowBytes) + 64);
        for (int32_t length : {rowBytes, rowBytes - 1, rowBytes / 2, 1 + static_cast<int32_t>(random() % rowBytes)}) {
          // The plane rows start as junk, the 16 bytes after them as 0: every byte of the rows
          // is the split's to write, and none after them.
          Bytes expected(static_cast<size_t>(planeRowBytes) * depth + 16, 0), actual(expected);
          for (size_t i = 0; i + 16 < expected.size(); ++i) expected[i] = actual[i] = static_cast<uint8_t>(0xA5 ^ i);
          std::vector<uint8_t*> wanted, got;
          for (int32_t p = 0; p < depth; ++p) {
            wanted.push_back(expected.data() + p * planeRowBytes);
            got.push_back(actual.data() + p * planeRowBytes);
          }
          SplitPlanesPlain(wanted.data(), depth, planeRowBytes, host.data(), length);
          splits[s](got.data(), depth, planeRowBytes, host.data(), length);
          ASSERT_EQ(actual, expected) << "split " << s << ", " << depth << " bits, width " << width
                                      << ", host row " << length;
        }
      }
    }
  }
}

// Rows for the ByteRun1 variants: the format's table, runs and literals about the 128 limits
// and the packer's window widths, the last-pair rule, and random rows of every mix of runs
// and literals.
std::vector<Bytes> ByteRun1Rows() {
  std::vector<Bytes> rows = {{},
                             {5},
                             {1, 2},
                             {5, 5},
                             {1, 1, 2},
                             {1, 2, 2},
                             {1, 2, 2, 3},
                             {1, 2, 3, 3},
                             {1, 2, 3, 3, 4},
                             {1, 1, 2, 2},
                             {1, 2, 1, 2, 1, 2}};
  for (size_t n : {31u, 32u, 33u, 63u, 64u, 65u, 126u, 127u, 128u, 129u, 130u, 131u, 255u, 256u, 257u, 258u}) {
    rows.push_back(iff::Repeat(0xAA, n));
    Bytes alternating(n);
    for (size_t i = 0; i < n; ++i) alternating[i] = i % 2 ? 0x22 : 0x11;
    rows.push_back(alternating);
    // A literal up to the limit, then a pair at the very end or just before it.
    Bytes endPair = alternating;
    endPair.push_back(endPair.back());
    rows.push_back(endPair);
    Bytes nearEnd = endPair;
    nearEnd.push_back(0x33);
    rows.push_back(nearEnd);
  }
  // Runs and literals about the packer's window widths (32 and 64 positions) and rows ending
  // anywhere in such a segment: the windows must hand over to one another, and to the row's
  // end, exactly.
  for (size_t segment : {30u, 31u, 32u, 33u, 34u, 62u, 63u, 64u, 65u, 66u}) {
    for (size_t tail = 0; tail < 70; tail += 3) {
      Bytes row;
      for (int k = 0; k < 3; ++k) {
        for (size_t j = 0; j < segment; ++j) row.push_back(static_cast<uint8_t>(j));  // a literal
        row.push_back(0x44);  // the run after it starts at an unequal neighbour
        for (size_t j = 0; j < segment; ++j) row.push_back(0x55);
      }
      for (size_t j = 0; j < tail; ++j) row.push_back(static_cast<uint8_t>(j % 7 < 3 ? 9 : j));
      rows.push_back(row);
    }
  }
  // Runs and literals about the limits of 128 far from the row's end, then short segments:
  // a long run's last byte left over (which joins the literal after it), a literal cut
  // at its limit, and the segments after them on a row of windows.
  for (size_t n : {127u, 128u, 129u, 130u, 255u, 256u, 257u, 258u}) {
    for (int after = 0; after < 3; ++after) {
      Bytes runFirst = iff::Repeat(0x66, n), literalFirst;
      for (size_t j = 0; j < n; ++j) literalFirst.push_back(static_cast<uint8_t>(j % 2 ? 0x21 : 0x12));
      for (Bytes* row : {&runFirst, &literalFirst}) {
        for (size_t j = 0; j < 200; ++j) {
          // A literal, short runs, or both by turns after the long segment.
          row->push_back(static_cast<uint8_t>(after == 0 ? j : after == 1 ? j / 2 : j % 5 < 2 ? 0x30 + j : 0x77));
        }
        rows.push_back(*row);
      }
    }
  }
  // Segments of one to a few bytes, one after the other (a dithered page): many segments
  // in every window.
  std::mt19937 dense(23);
  for (size_t length : {2u, 3u, 5u, 17u, 63u, 64u, 65u, 66u, 67u, 100u, 127u, 128u, 129u, 130u, 200u, 512u, 4096u}) {
    for (int k = 0; k < 8; ++k) {
      Bytes row(length);
      for (uint8_t& b : row) b = static_cast<uint8_t>(dense() % (k < 4 ? 2 : 3));
      rows.push_back(row);
    }
  }
  std::mt19937 random(77);
  for (int i = 0; i < 400; ++i) {
    size_t length = i < 300 ? static_cast<size_t>(i) : i < 390 ? 4096 : 100000;
    uint32_t runChance = random() % 100;
    Bytes row;
    while (row.size() < length) {
      uint8_t value = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 3);
      size_t count = random() % 100 < runChance ? 1 + random() % 200 : 1;
      for (size_t k = 0; k < count && row.size() < length; ++k) row.push_back(value);
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(KernelVariants, PackersEqualThePlainPacker) {
  if (DetectInstructionSet() < InstructionSetSse2) GTEST_SKIP() << "no SSE2";
  typedef int32_t (*Packer)(const uint8_t*, int32_t, uint8_t*);
  std::vector<std::pair<const char*, Packer>> packers = {{"sse2", PackByteRun1Sse2}};
  if (DetectInstructionSet() >= InstructionSetAvx2) packers.push_back({"avx2", PackByteRun1Avx2});
  if (DetectInstructionSet() >= InstructionSetAvx512) packers.push_back({"avx512", PackByteRun1Avx512});
  for (const Bytes& row : ByteRun1Rows()) {
    int32_t length = static_cast<int32_t>(row.size());
    // Exactly the promised room, then a guard that must stay untouched.
    size_t room = 2 * row.size() + 5;
    Bytes expected(room + 32, 0xEE);
    int32_t n = PackByteRun1(row.data(), length, expected.data());
    for (const auto& packer : packers) {
      Bytes actual(room + 32, 0xEE);
      int32_t m = packer.second(row.data(), length, actual.data());
      ASSERT_EQ(m, n) << packer.first << ", row of " << length;
      ASSERT_TRUE(std::equal(actual.begin(), actual.begin() + n, expected.begin())) << packer.first << ", row of " << length;
      for (size_t i = room; i < actual.size(); ++i) ASSERT_EQ(actual[i], 0xEE) << packer.first << " wrote past its room";
    }
  }
}

// The unpacker the table chooses for `set`, into an output with exactly the room it may use
// after it and a guard behind that which must stay untouched: the plain unpacker's result
// and bytes taken and, on success, its row.
void ExpectChosenUnpackerAgrees(int32_t set, const uint8_t* input, int32_t available, int32_t outputLength,
                                int32_t plain, int32_t usedPlain, const Bytes& expected, const std::string& where) {
  Bytes actual(static_cast<size_t>(outputLength) + UnpackOutputRoom + 32, 0xEE);
  int32_t used = -1;
  ASSERT_EQ(KernelsFor(set).UnpackByteRun1(input, available, actual.data(), outputLength, &used), plain)
      << "instruction set " << set << ", " << where;
  ASSERT_EQ(used, usedPlain) << "instruction set " << set << ", " << where;
  if (plain == ResultSuccess) {
    ASSERT_TRUE(std::equal(actual.begin(), actual.begin() + outputLength, expected.begin()))
        << "instruction set " << set << ", " << where;
  }
  for (size_t i = static_cast<size_t>(outputLength) + UnpackOutputRoom; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i], 0xEE) << "instruction set " << set << " wrote past its room, " << where;
  }
}

// Packed streams for the unpacker: packed rows whole and cut anywhere, with no-op bytes
// (0x80) strewn in, unpacked to their own length, a shorter one and a longer one.
TEST(KernelVariants, UnpackersEqualThePlainUnpacker) {
  std::mt19937 random(31);
  for (const Bytes& row : ByteRun1Rows()) {
    Bytes packed(2 * row.size() + 5);
    packed.resize(static_cast<size_t>(PackByteRun1(row.data(), static_cast<int32_t>(row.size()), packed.data())));
    if (random() % 3 == 0) {
      Bytes strewn;
      for (uint8_t b : packed) {
        strewn.push_back(b);
        if (random() % 50 == 0) strewn.push_back(0x80);  // may land inside a literal: still a stream
      }
      packed = strewn;
    }
    packed.push_back(0x7F);  // the next row's data
    for (int trial = 0; trial < 4; ++trial) {
      int32_t available = trial == 0 ? static_cast<int32_t>(packed.size())
                                     : static_cast<int32_t>(random() % (packed.size() + 1));
      int32_t outputLength = static_cast<int32_t>(row.size()) + (trial == 2 ? -3 : trial == 3 ? 7 : 0);
      if (outputLength < 0) outputLength = 0;
      // The input exactly as long as available, so a read past it is seen by the sanitizers.
      Bytes input(packed.begin(), packed.begin() + available);
      Bytes expected(static_cast<size_t>(outputLength) + 32, 0xEE), actual(expected);
      int32_t usedPlain = -1, usedFast = -1;
      int32_t plain = UnpackByteRun1Plain(input.data(), available, expected.data(), outputLength, &usedPlain);
      int32_t fast = UnpackByteRun1(input.data(), available, actual.data(), outputLength, &usedFast);
      ASSERT_EQ(fast, plain) << "row of " << row.size() << ", " << available << " bytes in";
      ASSERT_EQ(usedFast, usedPlain);
      if (plain == ResultSuccess) {
        ASSERT_TRUE(std::equal(actual.begin(), actual.begin() + outputLength, expected.begin()));
      }
      for (size_t i = static_cast<size_t>(outputLength); i < actual.size(); ++i) {
        ASSERT_EQ(actual[i], 0xEE) << "wrote past the row";
      }
      for (int32_t set : InstructionSets()) {
        ExpectChosenUnpackerAgrees(set, input.data(), available, outputLength, plain, usedPlain, expected,
                                   "row of " + std::to_string(row.size()) + ", " + std::to_string(available) + " bytes in");
      }
    }
  }
}

// Rows packed back to back and unpacked as the load does, each from where the last one
// stopped with all the rest available: the row's end then falls with plenty of input left,
// often inside a segment (the row lengths asked for are not the ones packed), and faults
// surface mid-stream. After a fault the walk goes on from the faulty segment, or one byte
// later when that is where it started.
TEST(KernelVariants, UnpackersEqualThePlainUnpackerAlongAStream) {
  std::mt19937 random(53);
  std::vector<Bytes> rows = ByteRun1Rows();
  Bytes stream;
  std::vector<int32_t> lengths;
  for (const Bytes& row : rows) {
    Bytes packed(2 * row.size() + 5);
    packed.resize(static_cast<size_t>(PackByteRun1(row.data(), static_cast<int32_t>(row.size()), packed.data())));
    if (random() % 4 == 0) packed.insert(packed.begin() + random() % (packed.size() + 1), 0x80);
    stream.insert(stream.end(), packed.begin(), packed.end());
    int32_t length = static_cast<int32_t>(row.size());
    lengths.push_back(random() % 3 ? length : static_cast<int32_t>(random() % (length + 200)));
  }
  Bytes expected;
  size_t at = 0;
  for (size_t k = 0; at < stream.size(); ++k) {
    int32_t outputLength = lengths[k % lengths.size()];
    int32_t available = static_cast<int32_t>(stream.size() - at);
    expected.assign(static_cast<size_t>(outputLength) + 32, 0xEE);
    int32_t usedPlain = -1;
    int32_t plain = UnpackByteRun1Plain(&stream[at], available, expected.data(), outputLength, &usedPlain);
    for (int32_t set : InstructionSets()) {
      ExpectChosenUnpackerAgrees(set, &stream[at], available, outputLength, plain, usedPlain, expected,
                                 "row " + std::to_string(k) + " at " + std::to_string(at));
    }
    at += usedPlain > 0 ? static_cast<size_t>(usedPlain) : 1;
  }
  // A row of no bytes (a page of no width) has no buffer at all, with all the input beside.
  for (int32_t set : InstructionSets()) {
    int32_t usedChosen = -1;
    ASSERT_EQ(KernelsFor(set).UnpackByteRun1(stream.data(), static_cast<int32_t>(stream.size()), nullptr, 0, &usedChosen),
              ResultSuccess);
    ASSERT_EQ(usedChosen, 0);
  }
}

}  // namespace
