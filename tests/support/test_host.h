// What the tests need of a host: files, paths, the kernel's bookkeeping, and a fixture that
// checks after every test that nothing is left allocated or open.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/filter.h"
#include "host/kernel.h"
#include "host/records.h"
#include "host/results.h"
#include "platform/tesskern/tesskern_testing.h"
#include "tests/support/iff_builder.h"

namespace testhost {

using Bytes = std::vector<uint8_t>;

std::string CorpusPath(const std::string& name);
bool HaveCorpus();
std::string PeerPath(const std::string& name);
bool HavePeerFiles();
// A fresh path in the test's scratch folder, unique per test program and name.
std::string TempPath(const std::string& name);

void WriteFile(const std::string& path, const Bytes& bytes);
// bytes written to TempPath(name); the path.
std::string Save(const std::string& name, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The lines of a text file, without line ends; empty when it is missing.
std::vector<std::string> ReadLines(const std::string& path);

// Whether a program of that name is on the PATH (never on Windows builds: the peers run on
// the build machine).
bool HaveProgram(const std::string& name);
// Whether FFmpeg can be run here.
bool HaveFfmpeg();
// Every frame FFmpeg decodes from the file, one after the other (each frame once, whatever
// its time), in an FFmpeg pixel format such as rgb24 or rgba; `demuxer` names the file's
// format where FFmpeg is not to guess it. Empty when FFmpeg fails.
Bytes FfmpegFrames(const std::string& path, const std::string& pixelFormat = "rgb24", const std::string& demuxer = "");

// Describes a page as a host does: opens the file through the kernel, calls fltInfo, closes.
int32_t Describe(const std::string& path, uint32_t page, FileInfo* info);
// The compression name of a FileInfo as ASCII.
std::string CompressionName(const FileInfo& info);

// Live allocations, open handles and stray releases, as a readable line when not clean.
std::string KernelLeaks();

// Base fixture of every entry-point test: faults cleared before, the kernel checked after.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace testhost

#define EXPECT_KERNEL_CLEAN() EXPECT_EQ(testhost::KernelLeaks(), "")
