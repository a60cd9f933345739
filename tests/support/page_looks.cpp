/*
 * Describes a file first, because its page count bounds the loop, then loads pages 1 to that
 * count.
 */
#include "tests/support/page_looks.h"

#include "tests/support/host_load.h"

namespace testhost {

PageLooks LookAtPages(const std::string& path) {
  PageLooks looks;
  FileInfo info{};
  if (Describe(path, 1, &info) != ResultSuccess) return looks;
  looks.readable = true;
  for (int32_t i = 1; i <= info.PageCount; ++i) {
    LoadSettings settings;
    settings.page = static_cast<uint32_t>(i);
    LoadedPage page = LoadPage(path, settings);
    // A failed page still takes a slot, so pages[i - 1] stays page i.
    looks.pages.push_back(page.result == ResultSuccess ? PageRgb(page) : Bytes{});
  }
  return looks;
}

}  // namespace testhost
