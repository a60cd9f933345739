// ilbm load.
#include <cstdio>

#include "commands.h"
#include "host/results.h"

int RunLoad(const FilterModule&, const Arguments&) {
  std::fputs("ilbm: load is not available yet\n", stderr);
  return 1;
}
