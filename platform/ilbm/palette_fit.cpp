#include "palette_fit.h"

#include <algorithm>
#include <unordered_map>

namespace {

// The palette of a true-colour image in order of first appearance; false past 256 colours.
bool CollectPalette(const Image& image, std::vector<Rgb>* palette, std::vector<uint8_t>* indices) {
  std::unordered_map<uint32_t, uint8_t> seen;
  const size_t count = size_t(image.width) * image.height;
  indices->resize(count);
  uint32_t last = 0xFFFFFFFFu;
  uint8_t lastIndex = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &image.pixels[3 * i];
    const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    // Runs of one colour are common: skip the lookup for them.
    if (key != last) {
      auto found = seen.find(key);
      if (found == seen.end()) {
        if (palette->size() == 256) return false;
        found = seen.emplace(key, static_cast<uint8_t>(palette->size())).first;
        palette->push_back(Rgb{p[0], p[1], p[2]});
      }
      last = key;
      lastIndex = found->second;
    }
    (*indices)[i] = lastIndex;
  }
  return true;
}

void ExpandToRgb(Image* image) {
  std::vector<uint8_t> rgb(image->pixels.size() * 3);
  for (size_t i = 0; i < image->pixels.size(); ++i) {
    const uint8_t v = image->pixels[i];
    const Rgb c = v < image->palette.size() ? image->palette[v] : Rgb{0, 0, 0};
    rgb[3 * i] = c.red;
    rgb[3 * i + 1] = c.green;
    rgb[3 * i + 2] = c.blue;
  }
  image->pixels.swap(rgb);
  image->palette.clear();
  image->kind = ImageKind::Rgb;
}

}  // namespace

int BitsForEntries(uint32_t entries) {
  int bits = 1;
  while (bits < 8 && (1u << bits) < entries) ++bits;
  return bits;
}

bool FitDepth(Image* image, const DepthWish& wish, int* depth, std::string* error) {
  if (wish.depth == 24) {
    if (image->kind == ImageKind::Indexed) ExpandToRgb(image);
    *depth = 24;
    return true;
  }
  if (image->kind == ImageKind::Rgb && !wish.keepDepth) {
    std::vector<Rgb> palette;
    std::vector<uint8_t> indices;
    if (CollectPalette(*image, &palette, &indices)) {
      image->kind = ImageKind::Indexed;
      image->indexBits = BitsForEntries(static_cast<uint32_t>(palette.size()));
      image->palette.swap(palette);
      image->pixels.swap(indices);
    }
  }
  if (image->kind == ImageKind::Rgb) {
    if (wish.depth != 0) {
      *error = "the image has more than 256 colours; it needs 24 bits, not " + std::to_string(wish.depth);
      return false;
    }
    *depth = 24;
    return true;
  }
  uint8_t maxIndex = 0;
  for (uint8_t v : image->pixels) maxIndex = std::max(maxIndex, v);
  const int needed = BitsForEntries(maxIndex + 1u);
  int chosen = wish.keepDepth ? std::max(image->indexBits, needed) : needed;
  if (wish.depth != 0) {
    if (wish.depth < needed) {
      *error = "the image needs " + std::to_string(maxIndex + 1u) + " palette entries; " + std::to_string(wish.depth) +
               (wish.depth == 1 ? " bit holds " : " bits hold ") + std::to_string(1u << wish.depth);
      return false;
    }
    chosen = wish.depth;
  }
  image->indexBits = chosen;
  if (image->palette.size() > (size_t(1) << chosen)) image->palette.resize(size_t(1) << chosen);
  *depth = chosen;
  return true;
}
