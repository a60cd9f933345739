// HAM decoding pixel after pixel, as the format describes it.
#include "tests/support/reference_kernels.h"

namespace testhost {

void DecodeHamRowByTheRules(const HamPage* page, uint8_t* const* pixels, const uint8_t* mergedRow) {
  int32_t m = page->Planes;
  int32_t dataBits = m == 6 ? 4 : 6;
  uint32_t dataMask = (1u << dataBits) - 1;
  // The low bits a modify step leaves alone: 0x0F with 4 data bits, 0x03 with 6.
  uint32_t keepMask = (1u << (8 - dataBits)) - 1;
  const uint8_t* palette = page->Palette;
  uint32_t paletteCount = static_cast<uint32_t>(page->PaletteCount > 0 ? page->PaletteCount : 0);
  // Every row starts from black, so nothing carries over from the row above.
  uint32_t red = 0, green = 0, blue = 0;
  for (int32_t i = 0; i < page->Width; ++i) {
    uint32_t value = m == 8 ? mergedRow[i] : FetchMergedValue(mergedRow, m, i);
    uint32_t data = value & dataMask;
    switch (value >> dataBits) {
      case 0:
        if (data < paletteCount) {
          // Palette entries take 4 bytes each, blue first, while the output pixel is written red
          // first.
          blue = palette[4 * data];
          green = palette[4 * data + 1];
          red = palette[4 * data + 2];
        } else {
          red = green = blue = 0;  // beyond a short CMAP: black
        }
        break;
      // Data replaces the high bits of one channel and the other two stay: in HAM6, value 0x1A
      // after blue 0x35 gives blue 0xA5.
      case 1: blue = data << (8 - dataBits) | (blue & keepMask); break;
      case 2: red = data << (8 - dataBits) | (red & keepMask); break;
      default: green = data << (8 - dataBits) | (green & keepMask); break;
    }
    uint8_t* pixel = pixels[i];
    pixel[0] = static_cast<uint8_t>(red);
    pixel[1] = static_cast<uint8_t>(green);
    pixel[2] = static_cast<uint8_t>(blue);
  }
}

}  // namespace testhost
