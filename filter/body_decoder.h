// Turning one body row of the file into one bitmap row: obtain the plane rows, merge them
// into packed pixel values, and decode HAM.
#pragma once

#include <stdint.h>

#include "Common/ilbm_records.h"

// Every body row buffer given to DecodeBodyRow holds this many bytes after BodyRowBytes:
// the unpacker stores whole pieces of a segment through to the row's end (UnpackOutputRoom).
enum : int32_t { BodyRowRoom = UnpackOutputRoom };

// One row. The first call reads from the file's current position; the body is read ahead
// in large pieces kept in the header state until FreeRowBuffers, so the file stands beyond
// the row afterwards. ResultSuccess, ResultNoWorkMemory (no read-ahead buffer), ResultReadFailed (a read failed, or an unpacked row is
// cut short), ResultEndOfData (no body data left for a packed row), ResultBadFile or ResultRunPastInput (of UnpackByteRun1).
int32_t DecodeBodyRow(ImageDescriptor* descriptor, int32_t file, uint8_t* bodyRowBuffer,
                      uint8_t* rowBuffer);

// Planar to chunky with the load's kernel, chosen at its first row: the first length bytes of output receive the pixel values of the plane
// rows as one bit stream, nPlanes bits per pixel, highest plane first; fill pixels included
// as far as the output reaches, the rest 0.
void MergePlanes(const ImageDescriptor* descriptor, uint8_t* output, int32_t length,
                 uint8_t* const* planeRows);

// HAM6 or HAM8 values of the merged row to red, green, blue through the pixel pointers
// (HamPixels: pixel i at byte 3 × i of the row buffer), with the load's HAM kernel and the
// page's HAM table, both made at the load's first row. Always 1.
int32_t DecodeHamRow(const ImageDescriptor* descriptor, uint8_t* const* pixels,
                     const uint8_t* mergedRow);
