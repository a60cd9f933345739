#include "tests/support/tool_images.h"

#include "tests/support/run_tool.h"

namespace testhost {

Image MakeIndexed(uint32_t width, uint32_t height, int bits, uint32_t entries, uint32_t seed) {
  Image image;
  image.width = width;
  image.height = height;
  image.kind = ImageKind::Indexed;
  image.indexBits = bits;
  for (uint32_t i = 0; i < entries; ++i)
    image.palette.push_back(Rgb{uint8_t(i * 7 + seed), uint8_t(255 - i), uint8_t(i * 13 + 5)});
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < width * height; ++i) {
    state = state * 1103515245u + 12345u;
    image.pixels.push_back(static_cast<uint8_t>((state >> 16) % entries));
  }
  // The last index appears, so the palette cannot shrink on reading.
  image.pixels.back() = static_cast<uint8_t>(entries - 1);
  return image;
}

Image MakeRgb(uint32_t width, uint32_t height, uint32_t seed) {
  Image image;
  image.width = width;
  image.height = height;
  image.kind = ImageKind::Rgb;
  uint32_t state = seed;
  for (uint32_t i = 0; i < width * height * 3; ++i) {
    state = state * 1103515245u + 12345u;
    image.pixels.push_back(static_cast<uint8_t>(state >> 16));
  }
  return image;
}

Bytes ColoursOf(const Image& image) {
  if (image.kind == ImageKind::Rgb) return image.pixels;
  Bytes out;
  for (uint8_t v : image.pixels) {
    Rgb c = image.palette.at(v);
    out.insert(out.end(), {c.red, c.green, c.blue});
  }
  return out;
}

::testing::AssertionResult WritesImage(const std::string& path, const Image& image) {
  std::string error;
  if (WriteImage(path, image, &error)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "cannot write " << path << ": " << error;
}

std::string SaveImage(const std::string& name, const Image& image) {
  const std::string path = TempPath(name);
  EXPECT_TRUE(WritesImage(path, image));
  return path;
}

::testing::AssertionResult ReadsImage(const std::string& path, Image* image) {
  std::string error;
  if (ReadImage(path, image, &error)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "cannot read " << path << ": " << error;
}

void ExpectSameImage(const Image& got, const Image& want) {
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.pixels, want.pixels);
}

Bytes ColoursOfFile(const std::string& path) {
  Image image;
  EXPECT_TRUE(ReadsImage(path, &image));
  return ColoursOf(image);
}

::testing::AssertionResult ToolLoads(const std::string& pages, const std::string& out, Image* image,
                                     const std::vector<std::string>& options) {
  std::vector<std::string> arguments = {"load", pages, out};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const ToolRun run = RunTool(arguments);
  if (run.status != 0) return ::testing::AssertionFailure() << "ilbm load: status " << run.status << ": " << run.output;
  return ReadsImage(out, image);
}

}  // namespace testhost
