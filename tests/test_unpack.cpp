// ByteRun1 unpacking of one body row straight from a file: what comes out, what it costs of
// the file, and the order of the failures.
#include "tests/support/unpack_row.h"
#include "tests/support/test_host.h"

namespace {

using testhost::Bytes;

struct UnpackCase {
  const char* name;
  Bytes packed;      // the file from the row's start
  int32_t rowBytes;  // output length
  int32_t result;
  Bytes row;         // expected output on success
  int32_t used;      // where the file stands afterwards, on success
};

class UnpackTest : public testhost::ModuleTest, public ::testing::WithParamInterface<UnpackCase> {};

// Unpacks one row of `rowBytes` from a file holding `packed`, for a page whose read size is
// ample; returns the result, the row and the file position afterwards.
int32_t Unpack(const Bytes& packed, int32_t rowBytes, Bytes* row, int32_t* position,
               int32_t planeRowBytes = 64, int32_t bitsPerPixel = 8) {
  std::string path = testhost::TempPath("unpack.bin");
  testhost::WriteFile(path, packed);
  IlbmHeaderState state{};
  ImageDescriptor descriptor{};
  descriptor.State = &state;
  descriptor.PlaneRowBytes = planeRowBytes;
  descriptor.BitsPerPixel = bitsPerPixel;
  descriptor.BodyRowBytes = rowBytes;
  int32_t file = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  row->assign(static_cast<size_t>(rowBytes), 0xEE);
  int32_t result = UnpackByteRun1Row(&descriptor, file, row->data(), rowBytes);
  *position = KernelSeek(file, 0, KernelSeekCurrent);
  KernelClose(file);
  return result;
}

Bytes Seq(size_t count, uint8_t first = 0) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

TEST_P(UnpackTest, Row) {
  const UnpackCase& c = GetParam();
  Bytes row;
  int32_t position = -1;
  EXPECT_EQ(Unpack(c.packed, c.rowBytes, &row, &position), c.result);
  if (c.result == ResultSuccess) {
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(position, c.used);
  }
}

const Bytes kLiteral128 = iff::Cat({{0x7F}, Seq(128)});

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackTest,
    ::testing::Values(
        UnpackCase{"literal_then_run", {2, 1, 2, 3, 0xFE, 9}, 6, 1, {1, 2, 3, 9, 9, 9}, 6},
        UnpackCase{"noop_then_run", {0x80, 0xFF, 7}, 2, 1, {7, 7}, 3},
        UnpackCase{"run_of_128", {0x81, 0x55}, 128, 1, iff::Repeat(0x55, 128), 2},
        UnpackCase{"literal_of_128", kLiteral128, 128, 1, Seq(128), 129},
        UnpackCase{"stops_at_row_end", {1, 1, 2, 1, 3, 4, 0x7F, 0x7F, 0x7F}, 4, 1, {1, 2, 3, 4}, 6},
        // One stream over all plane rows: a run crosses from one plane row into the next.
        UnpackCase{"run_across_planes", {0xFD, 0xAA, 0xFD, 0xBB}, 8, 1,
                   {0xAA, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB}, 4},
        UnpackCase{"literal_past_row", {3, 1, 2, 3, 4}, 2, -9, {}, 0},
        UnpackCase{"run_past_row", {0xFD, 1}, 3, -9, {}, 0},
        // The end of the row is tested before the end of the data.
        UnpackCase{"past_row_and_cut", {5, 1}, 2, -9, {}, 0},
        UnpackCase{"literal_cut", {3, 1, 2}, 4, -37, {}, 0},
        UnpackCase{"run_byte_cut", {0x00, 9, 0xFF}, 3, -37, {}, 0},
        UnpackCase{"control_byte_missing", {0x01, 1, 2}, 4, -37, {}, 0},
        UnpackCase{"file_ends_at_row", {}, 4, -15, {}, 0}),
    [](const ::testing::TestParamInfo<UnpackCase>& info) { return std::string(info.param.name); });

class UnpackFileTest : public testhost::ModuleTest {};

// A masked page of incompressible rows packs to more than twice its plane bits: the read
// must still hold the whole row.
TEST_F(UnpackFileTest, WorstCaseRowOfMaskedPageFits) {
  const int32_t planeRowBytes = 500;     // 4000 pixels
  const int32_t rowBytes = 2 * planeRowBytes;  // one plane and the mask
  Bytes row(static_cast<size_t>(rowBytes));
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 % 251 + (i & 1));
  Bytes packed;  // literals of one byte each: the largest form of a row
  for (uint8_t byte : row) {
    packed.push_back(0);
    packed.push_back(byte);
  }
  packed.push_back(0x80);  // the next row's data
  Bytes out;
  int32_t position = -1;
  EXPECT_EQ(Unpack(packed, rowBytes, &out, &position, planeRowBytes, 1), ResultSuccess);
  EXPECT_EQ(out, row);
  EXPECT_EQ(position, 2 * rowBytes);
}

TEST_F(UnpackFileTest, FailuresOfTheKernel) {
  Bytes out;
  int32_t position;
  TkFailCall(TkCallAllocate, 1, false);
  EXPECT_EQ(Unpack({0xFF, 1}, 2, &out, &position), ResultNoWorkMemory);
  TkResetFaults();
  TkFailCall(TkCallRead, 1, false);
  EXPECT_EQ(Unpack({0xFF, 1}, 2, &out, &position), ResultReadFailed);
  TkResetFaults();
  // A read that brings fewer bytes than the file still holds is read on.
  TkShortCall(TkCallRead, 1, 1);
  EXPECT_EQ(Unpack({0xFF, 1, 0x7F}, 2, &out, &position), ResultSuccess);
  EXPECT_EQ(out, (Bytes{1, 1}));
  EXPECT_EQ(position, 2);
}

}  // namespace
