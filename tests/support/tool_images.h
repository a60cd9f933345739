// Images of the ilbm command's own kind, made up for its tests: palette images whose last
// index is used (so their palette cannot shrink on reading), true-colour noise, and the
// colours of either as red, green, blue bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/imageio/image_io.h"
#include "tests/support/test_host.h"

namespace testhost {

Image MakeIndexed(uint32_t width, uint32_t height, int bits, uint32_t entries, uint32_t seed);
Image MakeRgb(uint32_t width, uint32_t height, uint32_t seed);
Bytes ColoursOf(const Image& image);

// Writes an image file, for ASSERT_TRUE(WritesImage(path, image)): a failure names the file
// and the writer's reason.
::testing::AssertionResult WritesImage(const std::string& path, const Image& image);
// The image written to TempPath(name), its kind by the name's extension; the path.
std::string SaveImage(const std::string& name, const Image& image);
// Reads an image file, for ASSERT_TRUE(ReadsImage(path, &image)): a failure names the file
// and the reader's reason.
::testing::AssertionResult ReadsImage(const std::string& path, Image* image);
// The image read back is the one written: its kind, size and pixels.
void ExpectSameImage(const Image& got, const Image& want);
// The colours of an image file as red, green, blue bytes; a file that cannot be read fails
// the test and has none.
Bytes ColoursOfFile(const std::string& path);
// `ilbm load PAGES OUT OPTIONS...`, then OUT read back, for ASSERT_TRUE(ToolLoads(...)): a
// failure gives the tool's words or the reader's.
::testing::AssertionResult ToolLoads(const std::string& pages, const std::string& out, Image* image,
                                     const std::vector<std::string>& options = {});

}  // namespace testhost
