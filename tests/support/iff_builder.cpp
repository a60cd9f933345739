/*
 * Builds IFF fixtures as byte vectors from the inside out: numbers and text are joined by Cat,
 * wrapped by Chunk, and wrapped again by Group. Each helper returns a new vector and shares no
 * state, and sizes come from the finished content, so a body must be complete before it is
 * wrapped. The Sized forms write the caller's size unchecked, which lets a fixture lie about its
 * length. PchgHuffman stands apart: it grows a Huffman tree over the input, writes the tree as
 * words, then the coded bits.
 */
#include "tests/support/iff_builder.h"

#include <algorithm>
#include <array>

#include "Common/iff_format.h"

namespace iff {

Bytes Be16(uint16_t v) {
  Bytes out(2);
  PutBigEndian16(out.data(), v);
  return out;
}

Bytes Be32(uint32_t v) {
  Bytes out(4);
  PutBigEndian32(out.data(), v);
  return out;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

Bytes ChunkSized(const std::string& id, uint32_t size, const Bytes& data) {
  return Cat({Text(id), Be32(size), data});
}

// The size field counts the data without the pad: 3 data bytes give size 3 but 12 bytes in all.
Bytes Chunk(const std::string& id, const Bytes& data) {
  Bytes out = ChunkSized(id, static_cast<uint32_t>(data.size()), data);
  if (data.size() & 1) out.push_back(0);
  return out;
}

Bytes GroupSized(const std::string& id, uint32_t size, const std::string& type, const Bytes& body) {
  return Cat({Text(id), Be32(size), Text(type), body});
}

// The 4 covers the type word. No pad is added here, so a body with an odd length stays odd.
Bytes Group(const std::string& id, const std::string& type, const Bytes& body) {
  return GroupSized(id, static_cast<uint32_t>(4 + body.size()), type, body);
}

// Gives the 20 bytes of a BMHD: the origin and transparent colour are 0, the aspect is 1:1, and
// the page size repeats the image size.
Bytes BmhdData(uint16_t width, uint16_t height, uint8_t planes, uint8_t masking, uint8_t compression) {
  return Cat({Be16(width), Be16(height), Be16(0), Be16(0), Bytes{planes, masking, compression, 0},
              Be16(0), Bytes{1, 1}, Be16(width), Be16(height)});
}

Bytes Bmhd(uint16_t width, uint16_t height, uint8_t planes, uint8_t masking, uint8_t compression) {
  return Chunk("BMHD", BmhdData(width, height, planes, masking, compression));
}

Bytes Cmap(int entries) {
  Bytes data;
  for (int i = 0; i < 3 * entries; ++i) data.push_back(static_cast<uint8_t>(i));
  return Chunk("CMAP", data);
}

Bytes Camg(uint32_t mode) { return Chunk("CAMG", Be32(mode)); }

Bytes ZeroBody(const PageShape& layout) {
  // Each plane's row is rounded up to whole 16-bit words: width 16 gives 2 bytes, width 17 gives
  // 4.
  size_t planeRow = ((layout.width + 15u) / 8u) & ~1u;
  // Masking 1 stores a mask plane after the colour planes of every row, so it costs one more plane
  // row.
  size_t rowBytes = planeRow * (layout.planes + (layout.masking == 1 ? 1 : 0));
  Bytes body;
  for (int row = 0; row < layout.height; ++row) {
    if (layout.compression == 0) {
      body.insert(body.end(), rowBytes, 0);
      continue;
    }
    // Runs restart on each row, so none crosses a row's end. A row of 200 bytes becomes 129, 0
    // (128 zeros) and 185, 0 (72 zeros).
    for (size_t left = rowBytes; left > 0;) {
      size_t n = left < 128 ? left : 128;
      // A single zero goes out as a literal: control 0 means one byte follows as it is.
      if (n == 1) {
        body.push_back(0);
        body.push_back(0);
      } else {
        body.push_back(static_cast<uint8_t>(257 - n));
        body.push_back(0);
      }
      left -= n;
    }
  }
  return body;
}

Bytes Page(const PageShape& layout) {
  Bytes chunks = Bmhd(layout.width, layout.height, layout.planes, layout.masking, layout.compression);
  if (layout.cmapEntries > 0) chunks = Cat({chunks, Cmap(layout.cmapEntries)});
  if (layout.ham) chunks = Cat({chunks, Camg(0x800)});
  // BODY comes last, because a reader needs the header, palette and mode before it can make sense
  // of the rows.
  return Group("FORM", "ILBM", Cat({chunks, Chunk("BODY", ZeroBody(layout))}));
}

// Fields in the order PageShape holds them: width, height, planes, masking, compression,
// CMAP entries, HAM.
PageShape PaletteShape(uint16_t width, uint16_t height, uint8_t compression) {
  return {width, height, 3, MaskingNone, compression, 8, false};
}

PageShape HamShape(uint16_t width, uint16_t height, uint8_t compression) {
  return {width, height, 6, MaskingNone, compression, 16, true};
}

PageShape DeepShape(uint16_t width, uint16_t height, uint8_t compression) {
  return {width, height, 24, MaskingNone, compression, 0, false};
}

namespace {

// Children are indices into the node vector, not pointers, so they survive the vector's growth.
struct HuffmanNode {
  int symbol = -1;  // a leaf's byte; -1 for a branch
  int zero = -1, one = -1;
};

// Writes the branch `n` behind what `words` holds and returns the index of its word: the 1
// branch first (when it is not a leaf), then the 0 branch right before the node's own word.
size_t PutBranch(const std::vector<HuffmanNode>& nodes, int n, std::vector<uint16_t>* words) {
  // `n` must be a branch: a leaf's children are -1 and cannot be used as indices.
  const HuffmanNode& node = nodes[static_cast<size_t>(n)];
  const HuffmanNode& one = nodes[static_cast<size_t>(node.one)];
  const HuffmanNode& zero = nodes[static_cast<size_t>(node.zero)];
  // The 0 for a leaf is a filler; oneAt is read only when the 1 child is a branch.
  size_t oneAt = one.symbol < 0 ? PutBranch(nodes, node.one, words) : 0;
  if (zero.symbol >= 0) words->push_back(static_cast<uint16_t>(0x100 | zero.symbol));
  else PutBranch(nodes, node.zero, words);
  // Taken after both children are written, so the 0 child's own word sits at `at` - 1, where a 0
  // bit leads.
  size_t at = words->size();
  // A leaf's value is 0 to 255, so never negative, while an offset always is: with the branch at
  // word 0 and this one at word 3 it is -6, stored as 0xFFFA.
  if (one.symbol >= 0) words->push_back(static_cast<uint16_t>(one.symbol));
  else words->push_back(static_cast<uint16_t>(-2 * static_cast<int>(at - oneAt)));
  return at;
}

// Collects the path from the root to each leaf as a string of 0s and 1s, filed under the leaf's
// byte. Bytes without a leaf keep an empty code.
void CodesOf(const std::vector<HuffmanNode>& nodes, int n, const std::string& prefix, std::vector<std::string>* codes) {
  const HuffmanNode& node = nodes[static_cast<size_t>(n)];
  if (node.symbol >= 0) {
    (*codes)[static_cast<size_t>(node.symbol)] = prefix;
    return;
  }
  CodesOf(nodes, node.zero, prefix + "0", codes);
  CodesOf(nodes, node.one, prefix + "1", codes);
}

}  // namespace

// For the data 5, 5, 7 the lighter 7 gets code 0 and 5 gets code 1. The result is tree size 4,
// data size 3, the words 0x0107 and 0x0005, then the bits 110 padded to C0 00 00 00.
Bytes PchgHuffman(const Bytes& lineData) {
  std::vector<HuffmanNode> nodes;
  // (weight, order, node): the order keeps the tree the same on every build.
  std::vector<std::array<uint64_t, 3>> queue;
  uint64_t counts[256] = {};
  for (uint8_t b : lineData) ++counts[b];
  for (int v = 0; v < 256; ++v) {
    if (counts[v] == 0) continue;
    nodes.push_back({v, -1, -1});
    queue.push_back({counts[v], nodes.size(), nodes.size() - 1});
  }
  // One value alone still needs a branch: a second leaf that is never used.
  while (queue.size() < 2) {
    // The spare value differs from the one present, wrapping from 255 to 0. Empty input passes
    // here twice and gets leaves 0 and 1.
    int spare = nodes.empty() ? 0 : (nodes[0].symbol + 1) & 0xFF;
    nodes.push_back({spare, -1, -1});
    queue.push_back({0, nodes.size(), nodes.size() - 1});
  }
  // The standard heap functions keep the greatest element in front, so the comparison is turned
  // round to bring out the lightest. The order field is unique, so there are no ties.
  auto lighter = [](const std::array<uint64_t, 3>& a, const std::array<uint64_t, 3>& b) { return a > b; };
  std::make_heap(queue.begin(), queue.end(), lighter);
  while (queue.size() > 1) {
    std::pop_heap(queue.begin(), queue.end(), lighter);
    std::array<uint64_t, 3> a = queue.back();
    queue.pop_back();
    std::pop_heap(queue.begin(), queue.end(), lighter);
    std::array<uint64_t, 3> b = queue.back();
    queue.pop_back();
    nodes.push_back({-1, static_cast<int>(a[2]), static_cast<int>(b[2])});
    // Leaves have orders up to 256, so adding 256 places a merged branch behind every leaf of
    // equal weight.
    queue.push_back({a[0] + b[0], nodes.size() + 256, nodes.size() - 1});
    std::push_heap(queue.begin(), queue.end(), lighter);
  }
  // At least two entries went in, so the one remaining is a branch, as PutBranch requires.
  int root = static_cast<int>(queue[0][2]);
  std::vector<uint16_t> words;
  PutBranch(nodes, root, &words);
  std::vector<std::string> codes(256);
  CodesOf(nodes, root, "", &codes);
  std::string bits;
  for (uint8_t b : lineData) bits += codes[b];
  while (bits.size() % 32 != 0) bits += '0';
  // The second size is the count of bytes before coding; it tells a decoder where to stop, since
  // the padding zeros could read as further codes.
  Bytes out = Cat({Be32(static_cast<uint32_t>(2 * words.size())), Be32(static_cast<uint32_t>(lineData.size()))});
  for (uint16_t w : words) {
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w));
  }
  for (size_t i = 0; i < bits.size(); i += 8) out.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
  return out;
}

}  // namespace iff
