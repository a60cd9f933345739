// Rows handed to a row stream on a thread of their own, so that turning them into output
// bytes and writing them overlaps the module's decoding of the next rows.
#pragma once

#include <stdint.h>

#include <string>

struct RowStream;
struct RowPipe;

// Starts the thread that puts rows of `rowBytes` bytes into `stream`; null where this build
// has no threads or one cannot be started (the caller then puts rows itself).
RowPipe* StartRowPipe(RowStream* stream, size_t rowBytes);
// Copies the row and hands it on; `opacity` (or null) must stay valid until FinishRowPipe.
// False once putting a row has failed: the reason comes from FinishRowPipe.
bool PipeRow(RowPipe* pipe, const uint8_t* row, const uint8_t* opacity);
// Waits for every row handed on, stops the thread and frees the pipe; false and the reason
// when a row could not be put.
bool FinishRowPipe(RowPipe* pipe, std::string* error);
