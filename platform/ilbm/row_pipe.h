// Rows handed to a row stream on a thread of their own, so that turning them into output
// bytes and writing them overlaps the module's decoding of the next rows.
#pragma once

#include <stdint.h>

#include <string>

struct RowStream;
struct RowPipe;

// Starts the thread that puts rows of `rowBytes` bytes, with opacity rows of `opacityBytes`
// where they have one, into `stream`; null where this build has no threads or one cannot
// be started (the caller then puts rows itself).
RowPipe* StartRowPipe(RowStream* stream, size_t rowBytes, size_t opacityBytes);
// Whether a page of `rows` rows gains from a pipe: the thread wakes once a quarter of its
// ring is full, so a page smaller than that would only pay for the thread and the ring.
bool RowPipeGains(size_t rowBytes, uint32_t rows);
// Copies the row and its opacity row (or null) and hands them on.
// False once putting a row has failed: the reason comes from FinishRowPipe.
bool PipeRow(RowPipe* pipe, const uint8_t* row, const uint8_t* opacity);
// Waits for every row handed on, stops the thread and frees the pipe; false and the reason
// when a row could not be put.
bool FinishRowPipe(RowPipe* pipe, std::string* error);
