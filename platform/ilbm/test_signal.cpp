// The tests' stopping point, set through the stand-in kernel's bookkeeping interface.
#include "test_signal.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/tesskern/tesskern_testing.h"

void ArmTestSignal() {
  // Counted from the first output: a run that writes many files stops within them.
  static bool armed = false;
  if (armed) return;
  armed = true;
  const char* text = std::getenv("ILBM_TEST_SIGNAL");
  if (!text || !*text) return;
  const std::string setting = text;
  const size_t first = setting.find(':'), second = setting.find(':', first + 1);
  if (first == std::string::npos || second == std::string::npos) return;
  const std::string kind = setting.substr(0, first);
  const long long n = std::atoll(setting.c_str() + first + 1);
  const int signal = std::atoi(setting.c_str() + second + 1);
  const int32_t call = kind == "read" ? TkCallRead : kind == "write" ? TkCallWrite : kind == "seek" ? TkCallSeek : -1;
  if (call < 0 || n <= 0 || signal <= 0) return;
  TkSignalAtCall(call, n, signal);
}
