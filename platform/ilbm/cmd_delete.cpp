// ilbm delete.
#include <cstdio>

#include "commands.h"
#include "host/results.h"

int RunDelete(const FilterModule&, const Arguments&) {
  std::fputs("ilbm: delete is not available yet\n", stderr);
  return 1;
}
