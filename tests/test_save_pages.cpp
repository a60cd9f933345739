// Saving pages into multi-page files through fltSave, every way the options allow, each
// outcome checked by loading every page of the file afterwards.
#include "tests/support/host_load.h"
#include "tests/support/host_save.h"

using namespace testhost;

namespace {

class SavePagesTest : public ModuleTest {};

// Pages A, B, C and the new page N, each of its own size and depth.
SaveImage Letter(char letter) {
  // Sizes and depths differ so that no two letters can load to the same picture; any letter other
  // than A, B or C gives N.
  switch (letter) {
    case 'A': return RandomImage(19, 4, 3, 1);
    case 'B': return RandomImage(40, 3, 8, 2);
    case 'C': return RandomImage(7, 6, 24, 3);
    default: return RandomImage(33, 5, 5, 4);
  }
}

// Runs one complete save and returns its result. `options` goes into the save options and `flags`
// into the request, two separate sets of bits. The end call is expected exactly once even when the
// save is refused.
int32_t SaveLetter(const std::string& path, char letter, int32_t format, uint32_t options, int32_t page,
                   uint32_t flags = 0) {
  SaveHost host;
  SetUpSave(&host, Letter(letter), path, format);
  host.options.Flags = options;
  host.options.PageNumber = page;
  host.request.Flags = flags;
  int32_t result = Save(&host);
  EXPECT_EQ(host.endCalls, 1);
  return result;
}

// What each page looks like on its own.
Bytes Look(char letter) {
  // The expected look goes through a save and load of its own, so comparing against it tests where
  // pages land, not whether their pixels are right. The separate file name keeps the file under
  // test untouched.
  std::string path = TempPath(std::string("alone-") + letter + ".iff");
  EXPECT_EQ(SaveLetter(path, letter, FormatIlbm, 0, 1), ResultSuccess);
  return PageRgb(LoadPage(path));
}

// The letters of the pages of a file, found by their looks; '?' for a page that is none.
std::string Pages(const std::string& path) {
  FileInfo info{};
  // The text returned here equals no expected letter string, so an unreadable file fails the
  // comparison.
  if (Describe(path, 1, &info) != ResultSuccess) return "unreadable";
  std::string letters;
  for (int32_t page = 1; page <= info.PageCount; ++page) {
    LoadSettings settings;
    settings.page = static_cast<uint32_t>(page);
    LoadedPage loaded = LoadPage(path, settings);
    char found = '?';
    for (char letter : std::string("ABCN")) {
      // A page that fails to load stays '?', which no case expects.
      if (loaded.result == ResultSuccess && PageRgb(loaded) == Look(letter)) found = letter;
    }
    letters.push_back(found);
  }
  return letters;
}

TEST_F(SavePagesTest, EveryWayOfPlacingAPage) {
  // Without options, page 1 starts the file afresh and higher pages append. Page 0 counts as 1 for
  // insert and replace. Past the end, insert appends but replace takes the last page: page 7 of
  // ABC gives ABN. Replace wins over insert, and SaveFlagKeepLast makes either one append.
  struct Case {
    const char* name;
    const char* before;  // pages saved first; "" no file, "-" a CAT without pages, "s" a single FORM
    uint32_t options;
    int32_t page;
    uint32_t flags;
    int32_t result;
    const char* after;
  } cases[] = {
      {"missing_file", "", SaveOptionInsert, 3, 0, 1, "N"},
      {"page_1_afresh", "ABC", 0, 1, 0, 1, "N"},
      {"append_page_2", "ABC", 0, 2, 0, 1, "ABCN"},
      {"append_page_9", "ABC", 0, 9, 0, 1, "ABCN"},
      {"insert_0", "ABC", SaveOptionInsert, 0, 0, 1, "NABC"},
      {"insert_1", "ABC", SaveOptionInsert, 1, 0, 1, "NABC"},
      {"insert_2", "ABC", SaveOptionInsert, 2, 0, 1, "ANBC"},
      {"insert_3", "ABC", SaveOptionInsert, 3, 0, 1, "ABNC"},
      {"insert_9", "ABC", SaveOptionInsert, 9, 0, 1, "ABCN"},
      {"insert_negative", "ABC", SaveOptionInsert, -1, 0, 1, "ABCN"},
      {"replace_0", "ABC", SaveOptionReplace, 0, 0, 1, "NBC"},
      {"replace_2", "ABC", SaveOptionReplace, 2, 0, 1, "ANC"},
      {"replace_3", "ABC", SaveOptionReplace, 3, 0, 1, "ABN"},
      {"replace_4", "ABC", SaveOptionReplace, 4, 0, 1, "ABN"},
      {"replace_7", "ABC", SaveOptionReplace, 7, 0, 1, "ABN"},
      {"both_flags_replace", "ABC", SaveOptionReplace | SaveOptionInsert, 2, 0, 1, "ANC"},
      {"keep_last_insert", "ABC", SaveOptionInsert, 1, SaveFlagKeepLast, 1, "ABCN"},
      {"keep_last_replace", "ABC", SaveOptionReplace, 2, SaveFlagKeepLast, 1, "ABCN"},
      {"replace_into_empty_cat", "-", SaveOptionReplace, 1, 0, 1, "N"},
      {"insert_into_single_form", "s", SaveOptionInsert, 1, 0, ResultBadFile, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t format : {FormatIlbmCat, FormatIlbmCatRaw}) {
      std::string path = TempPath(std::string(c.name) + ".iff");
      std::string before = c.before;
      if (before == "-") {
        WriteFile(path, iff::Group("CAT ", "ILBM", {}));
      } else if (before == "s") {
        // Always a single FORM, whatever `format` is, so the multi-page save that follows meets a
        // file that is no CAT.
        ASSERT_EQ(SaveLetter(path, 'A', FormatIlbm, 0, 1), ResultSuccess);
      } else {
        for (size_t i = 0; i < before.size(); ++i) {
          // Page 1 discards what the previous format left at this path; 99 lies past the end, so
          // each later letter is appended.
          ASSERT_EQ(SaveLetter(path, before[i], format, 0, i == 0 ? 1 : 99), ResultSuccess);
        }
      }
      Bytes old = ReadFile(path);
      EXPECT_EQ(SaveLetter(path, 'N', format, c.options, c.page, c.flags), c.result);
      EXPECT_EQ(Pages(path), c.after);
      Bytes file = ReadFile(path);
      if (c.result != ResultSuccess) {
        EXPECT_TRUE(file == old) << "a refused save changed the file";
      } else {
        // Must stop the test here, since the size bytes 4 to 7 are read below.
        ASSERT_GE(file.size(), 12u);
        EXPECT_EQ(file.size() % 2, 0u);
        // The group size is big-endian and leaves out the 8 bytes of ID and size: a 12-byte file
        // stores 4.
        uint32_t size = uint32_t{file[4]} << 24 | uint32_t{file[5]} << 16 | uint32_t{file[6]} << 8 | file[7];
        EXPECT_EQ(size, file.size() - 8);
      }
    }
  }
}

TEST_F(SavePagesTest, ASingleFileSaveReplacesAMultiPageFile) {
  std::string path = TempPath("single.iff");
  // A at page 1 creates the file, B at page 2 appends to it.
  for (char letter : std::string("AB")) ASSERT_EQ(SaveLetter(path, letter, FormatIlbmCat, 0, letter == 'A' ? 1 : 2), ResultSuccess);
  ASSERT_EQ(SaveLetter(path, 'N', FormatIlbmRaw, 0, 1), ResultSuccess);
  EXPECT_EQ(Pages(path), "N");
  // A single page starts with FORM, a multi-page file with CAT.
  EXPECT_EQ(ReadFile(path)[0], 'F');
}

}  // namespace
