// True-colour pages beyond 24 planes: FORM RGB8 and FORM RGBN (runs over the whole page) and
// FORM ILBM with a DCOL chunk (bit fields of red, green and blue). Each loads as a 24-plane
// page does, to the colours the tests' own writer put in, and as netpbm and FFmpeg decode it
// where they can be run; damaged bodies give result codes and leave nothing behind.
#include <cstdlib>
#include <fstream>

#include "tests/support/colour_forms.h"
#include "tests/support/host_load.h"

using namespace testhost;
using colourforms::Picture;

namespace {

class ColourFormsTest : public ModuleTest {};

// A peer's decoding: width, height, the largest value and the values, red, green, blue.
struct PeerImage {
  bool ok = false;
  uint32_t width = 0, height = 0, maxval = 0;
  Bytes values;
};

#if !defined(_WIN32)
PeerImage Netpbm(const std::string& path) {
  PeerImage image;
  std::string ppm = path + ".ppm";
  if (std::system(("ilbmtoppm '" + path + "' > '" + ppm + "' 2>/dev/null").c_str()) != 0) return image;
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  in >> magic >> image.width >> image.height >> image.maxval;
  if (!in || magic != "P6" || image.maxval > 255) return image;
  in.get();
  image.values.resize(size_t{image.width} * image.height * 3);
  in.read(reinterpret_cast<char*>(image.values.data()), static_cast<std::streamsize>(image.values.size()));
  image.ok = static_cast<bool>(in);
  return image;
}
#else
PeerImage Netpbm(const std::string&) { return {}; }
#endif

// Each 8-bit value as `bits` bits, for comparing with a peer that keeps the file's bits.
Bytes TopBits(const Bytes& rgb, int bits) {
  Bytes top(rgb);
  for (uint8_t& v : top) v = static_cast<uint8_t>(v >> (8 - bits));
  return top;
}

// Loads `bytes`, expects a 24-bit page of `expected` (RGB) and the compression name, and
// returns the RGB pixels loaded.
Bytes ExpectTrueColour(const std::string& path, const Bytes& expected, uint32_t width, uint32_t height,
                       const std::u16string& name) {
  FileInfo info{};
  EXPECT_EQ(Describe(path, 3, &info), ResultSuccess);
  EXPECT_EQ(info.FormatCode, FormatIlbm);
  EXPECT_EQ(info.Width, width);
  EXPECT_EQ(info.Height, height);
  EXPECT_EQ(info.BitsPerPixel, 24);
  EXPECT_EQ(info.ColorOrder, ColorOrderBgr);
  EXPECT_EQ(info.PageNumber, 1u);
  EXPECT_EQ(info.PageCount, 1);
  EXPECT_EQ(info.ImageSize, ((width * 24 + 31) / 8 & ~3u) * height);
  EXPECT_EQ(std::u16string(info.CompressionName), name);
  LoadedPage page = LoadPage(path);
  EXPECT_EQ(page.result, ResultSuccess);
  EXPECT_EQ(page.bitmap.ColorOrder, ColorOrderBgr);
  EXPECT_EQ(page.bitmap.AttachedPaletteCount, -1);  // never attached
  EXPECT_EQ(page.rows.size(), height);
  EXPECT_KERNEL_CLEAN();
  Bytes rgb = PageRgb(page);
  EXPECT_EQ(FirstDifference(expected, rgb, width), "");
  return rgb;
}

const uint16_t kWidths[] = {1, 7, 16, 17, 321};

// A damaged or refused file, and the codes fltInfo and fltLoad give for it.
struct DamageCase {
  const char* name;
  Bytes file;
  int32_t info, load;
};

void ExpectCodes(const std::vector<DamageCase>& cases, const std::string& fileName) {
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Save(fileName, c.file);
    FileInfo info{};
    EXPECT_EQ(Describe(path, 1, &info), c.info);
    EXPECT_EQ(LoadPage(path).result, c.load);
    EXPECT_KERNEL_CLEAN();
  }
}

