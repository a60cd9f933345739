#include "colour_reduce.h"

#include <algorithm>
#include <vector>

#include "palette_fit.h"

#if ILBM_WITH_QUANTISER
#include <leptonica/allheaders.h>
#endif

uint32_t CountColours(const Image& image) {
  // One bit for each of the 2^24 colours (2 MiB): linear, whatever the image holds.
  std::vector<uint64_t> seen(size_t(1) << 18, 0);
  uint32_t colours = 0;
  const size_t count = size_t(image.width) * image.height;
  for (size_t i = 0; i < count; ++i) {
    uint32_t key;
    if (image.kind == ImageKind::Indexed) {
      const uint8_t v = image.pixels[i];
      const Rgb c = v < image.palette.size() ? image.palette[v] : Rgb{0, 0, 0};
      key = uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
    } else {
      const uint8_t* p = &image.pixels[3 * i];
      key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    uint64_t& word = seen[key >> 6];
    const uint64_t bit = uint64_t(1) << (key & 63);
    if ((word & bit) == 0) {
      word |= bit;
      ++colours;
    }
  }
  return colours;
}

#if ILBM_WITH_QUANTISER

namespace {

// Leptonica's own messages would repeat what the caller reports in its words.
void QuietLeptonica() { setMsgSeverity(L_SEVERITY_NONE); }

// The image as a 32-bit Leptonica picture; null where Leptonica cannot hold it.
PIX* ToPix(const Image& image) {
  if (image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFFu / 4 || image.height > 0x7FFFFFFFu)
    return nullptr;
  PIX* pix = pixCreate(static_cast<l_int32>(image.width), static_cast<l_int32>(image.height), 32);
  if (!pix) return nullptr;
  l_uint32* data = pixGetData(pix);
  const l_int32 wpl = pixGetWpl(pix);
  for (uint32_t y = 0; y < image.height; ++y) {
    l_uint32* line = data + size_t(y) * wpl;
    for (uint32_t x = 0; x < image.width; ++x) {
      const size_t i = size_t(y) * image.width + x;
      Rgb c;
      if (image.kind == ImageKind::Indexed) {
        const uint8_t v = image.pixels[i];
        c = v < image.palette.size() ? image.palette[v] : Rgb{0, 0, 0};
      } else {
        c = Rgb{image.pixels[3 * i], image.pixels[3 * i + 1], image.pixels[3 * i + 2]};
      }
      line[x] = l_uint32(c.red) << L_RED_SHIFT | l_uint32(c.green) << L_GREEN_SHIFT | l_uint32(c.blue) << L_BLUE_SHIFT;
    }
  }
  return pix;
}

// The palette the page keeps: the entries the pixels use, in the library's order, and of
// those only the `colours` most used where the median cut leaves more (it gives 3 for 2);
// `remap` takes each entry to its place in it, a dropped one to the nearest kept colour.
void KeepUsedEntries(const std::vector<Rgb>& mapped, const std::vector<size_t>& uses, uint32_t colours,
                     std::vector<Rgb>* palette, std::vector<uint8_t>* remap) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < mapped.size(); ++i)
    if (uses[i] != 0) kept.push_back(i);
  if (kept.size() > colours) {
    std::stable_sort(kept.begin(), kept.end(), [&](size_t a, size_t b) { return uses[a] > uses[b]; });
    kept.resize(colours);
    std::sort(kept.begin(), kept.end());
  }
  remap->assign(256, 0);
  std::vector<bool> isKept(mapped.size(), false);
  for (size_t k = 0; k < kept.size(); ++k) {
    palette->push_back(mapped[kept[k]]);
    (*remap)[kept[k]] = static_cast<uint8_t>(k);
    isKept[kept[k]] = true;
  }
  for (size_t i = 0; i < mapped.size(); ++i) {
    if (isKept[i] || uses[i] == 0) continue;
    int best = -1;
    for (size_t k = 0; k < palette->size(); ++k) {
      const Rgb& c = (*palette)[k];
      const int dr = c.red - mapped[i].red, dg = c.green - mapped[i].green, db = c.blue - mapped[i].blue;
      const int distance = dr * dr + dg * dg + db * db;
      if (best < 0 || distance < best) {
        best = distance;
        (*remap)[i] = static_cast<uint8_t>(k);
      }
    }
  }
}

}  // namespace

bool HaveColourReduction() { return true; }

bool ReduceColours(Image* image, uint32_t colours, std::string* error) {
  QuietLeptonica();
  PIX* pix = ToPix(*image);
  if (!pix) {
    *error = "the image is too large for colour reduction";
    return false;
  }
  // Median cut on a histogram of 6 bits a channel (the finest it takes: at its default of
  // 5, 257 nearby colours came out as 106 where 256 were allowed) of every pixel,
  // Floyd-Steinberg dithered, to an 8-bit colour-mapped picture; no black-and-white
  // shortcut, so that the colours asked for are what limits the palette.
  PIX* reduced = pixMedianCutQuantGeneral(pix, 1, 8, static_cast<l_int32>(colours), 6, 1, 0);
  pixDestroy(&pix);
  PIXCMAP* map = reduced ? pixGetColormap(reduced) : nullptr;
  const l_int32 entries = map ? pixcmapGetCount(map) : 0;
  if (!map || pixGetDepth(reduced) != 8 || entries < 1 || entries > 256) {
    if (reduced) pixDestroy(&reduced);
    *error = "colour reduction failed";
    return false;
  }
  std::vector<uint8_t> indices(size_t(image->width) * image->height);
  std::vector<size_t> uses(256, 0);
  const l_uint32* data = pixGetData(reduced);
  const l_int32 wpl = pixGetWpl(reduced);
  for (uint32_t y = 0; y < image->height; ++y) {
    const l_uint32* line = data + size_t(y) * wpl;
    uint8_t* out = &indices[size_t(y) * image->width];
    for (uint32_t x = 0; x < image->width; ++x) {
      out[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, x));
      ++uses[out[x]];
    }
  }
  std::vector<Rgb> mapped(static_cast<size_t>(entries));
  for (l_int32 i = 0; i < entries; ++i) {
    l_int32 r = 0, g = 0, b = 0;
    pixcmapGetColor(map, i, &r, &g, &b);
    mapped[i] = Rgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
  }
  std::vector<Rgb> palette;
  std::vector<uint8_t> remap;
  KeepUsedEntries(mapped, uses, colours, &palette, &remap);
  for (uint8_t& v : indices) v = remap[v];
  pixDestroy(&reduced);
  image->kind = ImageKind::Indexed;
  image->palette.swap(palette);
  image->pixels.swap(indices);
  image->indexBits = BitsForEntries(static_cast<uint32_t>(image->palette.size()));
  return true;
}

std::string ColourReductionLibrary() {
  char* version = getLeptonicaVersion();
  std::string text = version ? version : "leptonica";
  lept_free(version);
  return text;
}

#else

bool HaveColourReduction() { return false; }

bool ReduceColours(Image*, uint32_t, std::string* error) {
  *error = "colour reduction is not in this build";
  return false;
}

std::string ColourReductionLibrary() { return std::string(); }

#endif
