// Cheap mutation sweeps: every byte of small valid files flipped, and the files cut at every
// length, with and without their outer size made to fit. Each variant must give a result code from describing and loading: never a crash,
// a hang or a leak, and never a load that succeeds where the description failed.
#include "Common/iff_format.h"
#include "tests/support/form_files.h"
#include "tests/support/host_load.h"
#include "tests/support/test_host.h"

using namespace testhost;

namespace {

int32_t TK_STDCALL CountRow(HostValue rows, BitmapDescriptor*, uint8_t*, int32_t, int32_t, int32_t, HostValue) {
  ++*reinterpret_cast<int*>(rows);
  return ResultSuccess;
}

void DescribeAndLoad(const std::string& path, uint32_t page) {
  FileInfo info{};
  int32_t described = Describe(path, page, &info);
  EXPECT_TRUE(described == ResultSuccess || described < 0) << described;
  BitmapDescriptor bitmap{};
  int rows = 0;
  int32_t loaded = LoadRows(path, page, &bitmap, CountRow, reinterpret_cast<HostValue>(&rows));
  EXPECT_TRUE(loaded == ResultSuccess || loaded < 0) << loaded;
  if (described != ResultSuccess) {
    EXPECT_NE(loaded, ResultSuccess);
  }
  if (loaded == ResultSuccess) {
    EXPECT_EQ(static_cast<uint32_t>(rows), info.Height);
  }
  EXPECT_KERNEL_CLEAN();
}

std::vector<Bytes> SmallFiles() {
  const iff::PageShape packed = iff::PaletteShape(20, 3, CompressionByteRun1);
  const iff::PageShape ham = iff::HamShape(9);
  const iff::PageShape deep = iff::DeepShape(5, 2, CompressionByteRun1);
  // The other body layouts, small: chunky rows, contiguous planes, vertical word runs.
  forms::Picture odd{7, 3, 3, forms::Pattern::Noisy};
  forms::Picture runs{17, 24, 2};
  return {iff::Page(packed), iff::Group("CAT ", "ILBM", iff::Cat({iff::Page(ham), iff::Page(deep)})),
          forms::PbmPage(odd, true), forms::AcbmPage(odd), forms::VdatPage(runs)};
}

class MutationSweep : public ModuleTest {};

TEST_F(MutationSweep, EveryByteFlipped) {
  std::string path = TempPath("flipped.iff");
  for (const Bytes& original : SmallFiles()) {
    for (size_t at = 0; at < original.size(); ++at) {
      for (uint8_t mask : {0xFF, 0x80, 0x01}) {
        SCOPED_TRACE(testing::Message() << "byte " << at << " ^ " << int(mask));
        Bytes file = original;
        file[at] ^= mask;
        WriteFile(path, file);
        DescribeAndLoad(path, 2);
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(MutationSweep, CutAtEveryLength) {
  std::string path = TempPath("cut.iff");
  for (const Bytes& original : SmallFiles()) {
    for (size_t length = 0; length < original.size(); ++length) {
      SCOPED_TRACE(testing::Message() << "cut at " << length);
      Bytes cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length));
      WriteFile(path, cut);
      DescribeAndLoad(path, 1);
      // The same cut with the outer size made to fit, so the reader goes on into the cut.
      if (length >= 8) {
        Bytes fitted = cut;
        Bytes size = iff::Be32(static_cast<uint32_t>(length - 8));
        std::copy(size.begin(), size.end(), fitted.begin() + 4);
        WriteFile(path, fitted);
        DescribeAndLoad(path, 2);
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