TEST_F(ColourFormsTest, Rgb8AndRgbnRunsOverThePage) {
  bool netpbm = HaveProgram("ilbmtoppm"), ffmpeg = HaveFfmpeg();
  for (uint16_t width : kWidths) {
    for (bool runs : {true, false}) {
      for (bool rgbn : {false, true}) {
        Picture picture{width, 5, runs};
        std::string name = std::string(rgbn ? "rgbn" : "rgb8") + " " + std::to_string(width) + (runs ? " runs" : " noisy");
        SCOPED_TRACE(name);
        std::string path = Save(rgbn ? "page.rgbn" : "page.rgb8",
                                rgbn ? colourforms::RgbnPage(picture) : colourforms::Rgb8Page(picture));
        Bytes expected = rgbn ? colourforms::RgbnExpected(picture) : colourforms::Rgb8Expected(picture);
        Bytes rgb = ExpectTrueColour(path, expected, width, 5, rgbn ? u"RGBN Run Length" : u"RGB8 Run Length");
        if (netpbm) {
          // ilbmtoppm keeps RGBN's 4 bits (maxval 15) and RGB8's 8.
          PeerImage peer = Netpbm(path);
          ASSERT_TRUE(peer.ok);
          EXPECT_EQ(peer.maxval, rgbn ? 15u : 255u);
          EXPECT_EQ(FirstDifference(peer.values, TopBits(rgb, rgbn ? 4 : 8), width), "") << "netpbm";
        }
        if (ffmpeg) {
          // FFmpeg gives an RGBN channel c as 16 × c, we as 17 × c: the top 4 bits agree.
          Bytes peer = FfmpegFrames(path);
          EXPECT_EQ(FirstDifference(rgbn ? TopBits(peer, 4) : peer, TopBits(rgb, rgbn ? 4 : 8), width), "") << "FFmpeg";
        }
      }
    }
  }
}

// RGB of the writer's red, green, blue and alpha.
Bytes RgbOf(const Bytes& rgba) {
  Bytes rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + static_cast<long>(i), rgba.begin() + static_cast<long>(i) + 3);
  return rgb;
}

TEST_F(ColourFormsTest, DeepPixelsUnpackedRunLengthAndTvdc) {
  bool ffmpeg = HaveFfmpeg();
  struct Layout {
    const char* elements;
    uint16_t alphaType;
    bool ffmpegReads[3];  // none, run length, TVDC: FFmpeg knows 3-byte pixels unpacked only
  } layouts[] = {{"RGB", 4, {true, false, false}}, {"RGBA", 4, {true, true, true}}};
  const struct {
    uint16_t compression;
    const char16_t* name;
  } compressions[] = {{0, u"DEEP"}, {1, u"DEEP Run Length"}, {5, u"DEEP TVDC"}};
  for (const Layout& layout : layouts) {
    for (int c = 0; c < 3; ++c) {
      for (uint16_t width : kWidths) {
        for (bool runs : {true, false}) {
          Picture picture{width, 4, runs};
          std::string name = std::string(layout.elements) + " compression " + std::to_string(compressions[c].compression) +
                             " width " + std::to_string(width) + (runs ? " runs" : " noisy");
          SCOPED_TRACE(name);
          colourforms::DeepFile page = colourforms::DeepPage(picture, layout.elements, compressions[c].compression, layout.alphaType);
          std::string path = Save("page.deep", page.file);
          Bytes rgb = ExpectTrueColour(path, RgbOf(page.rgba), width, 4, compressions[c].name);
          if (ffmpeg && layout.ffmpegReads[c]) {
            EXPECT_EQ(FirstDifference(FfmpegFrames(path), rgb, width), "") << "FFmpeg";
          }
        }
      }
    }
  }
}

