// PNG input through stb_image as Debian installs it (libstb-dev), for the builds without
// libpng (win32): the implementation is compiled here, once, from the installed header.
#if defined(ILBM_HAVE_STB_PNG)

#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#endif
