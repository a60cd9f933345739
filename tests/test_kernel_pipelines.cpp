// Whole loads and saves run with the plain kernels and with each instruction set's in turn
// (LoadWithKernels, SaveWithKernels): every variant must give the very rows and the very
// file bytes of the plain kernels, over every depth a save takes, awkward widths, packed and
// unpacked bodies, HAM6 and HAM8, and the real files of the corpus.
#include <random>

#include "Common/ilbm_records.h"
#include "Common/kernels/kernel_table.h"
#include "tests/support/host_load.h"
#include "tests/support/host_save.h"

using namespace testhost;

namespace {

// Relies on the InstructionSet constants rising with capability, so one comparison with the
// detected level keeps each set the processor can run. Plain is left out because it is the
// baseline the others are compared with. Where only plain is available the list is empty, and the
// loops over it compare nothing.
std::vector<int32_t> WiderInstructionSets() {
  std::vector<int32_t> sets;
  int32_t best = DetectInstructionSet();
  for (int32_t set : {InstructionSetSse2, InstructionSetSsse3, InstructionSetAvx2, InstructionSetAvx512}) {
    if (best >= set) sets.push_back(set);
  }
  return sets;
}

LoadedPage LoadWith(const std::string& path, int32_t set) {
  LoadSettings settings;
  settings.widestKernels = set;
  return LoadPage(path, settings);
}

// Takes the plain load as the reference and asks the others for the same result code and rows. An
// ASSERT here returns from this helper only, so the calling test goes on to its next file.
void ExpectSameLoads(const std::string& path) {
  LoadedPage plain = LoadWith(path, InstructionSetPlain);
  for (int32_t set : WiderInstructionSets()) {
    LoadedPage other = LoadWith(path, set);
    ASSERT_EQ(other.result, plain.result) << "instruction set " << set;
    ASSERT_EQ(other.rows, plain.rows) << "instruction set " << set;
  }
  EXPECT_KERNEL_CLEAN();
}

class KernelPipelines : public ModuleTest {};

TEST_F(KernelPipelines, SavesAndLoadsGiveThePlainBytes) {
  // Each image takes its own seed, so a failing combination gets the same pixels on the next run.
  uint32_t seed = 1;
  for (int32_t bits : {1, 2, 3, 4, 5, 6, 7, 8, 24}) {
    for (uint32_t width : {1u, 17u, 100u, 333u, 1024u}) {
      for (int32_t format : {FormatIlbm, FormatIlbmRaw}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, width " << width << ", format " << format);
        SaveImage image = RandomImage(width, 21, bits, seed++);
        // Flat stretches too, so the packers make runs as well as literals.
        for (size_t y = 0; y < image.rows.size(); y += 2) {
          Bytes& row = image.rows[y];
          // Fills the middle third of every second row with the row's number: in a row of 100
          // bytes, bytes 33 to 65. The ends stay random, so runs and literals meet within one row.
          for (size_t i = row.size() / 3; i < 2 * row.size() / 3; ++i) row[i] = static_cast<uint8_t>(y);
        }
        std::string plainPath = TempPath("plain.iff");
        SaveHost plain;
        SetUpSave(&plain, image, plainPath, format);
        plain.widestKernels = InstructionSetPlain;
        ASSERT_EQ(Save(&plain), ResultSuccess);
        const Bytes expected = ReadFile(plainPath);
        for (int32_t set : WiderInstructionSets()) {
          // The variant has its own file name because plain.iff is loaded again after this loop.
          std::string path = TempPath("variant.iff");
          SaveHost host;
          SetUpSave(&host, image, path, format);
          host.widestKernels = set;
          ASSERT_EQ(Save(&host), ResultSuccess);
          ASSERT_EQ(ReadFile(path), expected) << "instruction set " << set;
        }
        // Loading the plain file is enough, as the loop above has just shown the variants' files
        // to be identical.
        ExpectSameLoads(plainPath);
        EXPECT_KERNEL_CLEAN();
      }
    }
  }
}

// HAM pages of random values, whose pixels chain from one to the next all along each row.
TEST_F(KernelPipelines, HamLoadsGiveThePlainRows) {
  // One generator feeds all the cases in turn, so adding or reordering cases changes the data of
  // those after them.
  std::mt19937 random(3);
  for (uint8_t planes : {6, 8}) {
    for (uint16_t width : {1, 15, 320, 1001}) {
      for (uint8_t compression : {0, 1}) {
        SCOPED_TRACE(testing::Message() << int{planes} << " planes, width " << width << ", compression "
                                        << int{compression});
        const uint16_t height = 9;
        int32_t planeRowBytes = PlaneRowBytesFor(width);
        Bytes body;
        // Room for the packer's worst case, twice the row plus 5 bytes; the buffer is reused for
        // each plane row.
        Bytes packed(2 * static_cast<size_t>(planeRowBytes) + 5);
        // An ILBM body holds the planes of a row one after the other, so 9 rows of 6 planes make
        // 54 plane rows, each packed on its own.
        for (int32_t r = 0; r < height * planes; ++r) {
          Bytes planeRow(static_cast<size_t>(planeRowBytes));
          // About a third of the bytes are zero, which gives the packer some runs among the
          // literals.
          for (uint8_t& b : planeRow) b = static_cast<uint8_t>(random() % 3 == 0 ? 0 : random());
          if (compression == 0) {
            body.insert(body.end(), planeRow.begin(), planeRow.end());
          } else {
            int32_t count = PackByteRun1(planeRow.data(), planeRowBytes, packed.data());
            // Only the first count bytes belong to this row; what lies behind them may be left
            // from an earlier one.
            body.insert(body.end(), packed.begin(), packed.begin() + count);
          }
        }
        // IFF chunks are padded to an even length, and packed rows can add up to an odd one.
        if (body.size() % 2) body.push_back(0);
        // Two of the planes say how a pixel is made and the rest index the palette: 4 bits give 16
        // entries for HAM6, 6 bits give 64 for HAM8.
        Bytes file = iff::Group("FORM", "ILBM",
                                iff::Cat({iff::Bmhd(width, height, planes, 0, compression),
                                          iff::Cmap(planes == 6 ? 16 : 64), iff::Camg(0x800),
                                          iff::Chunk("BODY", body)}));
        std::string path = TempPath("ham.iff");
        WriteFile(path, file);
        ExpectSameLoads(path);
      }
    }
  }
}

TEST_F(KernelPipelines, CorpusLoadsGiveThePlainRows) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus";
  for (const char* name :
       {"serenity/serenity.lbm", "serenity/small-24bit.iff", "serenity/test-stencil.iff",
        "serenity/gradient-uncompressed.iff", "serenity/serenity-24bit.iff", "serenity/gradient.iff",
        "serenity/brush-transparent-color.iff", "serenity/ham6.iff", "zigimg/sample-ilbm-8bit-compressed.iff",
        "zigimg/sample-ilbm-8bit-uncompressed.iff", "zigimg/sample-ilbm-4bit-compressed-atari.iff",
        "zigimg/sample-ham.iff", "zigimg/sample-ham8.iff", "zigimg/sample-24bit.iff", "zigimg/sample-pbm.iff", "zigimg/sample-ehb.iff", "zigimg/sample-8bit.acbm"}) {
    // The helper's messages give only the instruction set, so the trace adds which file failed.
    SCOPED_TRACE(name);
    ExpectSameLoads(CorpusPath(name));
  }
}

}  // namespace