// The element orders FFmpeg knows, an element of another type passed over, and the page's
// size from the DLOC where it differs from the DGBL's display.
TEST_F(ColourFormsTest, DeepElementOrders) {
  bool ffmpeg = HaveFfmpeg();
  const struct {
    const char* elements;
    uint16_t alphaType;
    bool ffmpegReads;
  } layouts[] = {{"BGRA", 4, true}, {"ARGB", 17, true}, {"ABGR", 17, true}, {"RxGBA", 4, false}, {"GBR", 4, false}};
  for (const auto& layout : layouts) {
    for (uint16_t compression : {0, 1, 5}) {
      SCOPED_TRACE(std::string(layout.elements) + " compression " + std::to_string(compression));
      Picture picture{17, 3, false};
      colourforms::DeepFile page = colourforms::DeepPage(picture, layout.elements, compression, layout.alphaType);
      std::string path = Save("order.deep", page.file);
      LoadedPage loaded = LoadPage(path);
      ASSERT_EQ(loaded.result, ResultSuccess);
      EXPECT_KERNEL_CLEAN();
      Bytes rgb = PageRgb(loaded);
      EXPECT_EQ(FirstDifference(RgbOf(page.rgba), rgb, 17), "");
      if (ffmpeg && layout.ffmpegReads) {
        EXPECT_EQ(FirstDifference(FfmpegFrames(path), rgb, 17), "") << "FFmpeg";
      }
    }
  }
  // A body of 5 x 2 inside a display of 9 x 7: the body's size is the page's.
  Picture body{5, 2, false};
  Bytes chunks = iff::Cat({iff::Chunk("DGBL", iff::Cat({iff::Be16(9), iff::Be16(7), iff::Be16(0), Bytes{1, 1}})),
                           iff::Chunk("DPEL", iff::Cat({iff::Be32(3), iff::Be16(1), iff::Be16(8), iff::Be16(2), iff::Be16(8),
                                                        iff::Be16(3), iff::Be16(8)})),
                           iff::Chunk("DLOC", iff::Cat({iff::Be16(5), iff::Be16(2), iff::Be16(2), iff::Be16(3)}))});
  Bytes rgba;
  Bytes data = colourforms::DeepBody(body, "RGB", 0, &rgba);
  std::string path = Save("dloc.deep", iff::Group("FORM", "DEEP", iff::Cat({chunks, iff::Chunk("DBOD", data)})));
  Bytes rgb = ExpectTrueColour(path, RgbOf(rgba), 5, 2, u"DEEP");
  if (ffmpeg) {
    EXPECT_EQ(FirstDifference(FfmpegFrames(path), rgb, 5), "") << "FFmpeg";
  }
}

