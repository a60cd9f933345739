// The Huffman coding of compressed PCHG line data. The tree is a table of big-endian words
// walked from its last word: a 0 bit steps to the word before, which is a leaf when it is
// positive with bit 8 set (its low byte the value); a 1 bit takes the word itself, a value
// when it is not negative, else a byte offset back to the node of the 1 branch. The bits
// come most significant first.
#pragma once

#include <stdint.h>

// Decodes `outBytes` bytes from `packed` through the tree of `treeBytes` bytes (at least 2).
// ResultSuccess, or ResultBadFile when the bits run out first or a step leaves the tree.
// Every bit moves the walk one step, so the work is linear in the packed bytes.
int32_t UnpackPchgHuffman(const uint8_t* tree, int32_t treeBytes, const uint8_t* packed, int32_t packedBytes,
                          uint8_t* out, int32_t outBytes);
