// A way for the tests to stop the command at a known point of its work: with
// ILBM_TEST_SIGNAL="KIND:N:SIGNAL" (KIND read, write or seek), the N-th kernel call of that
// kind after the first output is prepared raises SIGNAL (a number) in the command itself.
#pragma once

void ArmTestSignal();