TEST_F(ColourFormsTest, DamagedAndRefusedDeepPages) {
  Picture picture{17, 4, true};
  auto page = [&](const std::string& elements, uint16_t compression, const Bytes& body) {
    return iff::Group("FORM", "DEEP", iff::Cat({colourforms::DeepHeaderChunks(picture, elements, compression),
                                                iff::Chunk("DBOD", body)}));
  };
  auto withChunks = [&](const Bytes& chunks, const Bytes& body) {
    return iff::Group("FORM", "DEEP", iff::Cat({chunks, iff::Chunk("DBOD", body)}));
  };
  auto dpel = [](std::initializer_list<uint16_t> typeDepth) {
    Bytes data = iff::Be32(static_cast<uint32_t>(typeDepth.size() / 2));
    for (uint16_t v : typeDepth) data = iff::Cat({data, iff::Be16(v)});
    return iff::Chunk("DPEL", data);
  };
  Bytes dgbl = iff::Chunk("DGBL", iff::Cat({iff::Be16(17), iff::Be16(4), iff::Be16(0), Bytes{1, 1}}));
  Bytes plain = colourforms::DeepBody(picture, "RGBA", 0), packed = colourforms::DeepBody(picture, "RGBA", 1),
        tvdc = colourforms::DeepBody(picture, "RGBA", 5);
  Bytes rgbaDpel = dpel({1, 8, 2, 8, 3, 8, 4, 8});
  ExpectCodes({
      {"unpacked body cut short", page("RGBA", 0, Bytes(plain.begin(), plain.end() - 1)), ResultSuccess, ResultBadFile},
      {"run length body cut short", page("RGBA", 1, Bytes(packed.begin(), packed.end() - 2)), ResultSuccess, ResultBadFile},
      {"run length repeat without its pixel", page("RGBA", 1, Bytes{0xF0, 1, 2}), ResultSuccess, ResultBadFile},
      {"tvdc body cut short", page("RGBA", 5, Bytes(tvdc.begin(), tvdc.end() - 3)), ResultSuccess, ResultBadFile},
      {"empty body", page("RGB", 0, {}), ResultSuccess, ResultBadFile},
      {"runs of -128 only", page("RGB", 1, Bytes(64, 0x80)), ResultSuccess, ResultBadFile},
      // The DBOD's size says far more than the file holds: the pixels stop where the file does.
      {"dbod size beyond the file",
       iff::Group("FORM", "DEEP", iff::Cat({colourforms::DeepHeaderChunks(picture, "RGBA", 1),
                                            iff::ChunkSized("DBOD", 100000, Bytes{0x7F, 1, 2, 3, 4, 5, 6, 7, 8})})),
       ResultSuccess, ResultBadFile},
      {"16-bit elements", withChunks(iff::Cat({dgbl, dpel({1, 16, 2, 16, 3, 16})}), plain), ResultNotSupported, ResultBadFile},
      {"4-bit elements", withChunks(iff::Cat({dgbl, dpel({1, 4, 2, 4, 3, 4})}), plain), ResultNotSupported, ResultBadFile},
      {"no blue", withChunks(iff::Cat({dgbl, dpel({1, 8, 2, 8, 4, 8})}), plain), ResultNotSupported, ResultBadFile},
      {"two reds", withChunks(iff::Cat({dgbl, dpel({1, 8, 1, 8, 2, 8, 3, 8})}), plain), ResultNotSupported, ResultBadFile},
      {"17 elements", withChunks(iff::Cat({dgbl, iff::Chunk("DPEL", iff::Cat({iff::Be32(17), iff::Repeat(0, 68)}))}), plain),
       ResultNotSupported, ResultBadFile},
      {"dpel count beyond its chunk", withChunks(iff::Cat({dgbl, iff::Chunk("DPEL", iff::Cat({iff::Be32(4), iff::Be16(1), iff::Be16(8)}))}), plain),
       ResultBadFile, ResultBadFile},
      {"no dpel", withChunks(dgbl, plain), ResultBadFile, ResultBadFile},
      {"no dgbl", withChunks(rgbaDpel, plain), ResultReadFailed, ResultBadFile},
      {"dgbl cut", withChunks(iff::Cat({iff::Chunk("DGBL", Bytes{0, 17, 0, 4}), rgbaDpel}), plain), ResultBadFile, ResultBadFile},
      {"huffman", page("RGBA", 2, plain), ResultNotSupported, ResultBadFile},
      {"jpeg", page("RGBA", 4, plain), ResultNotSupported, ResultBadFile},
      {"tvdc without its table",
       withChunks(iff::Cat({iff::Chunk("DGBL", iff::Cat({iff::Be16(17), iff::Be16(4), iff::Be16(5), Bytes{1, 1}})), rgbaDpel}), tvdc),
       ResultBadFile, ResultBadFile},
      {"no dbod", iff::Group("FORM", "DEEP", colourforms::DeepHeaderChunks(picture, "RGBA", 0)), ResultBadFile, ResultBadFile},
      // 64000 x 64000 pixels of 24 bits are beyond the image size's 32 bits.
      {"beyond 4 GiB",
       withChunks(iff::Cat({iff::Chunk("DGBL", iff::Cat({iff::Be16(64000), iff::Be16(64000), iff::Be16(1), Bytes{1, 1}})), rgbaDpel}),
                  packed),
       ResultImageTooLarge, ResultBadFile},
  }, "damaged.deep");
  // A wide page from a few bytes: one repeat run fills 64000 x 2 pixels, rows of 4 bytes
  // a pixel and nothing beyond them allocated.
  Bytes runs;
  for (int i = 0; i < 1000; ++i) runs = iff::Cat({runs, Bytes{0x81, 9, 8, 7, 6}});
  Bytes wideDgbl = iff::Chunk("DGBL", iff::Cat({iff::Be16(64000), iff::Be16(2), iff::Be16(1), Bytes{1, 1}}));
  LoadedPage loaded = LoadPage(Save("wide.deep", withChunks(iff::Cat({wideDgbl, rgbaDpel}), runs)));
  EXPECT_EQ(loaded.result, ResultSuccess);
  EXPECT_LT(TkLargestAllocation(), 1 << 20);
  EXPECT_KERNEL_CLEAN();
}

