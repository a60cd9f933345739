// A host built with another compiler may call the exports with the stack aligned to 4 bytes
// only, where GCC's SSE code would assume 16. Each export is called here with the stack
// pointer 4, 8 and 12 bytes off, on pages whose rows go through the SIMD kernels (32-bit
// builds; elsewhere the ABI keeps the stack aligned).
#include "Common/kernels/kernel_table.h"
#include "tests/support/cat_files.h"
#include "tests/support/host_load.h"
#include "tests/support/host_save.h"

using namespace testhost;

#if defined(__i386__)

// Calls function(argument), a stdcall function of one argument, with the stack pointer at
// the call `offset` bytes below a 16-byte boundary less the 4 of the argument.
extern "C" int32_t CallWithStackOffset(void* function, void* argument, int32_t offset);

#if defined(_WIN32)
#define TRAMPOLINE "_CallWithStackOffset"
#else
#define TRAMPOLINE "CallWithStackOffset"
#endif

__asm__(
    ".text\n"
    ".globl " TRAMPOLINE "\n" TRAMPOLINE ":\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  movl 8(%ebp), %eax\n"
    "  movl 12(%ebp), %ecx\n"
    "  movl 16(%ebp), %edx\n"
    "  andl $-16, %esp\n"
    "  subl %edx, %esp\n"
    "  pushl %ecx\n"
    "  call *%eax\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n");

namespace {

class StackAlignment : public ModuleTest {};

int32_t TK_STDCALL AcceptRow(HostValue, BitmapDescriptor*, uint8_t*, int32_t, int32_t, int32_t, HostValue) { return 1; }

template <typename Request>
int32_t Call(int32_t(TK_STDCALL* function)(Request*), Request* request, int32_t offset) {
  return CallWithStackOffset(reinterpret_cast<void*>(function), request, offset);
}

TEST_F(StackAlignment, EveryExportRunsOnAMisalignedStack) {
  for (int32_t offset : {0, 4, 8}) {  // 0: 12 bytes off at the call, 4: 8 off, 8: 4 off
    SCOPED_TRACE(testing::Message() << "offset " << offset);
    // Loads of shallow, 8-plane, deep and HAM pages wide enough for the SIMD blocks.
    for (uint8_t planes : {5, 8, 24}) {
      for (bool ham : {false, true}) {
        if (ham && planes != 8) continue;
        iff::PageShape layout;
        layout.width = 600;
        layout.height = 3;
        layout.planes = planes;
        layout.compression = 1;
        layout.ham = ham;
        layout.cmapEntries = planes <= 8 ? 16 : 0;
        std::string path = TempPath("aligned.iff");
        WriteFile(path, iff::Page(layout));
        BitmapDescriptor bitmap{};
        LoadOptions options{};
        LoadRequest request = LoadRequestFor(path.c_str(), &bitmap, &options, AcceptRow);
        EXPECT_EQ(Call(fltLoad, &request, offset), ResultSuccess) << int(planes) << " planes";

        FileInfo info{};
        InfoRequest describe{};
        describe.FileHandle = KernelOpen(path.c_str(), KernelAccessRead, KernelPermissionRead);
        describe.Info = &info;
        describe.Options = &options;
        EXPECT_EQ(Call(fltInfo, &describe, offset), ResultSuccess);
        KernelClose(describe.FileHandle);
      }
    }
    for (int32_t bits : {8, 24}) {
      SaveHost host;
      SetUpSave(&host, RandomImage(600, 3, bits, 4), TempPath("aligned-save.iff"), FormatIlbm);
      host.request.End = nullptr;  // the test host's end callback wants Save()
      EXPECT_EQ(Call(fltSave, &host.request, offset), ResultSuccess) << bits << " bits";
    }
    std::string cat = TempPath("aligned-cat.iff");
    WriteFile(cat, catfiles::CatOf({catfiles::DistinctPage(0, true), catfiles::DistinctPage(1, true)}));
    DeletePageRequest deletion{};
    deletion.FileName = cat.c_str();
    deletion.PageNumber = 1;
    EXPECT_EQ(Call(fltDeletePage, &deletion, offset), ResultSuccess);
    EXPECT_KERNEL_CLEAN();
  }
}

// The SSE2 kernels, which the exports choose on processors without AVX2, called straight
// from a misaligned stack: shallow and deep merges, and a 24-bit split.
int32_t TK_STDCALL RunSse2Kernels(void*) {
  Bytes body(75 * 24, 0x5A), out(75 * 24 + 8);
  uint8_t* rows[24];
  for (int32_t planes : {5, 24}) {
    for (int32_t p = 0; p < planes; ++p) rows[p] = body.data() + 75 * p;
    MergePlanesSse2(out.data(), 75 * planes, rows, planes, 75);
  }
  Bytes host(75 * 24, 0x3C);
  for (int32_t p = 0; p < 24; ++p) rows[p] = body.data() + 75 * p;
  SplitPlanesSse2(rows, 24, 75, host.data(), 75 * 24);
  Bytes packed(2 * body.size() + 5);
  return PackByteRun1Sse2(body.data(), static_cast<int32_t>(body.size()), packed.data()) > 0 ? 1 : 0;
}

TEST_F(StackAlignment, Sse2KernelsRunOnAMisalignedStack) {
  if (DetectInstructionSet() < InstructionSetSse2) GTEST_SKIP() << "no SSE2";
  for (int32_t offset : {0, 4, 8}) EXPECT_EQ(CallWithStackOffset(reinterpret_cast<void*>(RunSse2Kernels), nullptr, offset), 1);
}

}  // namespace

#else

TEST(StackAlignment, EveryExportRunsOnAMisalignedStack) { GTEST_SKIP() << "the 64-bit ABIs keep the stack aligned"; }

#endif
