// A tiny IFF builder for test fixtures: chunks and groups assembled byte by byte, so that a
// fixture shows its fault in a line or two.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace iff {

using Bytes = std::vector<uint8_t>;

Bytes Be16(uint16_t value);
Bytes Be32(uint32_t value);
Bytes Text(const std::string& text);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Repeat(uint8_t value, size_t count);

// A chunk: identifier, size of data, data, and a pad byte when the size is odd.
Bytes Chunk(const std::string& id, const Bytes& data);
// A chunk whose size field says what the caller wants; no pad is added.
Bytes ChunkSized(const std::string& id, uint32_t size, const Bytes& data);
// A group (FORM, CAT , LIST): identifier, size = 4 + body, type, body.
Bytes Group(const std::string& id, const std::string& type, const Bytes& body);
Bytes GroupSized(const std::string& id, uint32_t size, const std::string& type, const Bytes& body);

Bytes BmhdData(uint16_t width, uint16_t height, uint8_t planes, uint8_t masking = 0,
               uint8_t compression = 0);
Bytes Bmhd(uint16_t width, uint16_t height, uint8_t planes, uint8_t masking = 0,
           uint8_t compression = 0);
// A CMAP of `entries` triples (r, g, b) = (3i, 3i + 1, 3i + 2) mod 256.
Bytes Cmap(int entries);
Bytes Camg(uint32_t mode);

// PCHG line data Huffman-coded, as the chunk holds it behind its header when its compression
// is 1: the tree's size, the data's size, the tree words (walked from the last: a 0 bit to
// the word before, a leaf when bit 8 is set; a 1 bit takes the word, a value when it is not
// negative, else a byte offset back to that branch), then the bits in 32-bit words.
Bytes PchgHuffman(const Bytes& lineData);

// A FORM ILBM page: BMHD, optional CMAP, optional CAMG, BODY of zero rows filling the page.
struct PageShape {
  uint16_t width = 16;
  uint16_t height = 2;
  uint8_t planes = 4;
  uint8_t masking = 0;
  uint8_t compression = 0;
  int cmapEntries = 16;  // 0: no CMAP
  bool ham = false;
};
Bytes Page(const PageShape& layout);
// The kinds of page fixtures reach for most, rows stored as `compression` says: eight
// colours in 3 planes; HAM6 over a 16-colour CMAP; 24-plane colour without a CMAP.
PageShape PaletteShape(uint16_t width, uint16_t height = 2, uint8_t compression = 0);
PageShape HamShape(uint16_t width, uint16_t height = 2, uint8_t compression = 0);
PageShape DeepShape(uint16_t width, uint16_t height = 2, uint8_t compression = 0);
// The body of a page of zero pixels: unpacked rows, or ByteRun1 runs of zeros.
Bytes ZeroBody(const PageShape& layout);

}  // namespace iff