TEST_F(ColourFormsTest, DirectColourFields) {
  struct Fields {
    uint8_t red, green, blue;
  } fields[] = {{5, 6, 5}, {8, 8, 8}, {1, 1, 1}, {4, 4, 4}, {3, 2, 3}, {5, 5, 5}, {8, 1, 7}};
  bool netpbm = HaveProgram("ilbmtoppm");
  for (const Fields& f : fields) {
    for (uint16_t width : kWidths) {
      for (bool packed : {false, true}) {
        Picture picture{width, 3, false};
        std::string name = std::to_string(f.red) + ":" + std::to_string(f.green) + ":" + std::to_string(f.blue) +
                           " width " + std::to_string(width) + (packed ? " packed" : "");
        SCOPED_TRACE(name);
        std::string path = Save("dcol.iff", colourforms::DcolPage(picture, f.red, f.green, f.blue, packed));
        Bytes rgb = ExpectTrueColour(path, colourforms::DcolExpected(picture, f.red, f.green, f.blue), width, 3,
                                     packed ? u"Run Length + DCOL" : u"DCOL");
        if (!netpbm) continue;
        // ilbmtoppm scales every field to the widest one's largest value; the field each
        // of its values stands for is found again by rounding back.
        PeerImage peer = Netpbm(path);
        ASSERT_TRUE(peer.ok);
        const int bits[3] = {f.red, f.green, f.blue};
        Bytes ours(rgb), theirs(peer.values);
        for (size_t i = 0; i < ours.size(); ++i) {
          uint32_t most = (1u << bits[i % 3]) - 1;
          ours[i] = static_cast<uint8_t>((ours[i] * most + 127) / 255);
          theirs[i] = static_cast<uint8_t>((theirs[i] * most + peer.maxval / 2) / peer.maxval);
        }
        EXPECT_EQ(FirstDifference(theirs, ours, width), "") << "netpbm";
      }
    }
  }
}

// Files that ppmtoilbm writes with direct colour load as ilbmtoppm decodes them.
TEST_F(ColourFormsTest, DirectColourFilesOfNetpbm) {
  if (!HaveProgram("ppmtoilbm") || !HaveProgram("ilbmtoppm")) GTEST_SKIP() << "netpbm not installed";
  Picture picture{37, 9, false};
  Bytes ppm = {'P', '6', '\n', '3', '7', ' ', '9', '\n', '2', '5', '5', '\n'};
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 37; ++x) {
      uint8_t c[3];
      colourforms::Colour(picture, x, y, c);
      ppm.insert(ppm.end(), c, c + 3);
    }
  }
  std::string source = Save("direct.ppm", ppm);
  const char* options[] = {"-dcif", "-dcforce -dcbits 5 6 5", "-dcforce -dcbits 8 8 8 -nocompress",
                           "-dcforce -dcbits 3 3 2", "-dcforce -dcbits 1 2 1 -nocompress"};
  for (const char* option : options) {
    SCOPED_TRACE(option);
    std::string path = TempPath("netpbm-dcol.iff");
    ASSERT_EQ(std::system(("ppmtoilbm " + std::string(option) + " '" + source + "' > '" + path + "' 2>/dev/null").c_str()), 0);
    PeerImage peer = Netpbm(path);
    ASSERT_TRUE(peer.ok);
    LoadedPage page = LoadPage(path);
    ASSERT_EQ(page.result, ResultSuccess);
    EXPECT_KERNEL_CLEAN();
    Bytes rgb = PageRgb(page);
    // Our 8-bit value and netpbm's at its maxval stand for the same field value.
    Bytes ours(rgb), theirs(peer.values);
    for (size_t i = 0; i < ours.size(); ++i) {
      ours[i] = static_cast<uint8_t>((ours[i] * peer.maxval + 127) / 255);
    }
    EXPECT_EQ(FirstDifference(theirs, ours, 37), "");
  }
}

