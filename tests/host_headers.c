/* Every host header as a C11 host includes it. The layout of each record and the value of
 * each constant, as C sees them, for test_host_headers to hold against what C++ sees. */
#include "host/callconv.h"
#include "host/filter.h"
#include "host/kernel.h"
#include "host/records.h"
#include "host/results.h"

#include <stddef.h>

const long long HostLayoutSeenByC[] = {
#define HOST_SIZE(record, size32, size64) (long long)sizeof(record),
#define HOST_FIELD(record, field, offset32, offset64) (long long)offsetof(record, field),
#define HOST_CONSTANT(name) (long long)(name),
#include "host_layout.h"
};

const int HostLayoutSeenByCCount = (int)(sizeof HostLayoutSeenByC / sizeof HostLayoutSeenByC[0]);

/* The one function of the headers, through C's static inline copy. */
const char* ResultMeaningSeenByC(int32_t result) { return ResultMeaning(result); }

/* The entry point types are the ones a C host stores the found exports in. */
FltInfoFunction const HostInfoEntryFromC = fltInfo;
