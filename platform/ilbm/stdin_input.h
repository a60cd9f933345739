// Standard input as a file the module can open: the module seeks, so "-" is first copied
// to a temporary file, which is removed when the program ends (also after a failure, and
// on an interrupt).
#pragma once

#include <string>

// `name` itself, or for "-" the temporary copy of standard input (made on the first call;
// later calls get the same copy). False and a reason when the copy cannot be made.
bool InputPath(const std::string& name, std::string* path, std::string* error);
// Removes the temporary copy, if there is one.
void RemoveSpooledInput();
