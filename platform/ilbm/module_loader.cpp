#include "module_loader.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

std::string ProgramFolder() {
#if defined(_WIN32)
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string full(path, n);
#else
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string full = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
#endif
  size_t slash = full.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : full.substr(0, slash);
}

void* FindSymbol(void* library, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

}  // namespace

std::string DefaultModulePath() {
  if (const char* chosen = std::getenv("ILBM_MODULE")) return chosen;
#if defined(_WIN32)
  const char* name = "ilbmfilter.dll";
  const char slash = '\\';
#else
  const char* name = "ilbmfilter.so";
  const char slash = '/';
#endif
  // Beside the program in a build folder; in an installed tree, bin/ and lib/ilbmfilter/.
  const std::string folder = ProgramFolder();
  const std::string beside = folder + slash + name;
  const std::string installed = folder + slash + ".." + slash + "lib" + slash + "ilbmfilter" + slash + name;
  if (FILE* f = std::fopen(beside.c_str(), "rb")) {
    std::fclose(f);
    return beside;
  }
  if (FILE* f = std::fopen(installed.c_str(), "rb")) {
    std::fclose(f);
    return installed;
  }
  return beside;
}

bool LoadFilterModule(const std::string& path, FilterModule* module, std::string* error) {
#if defined(_WIN32)
  module->library = LoadLibraryA(path.c_str());
  if (!module->library) {
    *error = "cannot load the filter module " + path;
    return false;
  }
#else
  module->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module->library) {
    const char* why = dlerror();
    *error = "cannot load the filter module " + path + (why ? std::string(": ") + why : "");
    return false;
  }
#endif
  module->info = reinterpret_cast<FltInfoFunction>(FindSymbol(module->library, "fltInfo"));
  module->load = reinterpret_cast<FltLoadFunction>(FindSymbol(module->library, "fltLoad"));
  module->save = reinterpret_cast<FltSaveFunction>(FindSymbol(module->library, "fltSave"));
  module->deletePage =
      reinterpret_cast<FltDeletePageFunction>(FindSymbol(module->library, "fltDeletePage"));
  if (!module->info || !module->load || !module->save || !module->deletePage) {
    *error = "the filter module " + path + " lacks one of fltInfo, fltLoad, fltSave, fltDeletePage";
    UnloadFilterModule(module);
    return false;
  }
  return true;
}

void UnloadFilterModule(FilterModule* module) {
  if (!module->library) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(module->library));
#else
  dlclose(module->library);
#endif
  *module = FilterModule{};
}
