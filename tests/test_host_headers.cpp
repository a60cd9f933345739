// The host headers mean the same in C and C++: every record field at the same offset, every
// record of the same size, every constant of the same value, the same result sentences.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "host/filter.h"
#include "host/kernel.h"
#include "host/records.h"
#include "host/results.h"

extern "C" {
extern const long long HostLayoutSeenByC[];
extern const int HostLayoutSeenByCCount;
const char* ResultMeaningSeenByC(int32_t result);
extern FltInfoFunction const HostInfoEntryFromC;
}

namespace {

constexpr bool k32Bit = sizeof(void*) == 4;
constexpr long long kNotALayout = -1;

struct LayoutEntry {
  const char* name;
  long long value;
  long long documented;  // the offset or size the guide gives for this build, or kNotALayout
};

const LayoutEntry kSeenByCpp[] = {
#define HOST_SIZE(record, size32, size64) \
  {"sizeof " #record, static_cast<long long>(sizeof(record)), k32Bit ? (size32) : (size64)},
#define HOST_FIELD(record, field, offset32, offset64) \
  {#record "." #field, static_cast<long long>(offsetof(record, field)), k32Bit ? (offset32) : (offset64)},
#define HOST_CONSTANT(name) {#name, static_cast<long long>(name), kNotALayout},
#include "host_layout.h"
};

TEST(HostHeaders, CAndCppSeeTheSameLayoutAndConstants) {
  const int count = static_cast<int>(sizeof kSeenByCpp / sizeof kSeenByCpp[0]);
  ASSERT_EQ(HostLayoutSeenByCCount, count);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(HostLayoutSeenByC[i], kSeenByCpp[i].value) << kSeenByCpp[i].name;
  }
}

// Every offset and size is the one the guide gives for this pointer width (32-bit builds:
// the real host's; 64-bit builds: the development ones).
TEST(HostHeaders, OffsetsAreTheDocumentedOnes) {
  for (const LayoutEntry& entry : kSeenByCpp) {
    if (entry.documented == kNotALayout) continue;
    EXPECT_EQ(entry.value, entry.documented) << entry.name << (k32Bit ? " (32-bit)" : " (64-bit)");
  }
}

TEST(HostHeaders, CAndCppGiveTheSameResultMeanings) {
  for (int32_t code = -400; code <= 2; ++code) {
    EXPECT_STREQ(ResultMeaningSeenByC(code), ResultMeaning(code)) << code;
  }
}

TEST(HostHeaders, CNamesTheSameEntryPoint) {
  EXPECT_EQ(HostInfoEntryFromC, &fltInfo);
}

}  // namespace
