#include "palette_fit.h"

#include <algorithm>
#include <cstring>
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

std::string NeedsTrueColour(int depth) {
  return "the image has more than 256 colours; it needs 24 bits, not " + std::to_string(depth);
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

// The depth of a palette image whose largest index is `maxIndex`: the smallest that holds it,
// the image's own where it is to be kept, or the one wished.
bool ChooseIndexBits(uint8_t maxIndex, const DepthWish& wish, Image* image, int* depth, std::string* error) {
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
      *error = NeedsTrueColour(wish.depth);
      return false;
    }
    *depth = 24;
    return true;
  }
  uint8_t maxIndex = 0;
  for (uint8_t v : image->pixels) maxIndex = std::max(maxIndex, v);
  return ChooseIndexBits(maxIndex, wish, image, depth, error);
}

bool FitRowsDepth(ImageRows* rows, Image* shape, const DepthWish& wish, uint32_t reduceTo, int* depth, RowFit* fit,
                  bool* reduce, std::string* error) {
  *reduce = false;
  const uint32_t width = shape->width;
  fit->from = shape->kind;
  const bool indexed = shape->kind == ImageKind::Indexed;
  std::vector<uint8_t> row(size_t(width) * (indexed ? 1 : 3));
  // The first pass: the largest index, or the colours in order of first appearance.
  const bool collect = !indexed && wish.depth != 24;
  std::vector<Rgb> palette;
  bool tooMany = false;
  uint8_t maxIndex = 0;
  bool used[256] = {};
  uint32_t last = 0xFFFFFFFFu;
  for (uint32_t y = 0; y < shape->height; ++y) {
    if (!NextImageRow(rows, row.data(), error)) return false;
    if (indexed) {
      for (uint8_t v : row) used[v] = true;
      continue;
    }
    for (uint32_t x = 0; collect && !tooMany && x < width; ++x) {
      const uint8_t* p = &row[3 * size_t(x)];
      const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      // Runs of one colour are common: skip the lookup for them.
      if (key == last) continue;
      last = key;
      if (fit->indexOf.count(key)) continue;
      if (palette.size() == 256) {
        tooMany = true;
        break;
      }
      fit->indexOf.emplace(key, static_cast<uint8_t>(palette.size()));
      palette.push_back(Rgb{p[0], p[1], p[2]});
    }
  }
  for (int v = 0; indexed && v < 256; ++v) {
    if (used[v]) maxIndex = static_cast<uint8_t>(v);
  }
  if (reduceTo > 0) {
    // The colours the page would show, as CountColours counts them: more than reduceTo
    // leaves the image to the reduction, which needs it whole.
    uint32_t colours = tooMany ? 257u : static_cast<uint32_t>(palette.size());
    if (indexed) {
      std::vector<uint32_t> seen;
      for (int v = 0; v < 256; ++v) {
        if (!used[v]) continue;
        const Rgb c = size_t(v) < shape->palette.size() ? shape->palette[v] : Rgb{0, 0, 0};
        seen.push_back(uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue);
      }
      std::sort(seen.begin(), seen.end());
      colours = static_cast<uint32_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
    }
    if (colours > reduceTo) {
      *reduce = true;
      fit->indexOf.clear();
      return true;
    }
  }
  if (!RewindImageRows(rows, error)) return false;
  if (indexed) {
    // Indices the palette lacks show as black.
    if (shape->palette.size() < maxIndex + 1u) shape->palette.resize(maxIndex + 1u, Rgb{0, 0, 0});
    shape->indexBits = BitsForEntries(static_cast<uint32_t>(shape->palette.size()));
  }
  if (wish.depth == 24) {
    fit->to = ImageKind::Rgb;
    if (indexed) fit->palette.swap(shape->palette);
    shape->palette.clear();
    shape->kind = ImageKind::Rgb;
    *depth = 24;
    return true;
  }
  if (!indexed) {
    if (tooMany) {
      fit->indexOf.clear();
      fit->to = ImageKind::Rgb;
      if (wish.depth != 0) {
        *error = NeedsTrueColour(wish.depth);
        return false;
      }
      *depth = 24;
      return true;
    }
    shape->kind = ImageKind::Indexed;
    shape->indexBits = BitsForEntries(static_cast<uint32_t>(palette.size()));
    shape->palette.swap(palette);
    maxIndex = static_cast<uint8_t>(shape->palette.size() - 1);
  }
  fit->to = ImageKind::Indexed;
  return ChooseIndexBits(maxIndex, wish, shape, depth, error);
}

bool FitShapeDepth(Image* shape, uint8_t maxIndex, const DepthWish& wish, int* depth, RowFit* fit, std::string* error) {
  fit->from = shape->kind;
  fit->to = shape->kind;
  if (wish.depth == 24) {
    if (shape->kind == ImageKind::Indexed) {
      fit->to = ImageKind::Rgb;
      fit->palette.swap(shape->palette);
      shape->palette.clear();
      shape->kind = ImageKind::Rgb;
    }
    *depth = 24;
    return true;
  }
  if (shape->kind == ImageKind::Rgb) {
    if (wish.depth != 0) {
      *error = NeedsTrueColour(wish.depth);
      return false;
    }
    *depth = 24;
    return true;
  }
  DepthWish kept = wish;
  kept.keepDepth = true;
  return ChooseIndexBits(maxIndex, kept, shape, depth, error);
}

void FitRow(const RowFit& fit, const uint8_t* in, uint32_t width, uint8_t* out) {
  if (fit.from == ImageKind::Indexed && fit.to == ImageKind::Rgb) {
    for (uint32_t x = 0; x < width; ++x) {
      const Rgb c = in[x] < fit.palette.size() ? fit.palette[in[x]] : Rgb{0, 0, 0};
      out[3 * size_t(x)] = c.red;
      out[3 * size_t(x) + 1] = c.green;
      out[3 * size_t(x) + 2] = c.blue;
    }
  } else if (fit.from == ImageKind::Rgb && fit.to == ImageKind::Indexed) {
    uint32_t last = 0xFFFFFFFFu;
    uint8_t lastIndex = 0;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = in + 3 * size_t(x);
      const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      if (key != last) {
        const auto found = fit.indexOf.find(key);
        // A colour the first pass did not see (the file changed in between) becomes index 0.
        lastIndex = found == fit.indexOf.end() ? 0 : found->second;
        last = key;
      }
      out[x] = lastIndex;
    }
  } else {
    std::memcpy(out, in, size_t(width) * (fit.to == ImageKind::Indexed ? 1 : 3));
  }
}
