// Planar to chunky and HAM decoding, checked against plain bit-by-bit readings of the rules
// over every plane count and awkward widths, plus the worked examples of the format.
#include <random>

#include "filter/body_decoder.h"
#include "tests/support/test_host.h"

namespace {

using testhost::Bytes;

// A synthetic picture row. The descriptor points at this object's own state and planeRows into its
// planes, so a copied Page would still refer to the original's.
struct Page {
  IlbmHeaderState state{};
  ImageDescriptor descriptor{};
  std::vector<Bytes> planes;
  std::vector<uint8_t*> planeRows;
};

// Can be called again on the same Page: assign gives zeroed planes of the new size, and the row
// pointers are then taken afresh because the old buffers may be gone.
void MakePage(Page* page, int32_t planes, uint16_t width) {
  page->state.RawBmhd[8] = static_cast<uint8_t>(planes);
  ChooseKernels(&page->state.Kernels, KernelsAsDetected);
  page->descriptor.State = &page->state;
  page->descriptor.Width = width;
  page->descriptor.PlaneRowBytes = PlaneRowBytesFor(width);
  page->planes.assign(static_cast<size_t>(planes), Bytes(static_cast<size_t>(page->descriptor.PlaneRowBytes)));
  page->planeRows.clear();
  for (Bytes& plane : page->planes) page->planeRows.push_back(plane.data());
}

// The merge as the rules say it: pixel after pixel, plane nPlanes − 1 first, one bit at a time.
Bytes ReferenceMerge(const Page& page, int32_t length) {
  Bytes out(static_cast<size_t>(length), 0);
  int64_t bit = 0;
  int32_t planes = static_cast<int32_t>(page.planes.size());
  // Runs over whole plane bytes, not the width, so the padding pixels are merged too.
  for (int32_t k = 0; k < page.descriptor.PlaneRowBytes; ++k) {
    for (int32_t b = 7; b >= 0; --b) {
      for (int32_t p = planes - 1; p >= 0; --p, ++bit) {
        // Stops as soon as the output is full, even inside a pixel: with 3 planes and length 1,
        // the byte ends after two bits of pixel 2. If the planes run out first, the remaining
        // bytes stay 0.
        if (bit / 8 >= length) return out;
        if ((page.planes[static_cast<size_t>(p)][static_cast<size_t>(k)] >> b) & 1) out[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(0x80 >> (bit % 8));
      }
    }
  }
  return out;
}

// Fills the buffer with 0xEE before the merge. The 8 bytes past the length show an overrun, and a
// byte inside it that was never written differs from the reference's 0.
Bytes Merge(const Page& page, int32_t length) {
  Bytes out(static_cast<size_t>(length) + 8, 0xEE);
  MergePlanes(&page.descriptor, out.data(), length, page.planeRows.data());
  for (size_t i = static_cast<size_t>(length); i < out.size(); ++i) {
    EXPECT_EQ(out[i], 0xEE) << "wrote past the length at " << i;
  }
  out.resize(static_cast<size_t>(length));
  return out;
}

TEST(MergePlanesTest, MatchesTheBitByBitRule) {
  // The fixed seed gives the same planes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int32_t planes : {1, 2, 3, 4, 5, 6, 7, 8, 12, 24, 32}) {
    for (uint16_t width : {1, 15, 16, 17, 319, 320, 321}) {
      Page page;
      MakePage(&page, planes, width);
      for (Bytes& plane : page.planes) {
        for (uint8_t& byte : plane) byte = static_cast<uint8_t>(random());
      }
      // The lengths below stay at 1 or more, and the longest leaves 5 bytes after the last plane
      // bit that must come out as zeros.
      int32_t rowBytes = static_cast<int32_t>(PaddedRowBytes(width, static_cast<uint64_t>(planes)));
      // The full row, a stop in the middle of a pixel, and more room than the planes fill.
      for (int32_t length : {rowBytes, rowBytes > 1 ? rowBytes - 1 : 1, rowBytes / 3 + 1,
                             page.descriptor.PlaneRowBytes * planes + 5}) {
        EXPECT_EQ(Merge(page, length), ReferenceMerge(page, length))
            << planes << " planes, width " << width << ", length " << length;
      }
    }
  }
}

TEST(MergePlanesTest, WorkedExamples) {
  Page page;
  MakePage(&page, 4, 16);
  page.planes[1][0] = 0x80;  // pixel 0: planes 1 and 3
  page.planes[3][0] = 0x80;
  page.planes[0][0] = 0x40;  // pixel 1: plane 0
  // Plane 3 comes first: pixel 0 is 1010 and pixel 1 is 0001, together 0xA1.
  EXPECT_EQ(Merge(page, 1), (Bytes{0xA1}));

  MakePage(&page, 3, 8);
  const uint8_t values[8] = {1, 2, 3, 4, 5, 6, 7, 0};
  for (int x = 0; x < 8; ++x) {
    for (int p = 0; p < 3; ++p) {
      if ((values[x] >> p) & 1) page.planes[static_cast<size_t>(p)][0] |= static_cast<uint8_t>(0x80 >> x);
    }
  }
  // The values in three bits each, 001 010 011 100 101 110 111 000, regrouped into bytes.
  EXPECT_EQ(Merge(page, 3), (Bytes{0x29, 0xCB, 0xB8}));

  MakePage(&page, 24, 1);
  for (int p = 0; p < 24; ++p) {
    uint32_t value = 0x563412;
    if ((value >> p) & 1) page.planes[static_cast<size_t>(p)][0] = 0x80;
  }
  // Plane 23 supplies the first bit, so the value's high byte comes out first. The fourth byte
  // belongs to padding pixel 1, whose planes are all clear.
  EXPECT_EQ(Merge(page, 4), (Bytes{0x56, 0x34, 0x12, 0}));

  // One plane, width 1: the 16 pixels of the plane row, then zeros.
  MakePage(&page, 1, 1);
  // The same two bytes the plane already holds in size, as planeRows relies on the vector keeping
  // its buffer.
  page.planes[0] = {0xC3, 0x5A};
  EXPECT_EQ(Merge(page, 4), (Bytes{0xC3, 0x5A, 0, 0}));
}

// HAM as the rules say it, from the merged values.
Bytes ReferenceHam(int32_t planes, const Bytes& values, const Bytes& palette, int32_t count) {
  // Five and seven planes also take six data bits: five can then only pick palette entries, and
  // seven can pick an entry or change blue.
  int32_t dataBits = planes == 6 ? 4 : 6;
  Bytes out;
  // Each row starts from black, and the colour carries over from pixel to pixel.
  uint8_t r = 0, g = 0, b = 0;
  for (uint8_t value : values) {
    int32_t control = value >> dataBits;
    int32_t data = value & ((1 << dataBits) - 1);
    int32_t keep = (1 << (8 - dataBits)) - 1;
    // The data becomes the component's high bits, and keep selects the low bits that survive. With
    // 6 planes, 0x2A has control 2 and data 0xA, so red 0x37 becomes 0xA7.
    uint8_t changed = static_cast<uint8_t>(data << (8 - dataBits));
    if (control == 0) {
      // Entries are four bytes: blue, green, red and one unused here. An index past the count
      // gives black without touching the palette, which may be empty.
      bool inside = data < count;
      b = inside ? palette[4 * static_cast<size_t>(data)] : 0;
      g = inside ? palette[4 * static_cast<size_t>(data) + 1] : 0;
      r = inside ? palette[4 * static_cast<size_t>(data) + 2] : 0;
    } else if (control == 1) {
      b = static_cast<uint8_t>(changed | (b & keep));
    } else if (control == 2) {
      r = static_cast<uint8_t>(changed | (r & keep));
    } else {
      g = static_cast<uint8_t>(changed | (g & keep));
    }
    out.insert(out.end(), {r, g, b});
  }
  return out;
}

// Packs values of `planes` bits MSB first, as MergePlanes leaves them.
Bytes PackValues(const Bytes& values, int32_t planes) {
  // Rounds up to whole bytes and adds four zero bytes of slack after the last value.
  Bytes out((values.size() * static_cast<size_t>(planes) + 7) / 8 + 4, 0);
  size_t bit = 0;
  for (uint8_t value : values) {
    for (int32_t b = planes - 1; b >= 0; --b, ++bit) {
      if ((value >> b) & 1) out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
  }
  return out;
}

// Decodes one row through DecodeHamRow. The table has to be built from the palette first, and both
// must live until the decode returns.
Bytes Ham(int32_t planes, const Bytes& values, const Bytes& palette) {
  IlbmHeaderState state{};
  state.RawBmhd[8] = static_cast<uint8_t>(planes);
  state.IsHam = 1;
  state.Palette = const_cast<uint8_t*>(palette.data());
  state.PaletteCount = static_cast<int32_t>(palette.size() / 4);
  ChooseKernels(&state.Kernels, KernelsAsDetected);
  ImageDescriptor descriptor{};
  descriptor.State = &state;
  descriptor.Width = static_cast<uint16_t>(values.size());
  // The merged values' buffer with the page's table behind it, as the load's first row makes them.
  size_t rounded = (values.size() + 3) & ~size_t{3};
  std::vector<uint32_t> indexRow((rounded + sizeof(HamTable)) / 4);
  state.HamIndexRow = reinterpret_cast<uint8_t*>(indexRow.data());
  HamPage page{planes, descriptor.Width, state.Palette, state.PaletteCount};
  BuildHamTable(&page, reinterpret_cast<HamTable*>(state.HamIndexRow + rounded));
  Bytes row(values.size() * 3 + 3, 0xEE);
  std::vector<uint8_t*> pixels;
  // The decoder takes one output pointer per pixel, here three bytes apart in a single row.
  for (size_t i = 0; i < values.size(); ++i) pixels.push_back(row.data() + 3 * i);
  Bytes merged = PackValues(values, planes);
  EXPECT_EQ(DecodeHamRow(&descriptor, pixels.data(), merged.data()), ResultSuccess);
  EXPECT_EQ(row[values.size() * 3], 0xEE) << "wrote past the last pixel";
  row.resize(values.size() * 3);
  return row;
}

TEST(DecodeHamRowTest, WorkedExamples) {
  Bytes palette = {0, 0, 0, 0, 0x11, 0x22, 0x37, 0};  // entry 1: red 37, green 22, blue 11
  EXPECT_EQ(Ham(6, {0x01, 0x2A, 0x13, 0x3F}, palette),
            (Bytes{0x37, 0x22, 0x11, 0xA7, 0x22, 0x11, 0xA7, 0x22, 0x31, 0xA7, 0xF2, 0x31}));
  // With no pixel before it, red takes its low bits from the black start: 0xA0.
  EXPECT_EQ(Ham(6, {0x2A}, palette), (Bytes{0xA0, 0, 0}));
  // With 8 planes two low bits survive: 0xBF sets red to 0xFC | 3, and 0x41 sets blue to 0x04 | 1.
  EXPECT_EQ(Ham(8, {0x01, 0xBF, 0x41}, palette),
            (Bytes{0x37, 0x22, 0x11, 0xFF, 0x22, 0x11, 0xFF, 0x22, 0x05}));
}

TEST(DecodeHamRowTest, MatchesTheRulesAndStaysInsideThePalette) {
  std::mt19937 random(11);
  for (int32_t planes : {5, 6, 7, 8}) {
    // With 0 or 3 entries many indices fall outside the palette; 16 covers all four-bit data and
    // 64 all six-bit data.
    for (int32_t entries : {0, 3, 16, 64}) {
      Bytes palette(static_cast<size_t>(entries) * 4);
      for (uint8_t& byte : palette) byte = static_cast<uint8_t>(random());
      for (size_t width : {1u, 15u, 17u, 321u}) {
        Bytes values(width);
        // The mask keeps values within the plane count, since PackValues would drop higher bits
        // that ReferenceHam still reads.
        for (uint8_t& value : values) value = static_cast<uint8_t>(random() & ((1u << planes) - 1));
        EXPECT_EQ(Ham(planes, values, palette), ReferenceHam(planes, values, palette, entries))
            << planes << " planes, " << entries << " entries, width " << width;
      }
    }
  }
}

}  // namespace
