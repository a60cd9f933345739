// Huffman-coded PCHG line data: a bit at a time down the tree, back to its root at a value.
#include "pchg_huffman.h"

#include "host/results.h"

namespace {

int32_t TreeWord(const uint8_t* tree, int32_t index) {
  return static_cast<int16_t>(static_cast<uint16_t>(tree[2 * index] << 8 | tree[2 * index + 1]));
}

}  // namespace

int32_t UnpackPchgHuffman(const uint8_t* tree, int32_t treeBytes, const uint8_t* packed, int32_t packedBytes,
                          uint8_t* out, int32_t outBytes) {
  const int32_t root = treeBytes / 2 - 1;
  if (root < 0) return ResultBadFile;
  int32_t node = root;
  int32_t produced = 0;
  for (int32_t at = 0; produced < outBytes; ++at) {
    if (at >= packedBytes) return ResultBadFile;
    const uint32_t bits = packed[at];
    for (int32_t b = 7; b >= 0 && produced < outBytes; --b) {
      if ((bits >> b) & 1u) {
        const int32_t word = TreeWord(tree, node);
        if (word >= 0) {
          out[produced++] = static_cast<uint8_t>(word);
          node = root;
        } else {
          // A byte offset, halved toward zero as the format's own decoder does.
          node += word / 2;
          if (node < 0) return ResultBadFile;
        }
      } else {
        if (--node < 0) return ResultBadFile;
        const int32_t word = TreeWord(tree, node);
        if (word > 0 && (word & 0x100) != 0) {
          out[produced++] = static_cast<uint8_t>(word);
          node = root;
        }
      }
    }
  }
  return ResultSuccess;
}
