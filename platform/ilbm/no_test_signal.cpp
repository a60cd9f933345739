// The shipped command has no stopping point for tests: it reads no test setting and needs
// nothing of the stand-in kernel's bookkeeping (test_signal.cpp is the test build's).
#include "test_signal.h"

void ArmTestSignal() {}