// A page of 24 planes (red, green, blue, 8 planes each) with a CMAP, as some paint programs
// write it: the CMAP is passed over, and the page decodes as netpbm and FFmpeg decode it.
TEST_F(ColourFormsTest, TwentyFourPlanesWithACmap) {
  bool netpbm = HaveProgram("ilbmtoppm"), ffmpeg = HaveFfmpeg();
  for (uint16_t width : kWidths) {
    for (bool packed : {false, true}) {
      Picture picture{width, 3, false};
      SCOPED_TRACE(std::to_string(width) + (packed ? " packed" : ""));
      // The DCOL page of 8:8:8 fields holds exactly the planes of a 24-plane page: its DCOL
      // chunk (behind the FORM header and the BMHD) becomes a CMAP.
      Bytes direct = colourforms::DcolPage(picture, 8, 8, 8, packed);
      const size_t dcolAt = 12 + 28, dcolBytes = 12;
      Bytes page = iff::Group("FORM", "ILBM", iff::Cat({Bytes(direct.begin() + 12, direct.begin() + dcolAt), iff::Cmap(16),
                                                        Bytes(direct.begin() + dcolAt + dcolBytes, direct.end())}));
      std::string path = Save("deep-cmap.iff", page);
      Bytes rgb = ExpectTrueColour(path, colourforms::DcolExpected(picture, 8, 8, 8), width, 3,
                                   packed ? u"Run Length" : u"No Compression");
      if (netpbm) {
        PeerImage peer = Netpbm(path);
        ASSERT_TRUE(peer.ok);
        EXPECT_EQ(peer.maxval, 255u);
        EXPECT_EQ(FirstDifference(peer.values, rgb, width), "") << "netpbm";
      }
      if (ffmpeg) {
        EXPECT_EQ(FirstDifference(FfmpegFrames(path), rgb, width), "") << "FFmpeg";
      }
    }
  }
}

