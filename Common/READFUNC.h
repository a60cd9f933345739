// Reading helpers that do not depend on the file format's details: the per-load row
// buffers kept in the header state, and the palette of a page.
#pragma once

#include <stdint.h>

#include "ilbm_records.h"

// Plane row pointers into the body row buffer and, for HAM pages, the pixel pointers into
// the row buffer and the merged value row. ResultSuccess, or ResultNoMemory with nothing of its own left allocated.
int32_t AllocRowBuffers(ImageDescriptor* descriptor, uint8_t* rowBuffer, uint8_t* bodyRowBuffer);

// Releases what AllocRowBuffers made, the body read-ahead, and for a HAM page its palette
// too. Always 1.
int32_t FreeRowBuffers(ImageDescriptor* descriptor);

// Builds Palette and PaletteCount of the header state: the kernel's default palette for a
// page without CMAP, none for more than 8 planes, else the CMAP triples as blue, green,
// red, 0. ResultSuccess, or ResultNoMemory when an allocation fails (a palette already made stays for the caller).
int32_t LoadPalette(ImageDescriptor* descriptor, int32_t file);
