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

struct LayoutEntry {
  const char* name;
  long long value;
};

const LayoutEntry kSeenByCpp[] = {
#define HOST_SIZE(record) {"sizeof " #record, static_cast<long long>(sizeof(record))},
#define HOST_FIELD(record, field) {#record "." #field, static_cast<long long>(offsetof(record, field))},
#define HOST_CONSTANT(name) {#name, static_cast<long long>(name)},
#include "host_layout.h"
};

TEST(HostHeaders, CAndCppSeeTheSameLayoutAndConstants) {
  const int count = static_cast<int>(sizeof kSeenByCpp / sizeof kSeenByCpp[0]);
  ASSERT_EQ(HostLayoutSeenByCCount, count);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(HostLayoutSeenByC[i], kSeenByCpp[i].value) << kSeenByCpp[i].name;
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
