// What a host's kernel may hand out: memory as it finds it, aligned to no more than a pointer
// (4 bytes in the 32-bit module). Whatever
// new memory holds, every form and depth delivers the same rows, byte for byte: where no
// decoder writes them (behind the last pixel of a HAM row) they are zeros, and where the plane
// rows' fill pixels reach into them (24 planes) they are those bits of the file. And loads and
// saves from memory a pointer's size off a 16-byte boundary give the same rows and the same
// files (the sanitizer build would stop at any access that needs more alignment).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/form_files.h"
#include "tests/support/host_load.h"
#include "tests/support/host_save.h"

using namespace testhost;
using forms::Picture;

namespace {

class RowPaddingTest : public ModuleTest {
 protected:
  void TearDown() override {
    TkFillNewAllocations(-1);
    TkMisalignNewAllocations(0);
    ModuleTest::TearDown();
  }
};

// Loads the file with new kernel memory filled with `fill`; fails the test unless it loads.
LoadedPage LoadFilled(const std::string& path, int32_t fill, const std::string& what) {
  TkFillNewAllocations(fill);
  LoadedPage page = LoadPage(path);
  TkFillNewAllocations(-1);
  EXPECT_EQ(page.result, ResultSuccess) << what << " fill " << fill;
  return page;
}

struct Form {
  const char* name;
  uint8_t planes;
  bool ham;
  Bytes (*make)(const Picture&);
};

Bytes Ilbm(const Picture& p) { return forms::IlbmPage(p); }
Bytes PbmUnpacked(const Picture& p) { return forms::PbmPage(p, false); }
Bytes PbmPacked(const Picture& p) { return forms::PbmPage(p, true); }
Bytes Acbm(const Picture& p) { return forms::AcbmPage(p); }
Bytes Vdat(const Picture& p) { return forms::VdatPage(p); }

// A deep page (no colour map) of noisy plane rows whose fill pixels are noisy too.
Bytes DeepIlbm(const Picture& p) {
  const size_t planeRowBytes = ((p.width + 15) / 8) & ~1;
  Bytes body(planeRowBytes * p.planes * p.height);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  return iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(p.width, p.height, p.planes), iff::Chunk("BODY", body)}));
}

const Form kForms[] = {
    {"ilbm ham6", 6, true, Ilbm},       {"ilbm ham8", 8, true, Ilbm},
    {"pbm ham8", 8, true, PbmPacked},   {"acbm ham6", 6, true, Acbm},
    {"vdat ham8", 8, true, Vdat},       {"ilbm 1", 1, false, Ilbm},
    {"ilbm 5", 5, false, Ilbm},         {"ilbm 24", 24, false, DeepIlbm},
    {"ilbm 32", 32, false, DeepIlbm},   {"ilbm 12", 12, false, DeepIlbm},
    {"pbm 4", 4, false, PbmUnpacked},   {"pbm 8", 8, false, PbmPacked},
    {"acbm 3", 3, false, Acbm},         {"vdat 7", 7, false, Vdat},
};

TEST_F(RowPaddingTest, EveryRowIsTheSameWhateverNewMemoryHeld) {
  for (const Form& form : kForms) {
    for (uint16_t width = 1; width <= 33; ++width) {
      Picture picture{width, 5, form.planes, forms::Pattern::Noisy, form.ham};
      const std::string what = std::string(form.name) + " width " + std::to_string(width);
      const std::string path = TempPath("padding.iff");
      WriteFile(path, form.make(picture));
      LoadedPage zeros = LoadFilled(path, 0x00, what);
      LoadedPage marked = LoadFilled(path, 0xA5, what);
      LoadedPage ones = LoadFilled(path, 0xFF, what);
      ASSERT_EQ(zeros.rows.size(), 5u) << what;
      EXPECT_EQ(marked.rows, zeros.rows) << what;
      EXPECT_EQ(ones.rows, zeros.rows) << what;
      if (form.ham) {
        // 24 bits a pixel, red, green, blue: the bytes behind the last pixel are zeros.
        const size_t pixelBytes = 3u * width;
        for (size_t y = 0; y < marked.rows.size(); ++y) {
          const Bytes& row = marked.rows[y];
          ASSERT_EQ(row.size(), (pixelBytes + 3) & ~size_t{3}) << what;
          EXPECT_EQ(Bytes(row.begin() + static_cast<long>(pixelBytes), row.end()),
                    Bytes(row.size() - pixelBytes, 0))
              << what << " row " << y;
        }
      }
    }
  }
  EXPECT_KERNEL_CLEAN();
}

// The padding of a 24-plane row holds what the file's fill pixels hold: bits of the file,
// not zeros put over them. Width 1, every plane row 0xFF 0xFF: pixel 0 and the fill
// pixels are all ones, so the row is 0xFF throughout.
TEST_F(RowPaddingTest, TwentyFourPlaneRowsKeepTheFileFillPixels) {
  Bytes body = iff::Repeat(0xFF, 2 * 24);
  Bytes file = iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(1, 1, 24), iff::Chunk("BODY", body)}));
  const std::string path = TempPath("fill-pixels.iff");
  WriteFile(path, file);
  LoadedPage page = LoadFilled(path, 0x00, "24 planes, width 1");
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0], Bytes(4, 0xFF));
  EXPECT_KERNEL_CLEAN();
}

constexpr int32_t kPointerAlignment = static_cast<int32_t>(sizeof(void*));

TEST_F(RowPaddingTest, KernelMemoryAlignedToAPointerIsEnough) {
  for (const Form& form : kForms) {
    for (uint16_t width : {1, 7, 30, 33, 100}) {
      Picture picture{width, 5, form.planes, forms::Pattern::Noisy, form.ham};
      const std::string what = std::string(form.name) + " width " + std::to_string(width);
      const std::string path = TempPath("misaligned.iff");
      WriteFile(path, form.make(picture));
      LoadedPage aligned = LoadPage(path);
      TkMisalignNewAllocations(kPointerAlignment);
      LoadedPage misaligned = LoadPage(path);
      TkMisalignNewAllocations(0);
      ASSERT_EQ(aligned.result, ResultSuccess) << what;
      EXPECT_EQ(misaligned.result, ResultSuccess) << what;
      EXPECT_EQ(misaligned.rows, aligned.rows) << what;
    }
  }
  for (int32_t bits : {1, 4, 8, 24}) {
    for (int32_t format : {FormatIlbm, FormatIlbmCatRaw}) {
      const std::string what = std::to_string(bits) + " bits, format " + std::to_string(format);
      Bytes files[2];
      for (int misalign = 0; misalign < 2; ++misalign) {
        SaveHost host;
        SetUpSave(&host, RandomImage(37, 9, bits, 11), TempPath("misaligned-save.iff"), format);
        std::remove(host.path.c_str());
        TkMisalignNewAllocations(misalign ? kPointerAlignment : 0);
        EXPECT_EQ(Save(&host), ResultSuccess) << what;
        TkMisalignNewAllocations(0);
        files[misalign] = ReadFile(host.path);
      }
      EXPECT_FALSE(files[0].empty()) << what;
      EXPECT_EQ(files[1], files[0]) << what;
    }
  }
  EXPECT_KERNEL_CLEAN();
}

}  // namespace
