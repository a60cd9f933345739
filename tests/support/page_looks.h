// The pages of a file as a host sees them: described, then each one loaded to its pixels.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace testhost {

struct PageLooks {
  bool readable = false;    // the file describes itself
  std::vector<Bytes> pages; // the RGB pixels of every page; empty where a page fails to load
};

PageLooks LookAtPages(const std::string& path);

}  // namespace testhost
