// ilbm save.
#include <cstdio>

#include "commands.h"
#include "host/results.h"

int RunSave(const FilterModule&, const Arguments&) {
  std::fputs("ilbm: save is not available yet\n", stderr);
  return 1;
}
