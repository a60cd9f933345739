// The member walks of a CAT, the reader's (fltInfo) and the edit's (WalkCat), read their
// member headers a window at a time. A CAT of many small members spans several windows: a
// header may straddle a window's end, and damage may sit anywhere. Every damaged file must
// give what the walk as written gives, one header read at a time; the reference here is that
// walk over the bytes in memory. With the window's memory refused, the walk works from its
// spare bytes and gives the same.
#include <algorithm>

#include "Common/buffered_io.h"
#include "filter/cat_container.h"
#include "tests/support/cat_files.h"
#include "tests/support/test_host.h"

using namespace testhost;
using catfiles::CatOf;
using catfiles::DistinctPage;
using catfiles::DistinctWidth;
using iff::Be32;

namespace {

uint32_t Word(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void PutWord(Bytes* b, size_t at, uint32_t value) {
  const Bytes word = Be32(value);
  std::copy(word.begin(), word.end(), b->begin() + static_cast<long>(at));
}

// A CAT whose outer size is right for its length, as the reader demands before the walk.
void FixOuterSize(Bytes* file) { PutWord(file, 4, static_cast<uint32_t>(file->size() - 8)); }

// What the reader's walk gives, a header at a time: the result, the page count and the
// offset of the page it describes.
struct Expected {
  int32_t result = ResultSuccess;
  int32_t pages = 0;
  size_t pageAt = 0;
};

Expected ReferenceWalk(const Bytes& file, uint32_t page) {
  Expected e;
  if (page == 0) page = 1;
  const int64_t length = static_cast<int64_t>(file.size());
  const uint32_t outer = Word(file, 4);
  const int64_t catEnd = 8 + int64_t{outer} + (outer & 1u);
  int64_t at = 12, lastPage = -1;
  for (;;) {
    if (at >= length) break;  // the read gives nothing: the end
    if (length - at < 12) return {ResultReadFailed};
    const uint32_t id = Word(file, size_t(at)), size = Word(file, size_t(at) + 4);
    const uint64_t even = uint64_t{size} + (size & 1u);
    if (even > 0x7FFFFFFFu) return {ResultBadFile};
    if (id == Word(iff::Text("FORM"), 0) && Word(file, size_t(at) + 8) == Word(iff::Text("ILBM"), 0)) {
      lastPage = at;
      if (static_cast<uint32_t>(++e.pages) == page) e.pageAt = size_t(at);
    }
    const int64_t next = at + 8 + static_cast<int64_t>(even);
    if (next > 0x7FFFFFFF) return {ResultSeekFailed};
    if (next == catEnd) break;
    at = next;
  }
  if (e.pages == 0) return {ResultNoPages};
  if (page > static_cast<uint32_t>(e.pages)) e.pageAt = size_t(lastPage);
  // A page of nothing but its header has no BMHD before the end of the file.
  if (static_cast<int64_t>(e.pageAt) + 12 >= length) return {ResultReadFailed};
  return e;
}

// What the edit's walk gives, a header at a time: the result and the page count.
std::pair<int32_t, int32_t> EditReferenceWalk(const Bytes& file) {
  const int64_t length = static_cast<int64_t>(file.size());
  int32_t pages = 0;
  for (int64_t at = 12; at < length;) {
    if (length - at < 12) return {ResultBadFile, 0};
    const uint32_t size = Word(file, size_t(at) + 4);
    if (size < 4 || size >= 0x80000000u) return {ResultBadFile, 0};
    const int64_t next = at + 8 + size + (size & 1u);
    if (next > length && ((size & 1u) == 0 || next != length + 1)) return {ResultBadFile, 0};
    if (Word(file, size_t(at)) == Word(iff::Text("FORM"), 0) && Word(file, size_t(at) + 8) == Word(iff::Text("ILBM"), 0))
      ++pages;
    at = next;
  }
  return {ResultSuccess, pages};
}

// Pages of several sizes, an odd member with its pad byte and a foreign FORM among them,
// over three windows.
struct LongCat {
  Bytes file;
  std::vector<size_t> memberAt;  // every member's header
  std::vector<int> pageIndex;    // per member: the DistinctPage index, -1 for no page
};

LongCat MakeLongCat() {
  LongCat cat;
  std::vector<Bytes> members;
  size_t at = 12;
  for (int i = 0; at < 3 * ReadWindowCapacity; ++i) {
    Bytes m;
    int index = -1;
    if (i % 17 == 5) m = catfiles::OddMember();
    else if (i % 23 == 11) m = catfiles::OtherForm();
    else m = DistinctPage(index = i % 7, i % 3 == 0);
    cat.memberAt.push_back(at);
    cat.pageIndex.push_back(index);
    at += m.size() + (m.size() & 1);
    members.push_back(m);
  }
  cat.file = CatOf(members);
  return cat;
}

// The member whose header straddles the end of the first window read from offset 12.
size_t StraddlingMember(const LongCat& cat) {
  const size_t windowEnd = 12 + ReadWindowCapacity;
  for (size_t m = 0; m + 1 < cat.memberAt.size(); ++m) {
    if (cat.memberAt[m] < windowEnd && cat.memberAt[m] + 12 > windowEnd) return m;
  }
  // No header straddles by chance: the one nearest the end of the window then.
  for (size_t m = 0; m + 1 < cat.memberAt.size(); ++m) {
    if (cat.memberAt[m + 1] > windowEnd) return m;
  }
  return 0;
}

struct Damage {
  const char* name;
  void (*apply)(Bytes* file, size_t memberAt);
};

const Damage kDamages[] = {
    {"undamaged", [](Bytes*, size_t) {}},
    {"file cut inside the header", [](Bytes* f, size_t at) { f->resize(at + 7); }},
    {"file cut right behind the header", [](Bytes* f, size_t at) { f->resize(at + 12); }},
    {"size past the end of the file", [](Bytes* f, size_t at) { PutWord(f, at + 4, 0x00100000u); }},
    {"size of 2 GiB", [](Bytes* f, size_t at) { PutWord(f, at + 4, 0x80000000u); }},
    {"size past the kernel's positions", [](Bytes* f, size_t at) { PutWord(f, at + 4, 0x7FFFFFF0u); }},
    {"odd size: the pad byte is passed", [](Bytes* f, size_t at) { PutWord(f, at + 4, Word(*f, at + 4) - 1); }},
    {"garbage header", [](Bytes* f, size_t at) {
       PutWord(f, at, 0x5A7F0313u);
       PutWord(f, at + 4, 0x26u);
     }},
    {"size smaller than the type", [](Bytes* f, size_t at) { PutWord(f, at + 4, 2); }},
    {"not a FORM ILBM any more", [](Bytes* f, size_t at) { (*f)[at + 8] = 'X'; }},
};

class MemberWalk : public ModuleTest {};

TEST_F(MemberWalk, ReaderGivesWhatTheWalkAsWrittenGives) {
  const LongCat cat = MakeLongCat();
  const size_t straddling = StraddlingMember(cat);
  const std::string path = TempPath("long-cat.iff");
  // Damage where the first window ends, one member later, and deep in the third window.
  for (size_t member : {straddling, straddling + 1, cat.memberAt.size() - 3}) {
    for (const Damage& damage : kDamages) {
      SCOPED_TRACE(std::string(damage.name) + " at member " + std::to_string(member));
      Bytes file = cat.file;
      damage.apply(&file, cat.memberAt[member]);
      FixOuterSize(&file);
      WriteFile(path, file);
      for (uint32_t page : {1u, 40u, 0x7FFFFFFFu}) {
        const Expected e = ReferenceWalk(file, page);
        for (bool spare : {false, true}) {
          SCOPED_TRACE("page " + std::to_string(page) + (spare ? ", spare window" : ""));
          // fltInfo asks for its state first, then for the walk's window.
          if (spare) TkFailCall(TkCallAllocate, 2, 0);
          FileInfo info{};
          ASSERT_EQ(Describe(path, page, &info), e.result);
          TkResetFaults();
          EXPECT_KERNEL_CLEAN();
          if (e.result != ResultSuccess) continue;
          EXPECT_EQ(info.PageCount, e.pages);
          EXPECT_EQ(info.PageNumber, std::min<uint32_t>(page, static_cast<uint32_t>(e.pages)));
          const size_t m = std::find(cat.memberAt.begin(), cat.memberAt.end(), e.pageAt) - cat.memberAt.begin();
          ASSERT_LT(m, cat.memberAt.size());
          ASSERT_GE(cat.pageIndex[m], 0);
          EXPECT_EQ(info.Width, DistinctWidth(cat.pageIndex[m], m % 3 == 0));
        }
      }
    }
  }
}

// The edit's walk over the same long CAT: every page where the tests' own listing puts it,
// and damage past the first window refused as it is refused in the first.
TEST_F(MemberWalk, EditWalkOverManyWindows) {
  const LongCat cat = MakeLongCat();
  std::vector<size_t> pageAt;
  for (size_t m = 0; m < cat.memberAt.size(); ++m) {
    if (cat.pageIndex[m] >= 0) pageAt.push_back(cat.memberAt[m]);
  }
  const std::string path = TempPath("long-cat-edit.iff");
  auto walk = [&](const Bytes& file, int32_t page, CatWalk* out) {
    WriteFile(path, file);
    int32_t handle = KernelOpen(path.c_str(), KernelAccessUpdate, KernelPermissionWrite);
    EXPECT_GE(handle, 0);
    int32_t result = WalkCat(handle, page, out);
    KernelClose(handle);
    return result;
  };
  for (bool spare : {false, true}) {
    SCOPED_TRACE(spare ? "spare window" : "window");
    for (int32_t page : {1, 2, 39, 40, static_cast<int32_t>(pageAt.size()), -1}) {
      if (spare) TkFailCall(TkCallAllocate, 1, 0);
      CatWalk w;
      ASSERT_EQ(walk(cat.file, page, &w), ResultSuccess);
      TkResetFaults();
      EXPECT_EQ(w.pages, static_cast<int32_t>(pageAt.size()));
      const size_t p = page < 0 ? pageAt.size() : static_cast<size_t>(page);
      EXPECT_EQ(w.pageStart, static_cast<int32_t>(pageAt[p - 1]));
      EXPECT_EQ(w.pageFound, page > 0 ? 1 : 0);
    }
    for (size_t member : {StraddlingMember(cat), StraddlingMember(cat) + 1}) {
      for (const Damage& damage : kDamages) {
        SCOPED_TRACE(std::string(damage.name) + " at member " + std::to_string(member));
        Bytes file = cat.file;
        damage.apply(&file, cat.memberAt[member]);
        const std::pair<int32_t, int32_t> expected = EditReferenceWalk(file);
        if (spare) TkFailCall(TkCallAllocate, 1, 0);
        CatWalk w;
        EXPECT_EQ(walk(file, -1, &w), expected.first);
        TkResetFaults();
        if (expected.first == ResultSuccess) {
          EXPECT_EQ(w.pages, expected.second);
        }
      }
    }
  }
  EXPECT_KERNEL_CLEAN();
}


// A page of at least `bytes` bytes: page `index` with a filler chunk behind its BODY.
Bytes PageOfAtLeast(int index, size_t bytes) {
  const Bytes page = DistinctPage(index);
  Bytes chunks(page.begin() + 12, page.end());
  const size_t filler = bytes > page.size() + 8 ? bytes - page.size() - 8 : 0;
  const Bytes junk = iff::Chunk("JUNK", Bytes(filler, 0));
  chunks.insert(chunks.end(), junk.begin(), junk.end());
  return iff::Group("FORM", "ILBM", chunks);
}

// A plain chunk of exactly `bytes` bytes (even, 8 or more), header included.
Bytes FillerMember(size_t bytes) { return iff::Chunk("JUNK", Bytes(bytes - 8, 0)); }

// Where the windows of the walks end and where only a header is read: a member ending right
// at the first window's end or a few bytes to either side of it, the member before it long
// or short, one larger than a window, and the file ending there or inside the next header.
struct EdgeLayout {
  std::string name;
  Bytes file;
  std::vector<size_t> memberAt;
  std::vector<int> pageIndex;
  size_t edgeMember = 0;  // the member whose header lies at the edge
};

EdgeLayout MakeEdgeLayout(bool longBefore, bool overWindow, int shift, int keep) {
  EdgeLayout layout;
  layout.name = std::string(overWindow ? "member over a window" : longBefore ? "long member" : "short member") +
                " before the edge, shift " + std::to_string(shift) +
                (keep < 0 ? "" : ", file ends " + std::to_string(keep) + " bytes into the header");
  const size_t edge = 12 + ReadWindowCapacity + static_cast<size_t>(static_cast<ptrdiff_t>(shift));
  std::vector<std::pair<Bytes, int>> members;
  members.push_back({DistinctPage(0), 0});
  const Bytes before = overWindow   ? PageOfAtLeast(1, ReadWindowCapacity + 1000)
                       : longBefore ? PageOfAtLeast(1, ReadWindowLongStep + 100)
                                    : DistinctPage(1);
  if (!overWindow) {
    members.push_back({FillerMember(edge - 12 - members[0].first.size() - before.size()), -1});
  }
  members.push_back({before, 1});
  layout.edgeMember = members.size();
  for (int i = 2; i < 6; ++i) members.push_back({DistinctPage(i), i});
  members.push_back({catfiles::OddMember(), -1});
  members.push_back({DistinctPage(6), 6});
  std::vector<Bytes> bytes;
  size_t at = 12;
  for (const auto& m : members) {
    layout.memberAt.push_back(at);
    layout.pageIndex.push_back(m.second);
    at += m.first.size() + (m.first.size() & 1);
    bytes.push_back(m.first);
  }
  layout.file = CatOf(bytes);
  if (!overWindow) {
    EXPECT_EQ(layout.memberAt[layout.edgeMember], edge);
  }
  if (keep >= 0) layout.file.resize(layout.memberAt[layout.edgeMember] + static_cast<size_t>(keep));
  return layout;
}

// Both walks over one file against the walks as written: the reader's for several pages
// (through fltInfo), the edit's for its page count.
void ExpectWalksAsWritten(const Bytes& unsized, const EdgeLayout& layout, const std::string& path) {
  Bytes file = unsized;
  FixOuterSize(&file);
  WriteFile(path, file);
  for (uint32_t page : {1u, 2u, 3u, 6u, 0x7FFFFFFFu}) {
    SCOPED_TRACE("page " + std::to_string(page));
    const Expected e = ReferenceWalk(file, page);
    FileInfo info{};
    ASSERT_EQ(Describe(path, page, &info), e.result);
    EXPECT_KERNEL_CLEAN();
    if (e.result != ResultSuccess) continue;
    EXPECT_EQ(info.PageCount, e.pages);
    const size_t m = std::find(layout.memberAt.begin(), layout.memberAt.end(), e.pageAt) - layout.memberAt.begin();
    ASSERT_LT(m, layout.memberAt.size());
    ASSERT_GE(layout.pageIndex[m], 0);
    EXPECT_EQ(info.Width, DistinctWidth(layout.pageIndex[m]));
  }
  WriteFile(path, unsized);
  const std::pair<int32_t, int32_t> expected = EditReferenceWalk(unsized);
  int32_t handle = KernelOpen(path.c_str(), KernelAccessUpdate, KernelPermissionWrite);
  ASSERT_GE(handle, 0);
  CatWalk w;
  EXPECT_EQ(WalkCat(handle, -1, &w), expected.first);
  KernelClose(handle);
  if (expected.first == ResultSuccess) {
    EXPECT_EQ(w.pages, expected.second);
  }
  EXPECT_KERNEL_CLEAN();
}

TEST_F(MemberWalk, HeadersAtWindowEdgesAndAfterLongMembers) {
  const std::string path = TempPath("edge-cat.iff");
  for (bool overWindow : {false, true}) {
    for (bool longBefore : {false, true}) {
      if (overWindow && longBefore) continue;
      for (int shift : {-10, -4, 0, 2, 8}) {
        if (overWindow && shift != 0) continue;
        for (int keep : {-1, 0, 5, 11}) {
          const EdgeLayout layout = MakeEdgeLayout(longBefore, overWindow, shift, keep);
          SCOPED_TRACE(layout.name);
          ExpectWalksAsWritten(layout.file, layout, path);
          if (keep >= 0) continue;
          // Damage to the header at the edge, and to the one after it.
          for (size_t member : {layout.edgeMember, layout.edgeMember + 1}) {
            for (const Damage& damage : kDamages) {
              SCOPED_TRACE(std::string(damage.name) + " at member " + std::to_string(member));
              Bytes file = layout.file;
              damage.apply(&file, layout.memberAt[member]);
              ExpectWalksAsWritten(file, layout, path);
            }
          }
        }
      }
    }
  }
}

}  // namespace
