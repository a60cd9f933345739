// Whole loads through the body read-ahead: pages of many rows, packed and not, masked and
// not, HAM and deep, load to the rows the plain kernels make of their planes, across many
// refills of the buffer; a packed row longer than its read window is still refused.
#include <random>

#include "Common/kernels/kernels.h"
#include "tests/support/reference_kernels.h"
#include "Common/TOOLFUNC.h"
#include "tests/support/host_load.h"

using namespace testhost;

namespace {

class ReadAhead : public ModuleTest {};

struct Built {
  Bytes file;
  std::vector<Bytes> rows;  // what each row must load as
  size_t compare = 0;       // bytes of each row that are defined
};

struct Shape {
  uint16_t width;
  uint8_t planes;
  bool mask;
  bool packed;
  int ham;  // 0, 6 or 8
};

Built MakePage(const Shape& shape, std::mt19937* random) {
  int32_t planeRowBytes = PlaneRowBytesFor(shape.width);
  int32_t stored = shape.planes + (shape.mask ? 1 : 0);
  int32_t bodyRowBytes = planeRowBytes * stored;
  // Enough rows for a body of several read-ahead buffers.
  uint16_t height = static_cast<uint16_t>(std::min<int32_t>(3000, 300000 / bodyRowBytes + 3));
  int entries = shape.ham ? 1 << (shape.ham - 2) : 1 << std::min<int>(shape.planes, 8);
  Bytes cmap = shape.planes <= 8 ? iff::Cmap(entries) : Bytes{};
  Bytes palette;  // blue, green, red, 0 as the load builds it from the CMAP
  for (int i = 0; i < entries; ++i) {
    palette.insert(palette.end(), {static_cast<uint8_t>(3 * i + 2), static_cast<uint8_t>(3 * i + 1), static_cast<uint8_t>(3 * i), 0});
  }
  Built built;
  int32_t bits = shape.ham ? 24 : shape.planes;
  size_t rowBytes = PaddedRowBytes(shape.width, static_cast<uint64_t>(bits));
  built.compare = shape.ham ? 3u * shape.width : rowBytes;
  Bytes body;
  for (uint16_t y = 0; y < height; ++y) {
    Bytes row(static_cast<size_t>(bodyRowBytes));
    // Runs and literals both: flat stretches with noise between them.
    uint8_t value = 0;
    for (uint8_t& b : row) {
      if ((*random)() % 8 == 0) value = static_cast<uint8_t>((*random)());
      b = (*random)() % 3 == 0 ? static_cast<uint8_t>((*random)()) : value;
    }
    std::vector<uint8_t*> planes;
    for (int32_t p = 0; p < shape.planes; ++p) planes.push_back(row.data() + p * planeRowBytes);
    Bytes expected(rowBytes, 0);
    if (shape.ham) {
      Bytes merged(static_cast<size_t>((shape.width + 3) & ~3), 0);
      MergePlanesPlain(merged.data(), static_cast<int32_t>(merged.size()), planes.data(), shape.planes, planeRowBytes);
      std::vector<uint8_t*> pixels;
      for (size_t i = 0; i < shape.width; ++i) pixels.push_back(expected.data() + 3 * i);
      HamPage page{shape.planes, shape.width, palette.data(), entries};
      DecodeHamRowByTheRules(&page, pixels.data(), merged.data());
    } else {
      MergePlanesPlain(expected.data(), static_cast<int32_t>(rowBytes), planes.data(), shape.planes, planeRowBytes);
    }
    built.rows.push_back(expected);
    if (!shape.packed) {
      body.insert(body.end(), row.begin(), row.end());
      continue;
    }
    if ((*random)() % 5 == 0) body.insert(body.end(), 1 + (*random)() % 3, 0x80);  // no-ops
    Bytes packed(2 * row.size() + 5);
    packed.resize(static_cast<size_t>(PackByteRun1(row.data(), bodyRowBytes, packed.data())));
    body.insert(body.end(), packed.begin(), packed.end());
  }
  Bytes chunks = iff::Bmhd(shape.width, height, shape.planes, shape.mask ? 1 : 0, shape.packed ? 1 : 0);
  if (!cmap.empty()) chunks = iff::Cat({chunks, cmap});
  if (shape.ham) chunks = iff::Cat({chunks, iff::Camg(0x800)});
  built.file = iff::Group("FORM", "ILBM", iff::Cat({chunks, iff::Chunk("BODY", body)}));
  return built;
}

TEST_F(ReadAhead, PagesLoadToThePlainKernelsRows) {
  std::mt19937 random(3);
  std::vector<Shape> shapes;
  for (uint16_t width : {1, 17, 321, 4096}) {
    for (uint8_t planes : {1, 3, 5, 8, 24}) {
      for (bool mask : {false, true}) {
        for (bool packed : {false, true}) shapes.push_back({width, planes, mask, packed, 0});
      }
    }
    shapes.push_back({width, 6, false, true, 6});
    shapes.push_back({width, 8, true, true, 8});
    shapes.push_back({width, 8, false, false, 8});
  }
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(testing::Message() << "width " << shape.width << ", " << int(shape.planes) << " planes"
                                    << (shape.mask ? ", masked" : "") << (shape.packed ? ", packed" : "")
                                    << (shape.ham ? ", HAM" : ""));
    Built built = MakePage(shape, &random);
    std::string path = TempPath("read-ahead.iff");
    WriteFile(path, built.file);
    LoadedPage page = LoadPage(path);
    ASSERT_EQ(page.result, ResultSuccess);
    ASSERT_EQ(page.rows.size(), built.rows.size());
    for (size_t y = 0; y < built.rows.size(); ++y) {
      ASSERT_TRUE(std::equal(built.rows[y].begin(), built.rows[y].begin() + built.compare, page.rows[y].begin()))
          << "row " << y;
    }
    EXPECT_KERNEL_CLEAN();
  }
}

// A packed row is sought within 2 × 8 × 2 + 5 = 37 bytes from its start at 8 planes of 16
// pixels (the mask plane adds nothing to that): no-ops in front of row 1 that push its end
// past that refuse it, with row 0 delivered; one fewer loads the page.
TEST_F(ReadAhead, APackedRowLongerThanItsWindowIsRefused) {
  Bytes row0 = {0xF1, 0};     // 16 bytes of 0: a run
  Bytes row1 = {0xF1, 0xFF};  // 16 bytes of 0xFF: every plane set
  const size_t window = 2 * 8 * 2 + 5;
  for (size_t noops : {window - row1.size(), window - row1.size() + 1}) {
    Bytes body = iff::Cat({row0, iff::Repeat(0x80, noops), row1});
    Bytes file = iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(16, 2, 8, 0, 1), iff::Cmap(256), iff::Chunk("BODY", body)}));
    std::string path = TempPath("window.iff");
    WriteFile(path, file);
    LoadedPage page = LoadPage(path);
    bool fits = noops + row1.size() <= window;
    EXPECT_EQ(page.result, fits ? ResultSuccess : ResultBadFile) << noops << " no-ops";
    ASSERT_EQ(page.rows.size(), fits ? 2u : 1u);
    if (fits) {
      EXPECT_EQ(page.rows[1], iff::Repeat(0xFF, 16));
    }
    EXPECT_KERNEL_CLEAN();
  }
}

}  // namespace
