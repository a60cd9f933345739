// fltLoad and fltSave with the widest kernels they may run named by the caller: the
// exports pass KernelsAsDetected; the tests and benchmarks, which link the module's objects
// straight, pass each instruction set in turn (kernel_table.h) to run whole loads and saves
// with the plain kernels or with one variant. Not exported.
#pragma once

#include <stdint.h>

#include "Common/kernels/kernel_table.h"
#include "host/filter.h"

int32_t LoadWithKernels(LoadRequest* request, int32_t widestKernels);
int32_t SaveWithKernels(SaveRequest* request, int32_t widestKernels);
