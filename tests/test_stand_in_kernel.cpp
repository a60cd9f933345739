// The stand-in kernel's own promises where the module relies on them: positions are signed
// 32-bit, and a seek to a target outside 0 to 2^31 − 1 fails without moving, from every origin.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/test_host.h"

using namespace testhost;

namespace {

class StandInKernel : public ModuleTest {};

// A sparse file 16 bytes short of 2^31, made through the kernel: a write of nothing at a
// position past the end extends the file to it.
constexpr int32_t kLength = INT32_MAX - 15;

TEST_F(StandInKernel, SeeksAtThe31BitBoundary) {
  const std::string path = TempPath("near-2gib.bin");
  int32_t file = KernelOpen(path.c_str(), KernelAccessCreate, KernelPermissionWrite);
  ASSERT_GE(file, 0);
  ASSERT_EQ(KernelSeek(file, kLength, KernelSeekStart), kLength);
  ASSERT_EQ(KernelWrite(file, nullptr, 0), 0);
  ASSERT_EQ(KernelSeek(file, 0, KernelSeekEnd), kLength);

  struct Case {
    int32_t from;    // the position before the seek
    int32_t offset;
    int32_t origin;
    int32_t result;  // the new position, or -1 with the position still `from`
  };
  const Case cases[] = {
      {100, 15, KernelSeekEnd, INT32_MAX},
      {100, 16, KernelSeekEnd, -1},
      {100, INT32_MAX, KernelSeekEnd, -1},
      {100, -kLength, KernelSeekEnd, 0},
      {100, -kLength - 1, KernelSeekEnd, -1},
      {kLength, 15, KernelSeekCurrent, INT32_MAX},
      {kLength, 16, KernelSeekCurrent, -1},
      {INT32_MAX, 1, KernelSeekCurrent, -1},
      {INT32_MAX, INT32_MAX, KernelSeekCurrent, -1},
      {100, -101, KernelSeekCurrent, -1},
      {100, -100, KernelSeekCurrent, 0},
      {100, INT32_MAX, KernelSeekStart, INT32_MAX},
      {100, -1, KernelSeekStart, -1},
      {100, 0, 3, -1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(KernelSeek(file, c.from, KernelSeekStart), c.from);
    EXPECT_EQ(KernelSeek(file, c.offset, c.origin), c.result)
        << "from " << c.from << ", offset " << c.offset << ", origin " << c.origin;
    int32_t expected = c.result >= 0 ? c.result : c.from;
    EXPECT_EQ(KernelSeek(file, 0, KernelSeekCurrent), expected)
        << "from " << c.from << ", offset " << c.offset << ", origin " << c.origin;
  }
  KernelClose(file);
  std::remove(path.c_str());
  EXPECT_KERNEL_CLEAN();
}

}  // namespace
