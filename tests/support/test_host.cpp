#include "tests/support/test_host.h"

#include "tests/support/run_tool.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testhost {

namespace {

std::string ProgramTag() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string tag = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  for (char& c : tag) {
    if (c == '/' || c == '\\' || c == ':') c = '_';
  }
  return tag;
}

}  // namespace

std::string CorpusPath(const std::string& name) { return std::string(ILBM_CORPUS_DIR) + "/" + name; }

bool HaveCorpus() { return FileExists(CorpusPath("README.md")); }

std::string PeerPath(const std::string& name) { return std::string(ILBM_PEER_DIR) + "/" + name; }

bool HavePeerFiles() { return FileExists(PeerPath("manifest.txt")); }

std::string TempPath(const std::string& name) {
  std::string path = std::string(ILBM_TEST_TMP) + "/" + ProgramTag() + "-" + name;
  std::remove(path.c_str());
  return path;
}

std::string Save(const std::string& name, const Bytes& bytes) {
  std::string path = TempPath(name);
  WriteFile(path, bytes);
  return path;
}

#if !defined(_WIN32)
bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + ShellQuoted(name) + " >/dev/null 2>&1").c_str()) == 0;
}
#else
bool HaveProgram(const std::string&) { return false; }
#endif

bool HaveFfmpeg() {
  static const bool have = HaveProgram("ffmpeg");
  return have;
}

Bytes FfmpegFrames(const std::string& path, const std::string& pixelFormat, const std::string& demuxer) {
  std::string out = path + ".rgb";
  std::remove(out.c_str());
  std::string command = "ffmpeg -nostdin -v error -y " + (demuxer.empty() ? "" : "-f " + demuxer + " ") + "-i " +
                        ShellQuoted(path) + " -fps_mode passthrough -f rawvideo -pix_fmt " + pixelFormat + " " +
                        ShellQuoted(out);
  if (std::system(command.c_str()) != 0) return {};
  return ReadFile(out);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

int32_t Describe(const std::string& path, uint32_t page, FileInfo* info) {
  int32_t handle = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
  if (handle < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return ResultOpenReadFailed;
  }
  LoadOptions options{};
  options.PageNumber = page;
  InfoRequest request{};
  request.FileHandle = handle;
  request.Info = info;
  request.Options = &options;
  int32_t result = fltInfo(&request);
  KernelClose(handle);
  return result;
}

std::string CompressionName(const FileInfo& info) {
  std::string out;
  for (int i = 0; i < 20 && info.CompressionName[i]; ++i) out.push_back(static_cast<char>(info.CompressionName[i]));
  return out;
}

std::string KernelLeaks() {
  std::string out;
  int32_t live = TkLiveAllocationCount();
  if (live > 0) {
    char text[2048];
    TkDescribeLiveAllocations(text, sizeof text);
    out += std::to_string(live) + " allocation(s) live: " + text;
  }
  if (TkOpenHandleCount() > 0) out += std::to_string(TkOpenHandleCount()) + " handle(s) open; ";
  if (TkBadReleaseCount() > 0) out += std::to_string(TkBadReleaseCount()) + " stray release(s); ";
  return out;
}

void ModuleTest::SetUp() {
  TkResetFaults();
  ASSERT_EQ(KernelLeaks(), "") << "the kernel was not clean before the test";
}

void ModuleTest::TearDown() {
  TkResetFaults();
  EXPECT_KERNEL_CLEAN();
}

}  // namespace testhost
