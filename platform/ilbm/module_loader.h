// Loads the filter module by file name at run time and finds its four entry points.
#pragma once

#include <string>

#include "host/filter.h"

struct FilterModule {
  void* library = nullptr;
  FltInfoFunction info = nullptr;
  FltLoadFunction load = nullptr;
  FltSaveFunction save = nullptr;
  FltDeletePageFunction deletePage = nullptr;
};

// ILBM_MODULE when set; else the module beside the running program, or in
// ../lib/ilbmfilter/ from it (an installed tree).
std::string DefaultModulePath();
// Returns false and a reason when the library or one of its entry points is missing.
bool LoadFilterModule(const std::string& path, FilterModule* module, std::string* error);
void UnloadFilterModule(FilterModule* module);
