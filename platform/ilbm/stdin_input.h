// Standard input as a file the module can open: the module seeks, so "-" is first copied
// to a temporary file, which is removed when the program ends (also after a failure, and
// on an interrupt).
#pragma once

#include <string>

// `name` itself, or for "-" the temporary copy of standard input (made on the first call;
// later calls get the same copy). False and a reason when the copy cannot be made.
bool InputPath(const std::string& name, std::string* path, std::string* error);
// For a file cut short (`outerSize`, the size its outer group claims, runs past its end): a
// temporary copy of it (for "-", the copy of standard input itself) whose outer size says
// what the file holds, so that the pages it still holds can be read as far as they go. The
// copy is removed as the copy of standard input is. False and a reason when it cannot be made.
bool MendedCutInput(const std::string& name, const std::string& path, std::string* mended, std::string* error);
// Removes the temporary copy, if there is one.
void RemoveSpooledInput();
