// Inputs kept for the fuzzers in tests/fixtures/fuzz, replayed: each is described and loaded
// page by page and must give result codes, never a crash or a leak. The ones made by hand
// for a fault they show also give their known results.
#include <filesystem>
#include <map>

#include "tests/support/host_load.h"

using namespace testhost;

namespace {

class FuzzFixtures : public ModuleTest {};

struct Known {
  int32_t described;
  int32_t loaded;
  size_t rows;
};

TEST_F(FuzzFixtures, Replay) {
  const std::map<std::string, Known> known = {
      {"cat-backwards-member.iff", {ResultBadFile, ResultBadFile, 0}},
      {"runs-past-row.iff", {ResultSuccess, ResultBadFile, 0}},
      {"ham-short-cmap.iff", {ResultSuccess, ResultSuccess, 2}},
      {"masked-incompressible.iff", {ResultSuccess, ResultSuccess, 1}},
      // Found by fuzz_read: a HAM page of no planes, 5425 × 60929 pixels from 494 bytes.
      {"ham-without-planes.iff", {ResultBadFile, ResultBadFile, 0}},
      // Seeds for the other body layouts.
      {"pbm-odd-width-packed.iff", {ResultSuccess, ResultSuccess, 23}},
      {"acbm-five-planes.iff", {ResultSuccess, ResultSuccess, 9}},
      {"vdat-long-runs.iff", {ResultSuccess, ResultSuccess, 150}},
      {"ehb-32-colours.iff", {ResultSuccess, ResultSuccess, 2}},
      // Small multi-page seeds: pages of several kinds, odd members with and without pads.
      {"cat-three-small-pages.iff", {ResultSuccess, ResultSuccess, 2}},
      {"cat-odd-members-padded.iff", {ResultSuccess, ResultSuccess, 2}},
      {"cat-last-pad-missing.iff", {ResultSuccess, ResultSuccess, 2}},
      {"cat-ham-pages.iff", {ResultSuccess, ResultSuccess, 3}},
      {"cat-no-pages.iff", {ResultNoPages, ResultBadFile, 0}},
      // Found by fuzz_read: an unpacked page of width 0, whose body rows have no buffer.
      {"unpacked-zero-width.iff", {ResultSuccess, ResultSuccess, 3}},
      // Found by fuzz_read: the same for a FORM PBM page of 8 planes, packed.
      {"pbm-zero-width.iff", {ResultSuccess, ResultSuccess, 1303}},
      // Seeds for the true-colour pages: runs inline, by count byte and count word; DCOL fields.
      {"rgb8-runs.iff", {ResultSuccess, ResultSuccess, 4}},
      {"rgbn-runs.iff", {ResultSuccess, ResultSuccess, 3}},
      {"dcol-565.iff", {ResultSuccess, ResultSuccess, 2}},
      // DEEP pages: unpacked RGB, ByteRun1 RGBA runs, TVDC nibbles of ARGB.
      {"deep-rgb-unpacked.iff", {ResultSuccess, ResultSuccess, 3}},
      {"deep-rgba-runs.iff", {ResultSuccess, ResultSuccess, 4}},
      {"deep-argb-tvdc.iff", {ResultSuccess, ResultSuccess, 3}},
      // Found by fuzz_read: a TVDC page of width 0 (its DLOC's), whose rows have no buffer.
      {"deep-zero-width-tvdc.iff", {ResultSuccess, ResultSuccess, 768}},
      // Animations: frames of operation 5; of operations 0, 5, 7 and 8 with words and longs
      // and a frame's own CMAP; HAM6 frames of interleave 1.
      {"anim-byte-delta.iff", {ResultSuccess, ResultSuccess, 8}},
      {"anim-mixed-operations.iff", {ResultSuccess, ResultSuccess, 6}},
      {"anim-ham-interleave-1.iff", {ResultSuccess, ResultSuccess, 5}},
      // Frames of operations 3, J, d, e and l (down the columns and along the rows), a CMAP
      // on the way.
      {"anim-offset-deltas.iff", {ResultSuccess, ResultSuccess, 9}},
      // Seeds for line palettes: PCHG small changes Huffman-coded, big changes on HAM8, SHAM
      // on an interlaced HAM6 page, CTBL on 5 planes.
      {"pchg-small-huffman.iff", {ResultSuccess, ResultSuccess, 6}},
      {"pchg-big-ham8.iff", {ResultSuccess, ResultSuccess, 4}},
      {"sham-ham6-lace.iff", {ResultSuccess, ResultSuccess, 5}},
      {"ctbl-5-planes.iff", {ResultSuccess, ResultSuccess, 4}},
  };
  std::error_code error;
  std::filesystem::directory_iterator files(ILBM_FIXTURE_DIR "/fuzz", error);
  if (error) GTEST_SKIP() << "no fixtures";
  size_t replayed = 0;
  for (const auto& entry : files) {
    std::string path = entry.path().string();
    std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    FileInfo info{};
    int32_t described = Describe(path, 1, &info);
    int32_t pages = described == ResultSuccess ? info.PageCount : 1;
    for (int32_t page = 1; page <= pages && page <= 8; ++page) {
      LoadSettings settings;
      settings.page = static_cast<uint32_t>(page);
      LoadedPage loaded = LoadPage(path, settings);
      EXPECT_TRUE(loaded.result == ResultSuccess || loaded.result < 0) << loaded.result;
      if (loaded.result == ResultSuccess) {
        EXPECT_EQ(loaded.rows.size(), loaded.height);
      }
      EXPECT_KERNEL_CLEAN();
      auto it = known.find(name);
      if (page == 1 && it != known.end()) {
        EXPECT_EQ(described, it->second.described);
        EXPECT_EQ(loaded.result, it->second.loaded);
        EXPECT_EQ(loaded.rows.size(), it->second.rows);
      }
    }
    ++replayed;
  }
  EXPECT_GE(replayed, known.size());
}

}  // namespace