TEST_F(ColourFormsTest, DamagedBodies) {
  Picture picture{17, 4, true};
  Bytes rgb8 = colourforms::Rgb8Body(picture), rgbn = colourforms::RgbnBody(picture);
  auto rgb8Page = [](const Bytes& body) {
    return iff::Group("FORM", "RGB8", iff::Cat({iff::Bmhd(17, 4, 25, 0, 4), iff::Chunk("BODY", body)}));
  };
  // A chunk behind the BODY, inside the FORM.
  auto rgb8Behind = [](const Bytes& body, const Bytes& after) {
    return iff::Group("FORM", "RGB8",
                      iff::Cat({iff::Bmhd(17, 4, 25, 0, 4), iff::Chunk("BODY", body), iff::Chunk("ANNO", after)}));
  };
  auto rgbnPage = [](const Bytes& body) {
    return iff::Group("FORM", "RGBN", iff::Cat({iff::Bmhd(17, 4, 13, 0, 4), iff::Chunk("BODY", body)}));
  };
  Bytes cut8(rgb8.begin(), rgb8.end() - 5), cutN(rgbn.begin(), rgbn.end() - 3);
  ExpectCodes({
      {"rgb8 body cut short", rgb8Page(cut8), ResultSuccess, ResultBadFile},
      {"rgbn body cut short", rgbnPage(cutN), ResultSuccess, ResultBadFile},
      {"rgb8 empty body", rgb8Page({}), ResultSuccess, ResultBadFile},
      {"rgb8 count of 0", rgb8Page({1, 2, 3, 0, 0, 0, 0}), ResultSuccess, ResultBadFile},
      {"rgbn count of 0", rgbnPage({0x12, 0x30, 0, 0, 0}), ResultSuccess, ResultBadFile},
      {"rgb8 one run too long", rgb8Page({1, 2, 3, 0, 0, 0xFF, 0xFF}), ResultSuccess, ResultSuccess},
      {"rgbn compression 1", iff::Group("FORM", "RGBN", iff::Cat({iff::Bmhd(17, 4, 13, 0, 1), iff::Chunk("BODY", rgbn)})),
       ResultNotSupported, ResultBadFile},
      {"rgb8 without body", iff::Group("FORM", "RGB8", iff::Bmhd(17, 4, 25, 0, 4)), ResultBadFile, ResultBadFile},
      {"rgb8 without bmhd", iff::Group("FORM", "RGB8", iff::Chunk("BODY", rgb8)), ResultReadFailed, ResultBadFile},
      // 64000 rows of 64000 pixels are 12 GB of 24-bit rows: beyond the image size's 32 bits.
      {"rgb8 beyond 4 GiB", iff::Group("FORM", "RGB8", iff::Cat({iff::Bmhd(64000, 64000, 25, 0, 4), iff::Chunk("BODY", rgb8)})),
       ResultImageTooLarge, ResultBadFile},
  }, "damaged.rgb8");
  // The runs stop at the BODY's end: a cut body is not continued from the chunks behind it.
  EXPECT_EQ(LoadPage(Save("trailing.rgb8", rgb8Behind(rgb8, iff::Text("after")))).result, ResultSuccess);
  EXPECT_EQ(LoadPage(Save("cut-then-chunk.rgb8", rgb8Behind(cut8, Bytes(40, 0x81)))).result, ResultBadFile);
  EXPECT_KERNEL_CLEAN();
}

TEST_F(ColourFormsTest, RefusedDirectColour) {
  Picture picture{16, 2, false};
  Bytes good = colourforms::DcolPage(picture, 5, 6, 5, false);
  auto withDcol = [&](Bytes page, std::initializer_list<uint8_t> bits) {
    // DCOL data right behind the FORM header, the BMHD chunk and the DCOL chunk header.
    std::copy(bits.begin(), bits.end(), page.begin() + 12 + 28 + 8);
    return page;
  };
  auto withCamg = [&](const Bytes& page, uint32_t mode) {
    Bytes chunks(page.begin() + 12, page.end());
    return iff::Group("FORM", "ILBM", iff::Cat({iff::Camg(mode), chunks}));
  };
  // Width and height as the BMHD says them, the body left as it is.
  auto withSize = [&](Bytes page, uint16_t side) {
    for (int at : {12 + 8, 12 + 10}) {
      page[at] = static_cast<uint8_t>(side >> 8);
      page[at + 1] = static_cast<uint8_t>(side);
    }
    return page;
  };
  // 16 planes without DCOL stay refused.
  Bytes plain = colourforms::DcolPage(picture, 5, 6, 5, false);
  plain[12 + 28] = 'X';  // DCOL becomes XCOL
  struct Case {
    const char* name;
    Bytes file;
    int32_t info;
  } cases[] = {
      {"fields short of the planes", withDcol(good, {5, 5, 5}), ResultBadFile},
      {"a field of 0 bits", withDcol(good, {0, 8, 8}), ResultBadFile},
      {"a field of 9 bits", withDcol(good, {9, 2, 5}), ResultBadFile},
      {"HAM with DCOL", withCamg(good, 0x800), ResultBadFile},
      {"16 planes without DCOL", plain, ResultNotSupported},
      {"24-bit rows beyond 4 GiB", withSize(good, 64000), ResultImageTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Save("refused-dcol.iff", c.file);
    FileInfo info{};
    EXPECT_EQ(Describe(path, 1, &info), c.info);
    EXPECT_EQ(LoadPage(path).result, ResultBadFile);
    EXPECT_KERNEL_CLEAN();
  }
}

}  // namespace
