// The rows of an ILBM page decoded on a thread of its own and taken one at a time by the
// calling thread: the module pushes rows to its callback, fltSave pulls them from its own,
// and a few rows in between let one page be saved from another without holding either.
#pragma once

#include <stdint.h>

#include <string>

#include "host/records.h"
#include "module_loader.h"

struct PageRows;

// Starts decoding the described page of the file at `path` on a thread; its rows wait, laid
// out as DecodePage lays them out (PageLayout), in a ring of about 1 MiB. Null when no
// thread can be started.
PageRows* StartPageRows(const FilterModule& module, const std::string& path, const FileInfo& info);
// The next row, valid until the next call; null once the decoding ended before it (a
// failure, or the module delivered fewer rows): FinishPageRows tells which.
const uint8_t* NextPageRow(PageRows* rows);
// Stops the decoding where it is, waits for its thread and frees `rows`. The module's
// result (ResultSuccess once every row was taken, whatever stopping it returned) and the
// rows it delivered.
int32_t FinishPageRows(PageRows* rows, uint32_t* delivered);
