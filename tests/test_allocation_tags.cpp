// What the module asks of the kernel's allocator: tags naming the source file without any
// folder, and no allocation of 0 bytes (another kernel may give null for those).
#include <string>
#include <vector>

#include "tests/support/host_load.h"
#include "tests/support/host_save.h"
#include "tests/support/iff_builder.h"

using namespace testhost;

namespace {

class AllocationTags : public ModuleTest {};

std::vector<std::string> seenTags;

void NoteLiveTags() {
  char text[4096];
  TkDescribeLiveAllocations(text, sizeof text);
  std::string all = text;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(at, end - at);
    seenTags.push_back(line.substr(0, line.find(':')));
    at = end + 1;
  }
}

int32_t TK_STDCALL NoteRow(HostValue, BitmapDescriptor*, uint8_t*, int32_t, int32_t, int32_t, HostValue) {
  NoteLiveTags();
  return ResultSuccess;
}

TEST_F(AllocationTags, BaseNamesOfTheCallingFiles) {
  iff::PageShape layout;
  layout.width = 20;
  layout.planes = 6;
  layout.ham = true;
  std::string path = Save("tags.iff", iff::Page(layout));
  seenTags.clear();
  BitmapDescriptor bitmap{};
  LoadOptions options{};
  options.PageNumber = 1;
  LoadRequest request{};
  request.FileName = path.c_str();
  request.Bitmap = &bitmap;
  request.Callback = NoteRow;
  request.Options = &options;
  ASSERT_EQ(fltLoad(&request), ResultSuccess);
  ASSERT_FALSE(seenTags.empty());
  bool headerState = false;
  for (const std::string& tag : seenTags) {
    EXPECT_EQ(tag.find_first_of("/\\"), std::string::npos) << tag;
    EXPECT_NE(tag.find(".cpp"), std::string::npos) << tag;
    if (tag == "flt_load.cpp") headerState = true;  // the header state and the row buffers
  }
  EXPECT_TRUE(headerState);
}

// Width 0, no planes, a CMAP of fewer than 3 bytes: loads that ask for no bytes at all, and
// a palette attached as null with 0 entries.
TEST_F(AllocationTags, NothingIsAllocatedForNothing) {
  auto page = [](uint16_t width, uint8_t planes, const iff::Bytes& cmap) {
    iff::Bytes body(static_cast<size_t>(((width + 15) / 16) * 2 * planes * 2), 0);
    return iff::Group("FORM", "ILBM", iff::Cat({iff::Bmhd(width, 2, planes), cmap, iff::Chunk("BODY", body)}));
  };
  struct {
    const char* name;
    iff::Bytes file;
    int32_t paletteCount;
  } const cases[] = {
      {"width 0", page(0, 2, iff::Cmap(4)), 4},
      {"no planes", page(8, 0, iff::Cmap(1)), 1},
      {"CMAP of 2 bytes", page(8, 1, iff::Chunk("CMAP", {1, 2})), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Save("empty.iff", c.file);
    TkResetFaults();
    LoadedPage loaded = LoadPage(path);
    EXPECT_EQ(loaded.result, ResultSuccess);
    EXPECT_EQ(loaded.bitmap.AttachedPaletteCount, c.paletteCount);
    EXPECT_EQ(TkEmptyAllocationCount(), 0);
  }
}

}  // namespace
