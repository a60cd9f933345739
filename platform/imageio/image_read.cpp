// Reading PNG (through libpng, where built with it), PAM and every PNM form (P1 to P6, plain
// and raw, any maxval) into an Image. The kind comes from the first bytes, not the name.
// Samples of any maxval become 8 bits as round(v * 255 / maxval), in every format alike.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "image_io.h"
#include "image_read.h"
#include "png_failure.h"

#if defined(ILBM_HAVE_PNG)
#include <png.h>
#elif defined(ILBM_HAVE_STB_PNG)
#include <stb_image.h>
#endif

namespace {

// Nothing an ILBM page can hold is larger; the pixel bound keeps a lying header from asking
// for gigabytes before the data proves it is there.
const uint32_t kMaxSide = 65535;
const uint64_t kMaxPixels = uint64_t(1) << 28;

bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

bool SizeAcceptable(uint64_t width, uint64_t height, std::string* error) {
  if (width == 0 || height == 0) return Fail(error, "image has no pixels");
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
    return Fail(error, "image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
  return true;
}

uint8_t To8Bits(uint32_t v, uint32_t maxval) {
  if (v > maxval) v = maxval;
  return static_cast<uint8_t>((uint64_t(v) * 255 + maxval / 2) / maxval);
}

// ---- netpbm: P1 to P6 (PBM, PGM, PPM, plain and raw) and P7 (PAM) ----

struct Reader {
  const std::vector<uint8_t>& data;
  size_t at = 0;

  bool AtSpace() const { return at < data.size() && std::isspace(data[at]); }
  void SkipSpaceAndComments() {
    while (at < data.size()) {
      if (std::isspace(data[at])) {
        ++at;
      } else if (data[at] == '#') {
        while (at < data.size() && data[at] != '\n' && data[at] != '\r') ++at;
      } else {
        break;
      }
    }
  }
  bool Number(uint64_t* value) {
    SkipSpaceAndComments();
    if (at >= data.size() || !std::isdigit(data[at])) return false;
    uint64_t v = 0;
    while (at < data.size() && std::isdigit(data[at])) {
      v = v * 10 + (data[at++] - '0');
      if (v > 0xFFFFFFFFu) return false;
    }
    *value = v;
    return true;
  }
  // A plain PBM pixel is one digit, with or without blanks between pixels.
  bool Bit(uint64_t* value) {
    SkipSpaceAndComments();
    if (at >= data.size() || (data[at] != '0' && data[at] != '1')) return false;
    *value = data[at++] - '0';
    return true;
  }
  // One header line of a PAM file, without its line end.
  bool Line(std::string* line) {
    if (at >= data.size()) return false;
    size_t end = at;
    while (end < data.size() && data[end] != '\n') ++end;
    line->assign(reinterpret_cast<const char*>(data.data()) + at, end - at);
    at = end < data.size() ? end + 1 : end;
    return true;
  }
};

// The layout of the samples after a netpbm header.
struct Samples {
  uint64_t width = 0, height = 0, depth = 0, maxval = 0;
  bool plain = false;     // P1, P2, P3: decimal numbers
  bool bitmap = false;    // P1, P4: 1 is black
  bool packed = false;    // P4: eight pixels a byte
};

bool ParsePnmHeader(Reader* r, char kind, Samples* s, std::string* error) {
  s->bitmap = kind == '1' || kind == '4';
  s->plain = kind >= '1' && kind <= '3';
  s->packed = kind == '4';
  s->depth = kind == '3' || kind == '6' ? 3 : 1;
  s->maxval = 1;
  if (!r->Number(&s->width) || !r->Number(&s->height) || (!s->bitmap && !r->Number(&s->maxval)))
    return Fail(error, "bad PNM header");
  // Raw samples start after exactly one blank.
  if (!s->plain) {
    if (!r->AtSpace()) return Fail(error, "bad PNM header");
    ++r->at;
  }
  return true;
}

bool ParsePamHeader(Reader* r, Samples* s, std::string* error) {
  std::string tupltype;
  bool sawEnd = false;
  std::string line;
  while (!sawEnd && r->Line(&line)) {
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    size_t keyEnd = line.find_first_of(" \t\r", start);
    std::string key = line.substr(start, keyEnd == std::string::npos ? std::string::npos : keyEnd - start);
    std::string value;
    if (keyEnd != std::string::npos) {
      size_t v = line.find_first_not_of(" \t", keyEnd);
      if (v != std::string::npos) value = line.substr(v);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    }
    uint64_t* field = key == "WIDTH" ? &s->width : key == "HEIGHT" ? &s->height
                    : key == "DEPTH" ? &s->depth : key == "MAXVAL" ? &s->maxval : nullptr;
    if (field) {
      char* end = nullptr;
      unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || *end || n > 0xFFFFFFFFull) return Fail(error, "bad PAM header field " + key);
      *field = n;
    } else if (key == "TUPLTYPE") {
      tupltype = value;
    } else if (key == "ENDHDR") {
      sawEnd = true;
    } else {
      return Fail(error, "bad PAM header line '" + line + "'");
    }
  }
  if (!sawEnd) return Fail(error, "PAM header without ENDHDR");
  if (s->depth < 1 || s->depth > 4) return Fail(error, "PAM depth " + std::to_string(s->depth) + " not supported");
  if (!tupltype.empty() && tupltype != "RGB" && tupltype != "RGB_ALPHA" && tupltype != "GRAYSCALE" &&
      tupltype != "GRAYSCALE_ALPHA" && tupltype != "BLACKANDWHITE" && tupltype != "BLACKANDWHITE_ALPHA")
    return Fail(error, "PAM tuple type '" + tupltype + "' not supported");
  return true;
}

// Every sample of the image, in file order, as read (not yet scaled).
bool ReadSamples(Reader* r, const Samples& s, std::vector<uint16_t>* out, std::string* error) {
  const uint64_t count = s.width * s.height * s.depth;
  const std::vector<uint8_t>& data = r->data;
  if (s.plain) {
    // Each sample takes at least one byte of text: a short file fails before any allocation.
    if (data.size() - r->at < count) return Fail(error, "file cut short: pixel data missing");
    out->resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t v = 0;
      if (!(s.bitmap ? r->Bit(&v) : r->Number(&v))) return Fail(error, "file cut short or bad sample in pixel data");
      // Numbers written out can say anything; netpbm refuses those above maxval, and so do we.
      if (v > s.maxval) {
        const uint64_t pixel = i / s.depth;
        return Fail(error, "sample " + std::to_string(v) + " at row " + std::to_string(pixel / s.width + 1) +
                               ", column " + std::to_string(pixel % s.width + 1) + " is above the maxval " +
                               std::to_string(s.maxval));
      }
      (*out)[i] = static_cast<uint16_t>(v);
    }
    return true;
  }
  if (s.packed) {
    const uint64_t rowBytes = (s.width + 7) / 8;
    if (data.size() - r->at < rowBytes * s.height) return Fail(error, "file cut short: pixel data missing");
    out->resize(count);
    const uint8_t* p = data.data() + r->at;
    for (uint64_t y = 0; y < s.height; ++y)
      for (uint64_t x = 0; x < s.width; ++x) (*out)[y * s.width + x] = p[y * rowBytes + x / 8] >> (7 - x % 8) & 1;
    r->at += rowBytes * s.height;
    return true;
  }
  const uint64_t sampleBytes = s.maxval > 255 ? 2 : 1;
  if (data.size() - r->at < count * sampleBytes) return Fail(error, "file cut short: pixel data missing");
  out->resize(count);
  const uint8_t* p = data.data() + r->at;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t v = sampleBytes == 2 ? (uint32_t(p[2 * i]) << 8 | p[2 * i + 1]) : p[i];
    (*out)[i] = static_cast<uint16_t>(std::min<uint64_t>(v, s.maxval));
  }
  r->at += count * sampleBytes;
  return true;
}

// The netpbm image that starts at `*at` in `data`; `*at` then points behind it, where a
// stream of several images has its next one.
bool ReadNetpbm(const std::vector<uint8_t>& data, size_t* at, Image* image, ReadNotes* notes, std::string* error) {
  const size_t start = *at;
  if (data.size() - start < 3 || data[start] != 'P' || data[start + 1] < '1' || data[start + 1] > '7')
    return Fail(error, "not a PAM or PNM file");
  static const char* const kNames[] = {"PBM", "PGM", "PPM", "PBM", "PGM", "PPM", "PAM"};
  const uint8_t kind = data[start + 1];
  notes->format = kNames[kind - '1'];
  Reader r{data, start + 2};
  Samples s;
  if (kind == '7') {
    if (data[start + 2] != '\n' && data[start + 2] != '\r' && data[start + 2] != ' ') return Fail(error, "bad PAM header");
    std::string magicLine;
    r.Line(&magicLine);
  }
  bool ok = kind == '7' ? ParsePamHeader(&r, &s, error) : ParsePnmHeader(&r, kind, &s, error);
  if (!ok) return false;
  if (!SizeAcceptable(s.width, s.height, error)) return false;
  if (s.maxval < 1 || s.maxval > 65535) return Fail(error, "maxval " + std::to_string(s.maxval) + " not supported");
  if (!s.plain && !s.packed && s.maxval == 255 && (s.depth == 3 || s.depth == 1)) {
    // Raw bytes of colour or grey at 8 bits are the pixels as they stand: no samples of 16
    // bits in between (a 4096 × 4096 PPM took a third of a save that way).
    const uint64_t count = s.width * s.height;
    if (data.size() - r.at < count * s.depth) return Fail(error, "file cut short: pixel data missing");
    image->width = static_cast<uint32_t>(s.width);
    image->height = static_cast<uint32_t>(s.height);
    image->kind = ImageKind::Rgb;
    image->palette.clear();
    const uint8_t* in = data.data() + r.at;
    if (s.depth == 3) {
      image->pixels.assign(in, in + count * 3);
    } else {
      image->pixels.resize(count * 3);
      for (uint64_t i = 0; i < count; ++i) image->pixels[3 * i] = image->pixels[3 * i + 1] = image->pixels[3 * i + 2] = in[i];
    }
    *at = r.at + count * s.depth;
    return true;
  }
  std::vector<uint16_t> samples;
  if (!ReadSamples(&r, s, &samples, error)) return false;
  *at = r.at;

  image->width = static_cast<uint32_t>(s.width);
  image->height = static_cast<uint32_t>(s.height);
  image->kind = ImageKind::Rgb;
  image->palette.clear();
  image->pixels.assign(s.width * s.height * 3, 0);
  const uint32_t maxval = static_cast<uint32_t>(s.maxval);
  const bool grey = s.depth <= 2;
  const bool alpha = s.depth == 2 || s.depth == 4;
  for (uint64_t i = 0; i < s.width * s.height; ++i) {
    const uint16_t* in = &samples[i * s.depth];
    uint8_t* out = &image->pixels[i * 3];
    if (s.bitmap) {
      out[0] = out[1] = out[2] = in[0] ? 0 : 255;
    } else if (grey) {
      out[0] = out[1] = out[2] = To8Bits(in[0], maxval);
    } else {
      out[0] = To8Bits(in[0], maxval);
      out[1] = To8Bits(in[1], maxval);
      out[2] = To8Bits(in[2], maxval);
    }
    if (alpha && in[s.depth - 1] != maxval) notes->alphaDropped = true;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail(error, std::string("cannot open the file for reading: ") + std::strerror(errno));
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return Fail(error, "read failed");
  return true;
}

// ---- PNG ----

#if defined(ILBM_HAVE_PNG)

int BitsFor(uint32_t entries) {
  int bits = 1;
  while (bits < 8 && (1u << bits) < entries) ++bits;
  return bits;
}

struct PngInput {
  const std::vector<uint8_t>* data;
  size_t at;
};

void ReadPngBytes(png_structp png, png_bytep out, png_size_t count) {
  PngInput* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (input->data->size() - input->at < count) png_error(png, "file cut short");
  std::memcpy(out, input->data->data() + input->at, count);
  input->at += count;
}

// Everything that lives across the setjmp is created by the caller, so a jump out of libpng
// skips no destructor.
struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_bytep> rows;
  std::vector<uint8_t> pixels;
  std::vector<Rgb> palette;
  std::vector<uint8_t> paletteAlpha;  // tRNS of a palette image
  png_uint_32 width = 0, height = 0;
  size_t channels = 0;  // 1 (indices), 3 (RGB) or 4 (RGB and alpha)
  bool indexed = false;
  bool tooLarge = false;
};

bool DecodePng(PngInput* input, PngRead* s, PngFailure* failure) {
  if (setjmp(failure->jump)) return false;
  png_set_read_fn(s->png, input, ReadPngBytes);
  png_read_info(s->png, s->info);
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(s->png, s->info, &s->width, &s->height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  if (s->width == 0 || s->height == 0 || s->width > kMaxSide || s->height > kMaxSide ||
      uint64_t(s->width) * s->height > kMaxPixels) {
    s->tooLarge = true;
    return false;
  }
  const bool transparency = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
  s->indexed = colorType == PNG_COLOR_TYPE_PALETTE;
  if (s->indexed) {
    png_set_packing(s->png);  // one index per byte
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(s->png, s->info, &entries, &count) & PNG_INFO_PLTE) {
      for (int i = 0; i < count && i < 256; ++i)
        s->palette.push_back(Rgb{entries[i].red, entries[i].green, entries[i].blue});
    }
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (transparency && png_get_tRNS(s->png, s->info, &alpha, &alphaCount, nullptr) && alpha)
      s->paletteAlpha.assign(alpha, alpha + std::min(alphaCount, 256));
    s->channels = 1;
  } else {
    // Rounded to the nearest 8-bit value, as the netpbm readers do.
    png_set_scale_16(s->png);
    png_set_expand_gray_1_2_4_to_8(s->png);
    if (transparency) png_set_tRNS_to_alpha(s->png);
    png_set_gray_to_rgb(s->png);
    s->channels = (colorType & PNG_COLOR_MASK_ALPHA) || transparency ? 4 : 3;
  }
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  const size_t rowBytes = png_get_rowbytes(s->png, s->info);
  const size_t expected = size_t(s->width) * s->channels;
  if (rowBytes != expected) png_error(s->png, "unexpected row layout");
  s->pixels.resize(expected * s->height);
  s->rows.resize(s->height);
  for (png_uint_32 y = 0; y < s->height; ++y) s->rows[y] = &s->pixels[y * expected];
  png_read_image(s->png, s->rows.data());
  png_read_end(s->png, nullptr);
  return true;
}

bool ReadPng(const std::vector<uint8_t>& data, Image* image, ReadNotes* notes, std::string* error) {
  notes->format = "PNG";
  PngInput input{&data, 0};
  PngFailure failure;
  PngRead s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  bool ok = s.info && DecodePng(&input, &s, &failure);
  png_destroy_read_struct(s.png ? &s.png : nullptr, s.info ? &s.info : nullptr, nullptr);
  if (!ok) {
    if (s.tooLarge) return SizeAcceptable(s.width, s.height, error);
    return Fail(error, failure.message[0] ? std::string("bad PNG file: ") + failure.message : "cannot read the PNG file");
  }

  image->width = s.width;
  image->height = s.height;
  if (s.indexed) {
    uint8_t maxIndex = 0;
    for (uint8_t v : s.pixels) {
      maxIndex = std::max(maxIndex, v);
      if (v < s.paletteAlpha.size() && s.paletteAlpha[v] != 255) notes->alphaDropped = true;
    }
    // Indices the palette lacks show as black, as PNG readers commonly do.
    uint32_t needed = std::max<uint32_t>(maxIndex + 1u, static_cast<uint32_t>(s.palette.size()));
    s.palette.resize(needed, Rgb{0, 0, 0});
    image->kind = ImageKind::Indexed;
    image->indexBits = BitsFor(needed);
    image->palette.swap(s.palette);
    image->pixels.swap(s.pixels);
    return true;
  }
  image->kind = ImageKind::Rgb;
  image->palette.clear();
  if (s.channels == 4) {
    const size_t count = size_t(s.width) * s.height;
    for (size_t i = 0; i < count; ++i) {
      if (s.pixels[4 * i + 3] != 255) notes->alphaDropped = true;
      std::memmove(&s.pixels[3 * i], &s.pixels[4 * i], 3);
    }
    s.pixels.resize(count * 3);
  }
  image->pixels.swap(s.pixels);
  return true;
}

#elif defined(ILBM_HAVE_STB_PNG)

// What a 32-bit process can hold of an image that stb_image decodes whole (3 bytes a pixel,
// 4 with alpha), its working copies included: 8192 x 8192 in colour fits, 16384 x 16384 not.
const uint64_t kMaxStbBytes = uint64_t(256) << 20;

// stb_image's reason, which it may not have set (a failed allocation inside it).
std::string StbReason(const char* what) {
  const char* reason = stbi_failure_reason();
  if (!reason) return std::string(what) + ": out of memory or corrupt";
  if (std::strcmp(reason, "outofmem") == 0) return "out of memory";
  return std::string(what) + ": " + reason;
}

// Every PNG comes as 8-bit red, green, blue: stb_image keeps no palette.
bool ReadPng(const std::vector<uint8_t>& data, Image* image, ReadNotes* notes, std::string* error) {
  notes->format = "PNG";
  if (data.size() > 0x7FFFFFFF) return Fail(error, "PNG file too large");
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  const int length = static_cast<int>(data.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes, length, &width, &height, &channels)) return Fail(error, StbReason("bad PNG file"));
  if (!SizeAcceptable(static_cast<uint64_t>(width), static_cast<uint64_t>(height), error)) return false;
  const bool hasAlpha = channels == 2 || channels == 4;
  // stb_image holds the image whole, three times over while it decodes (the inflated rows,
  // the pixels, this Image): beyond a bound a 32-bit process cannot hold it.
  const uint64_t decoded = uint64_t(width) * uint64_t(height) * (hasAlpha ? 4 : 3);
  if (decoded > kMaxStbBytes)
    return Fail(error, "PNG image too large for this build (" + std::to_string(width) + " x " + std::to_string(height) +
                           "; it reads PNG of at most " + std::to_string(kMaxStbBytes >> 20) +
                           " MiB of pixels: convert it to PAM or PPM first)");
  unsigned char* pixels = stbi_load_from_memory(bytes, length, &width, &height, &channels, hasAlpha ? 4 : 3);
  if (!pixels) return Fail(error, StbReason("bad PNG file"));
  const size_t count = size_t(width) * size_t(height);
  image->width = static_cast<uint32_t>(width);
  image->height = static_cast<uint32_t>(height);
  image->kind = ImageKind::Rgb;
  image->palette.clear();
  image->pixels.resize(count * 3);
  if (hasAlpha) {
    for (size_t i = 0; i < count; ++i) {
      if (pixels[4 * i + 3] != 255) notes->alphaDropped = true;
      std::memcpy(&image->pixels[3 * i], &pixels[4 * i], 3);
    }
  } else {
    std::memcpy(image->pixels.data(), pixels, count * 3);
  }
  stbi_image_free(pixels);
  return true;
}

#endif

}  // namespace

std::string LowerExtension(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool HavePng() {
#if defined(ILBM_HAVE_PNG) || defined(ILBM_HAVE_STB_PNG)
  return true;
#else
  return false;
#endif
}

bool PngKeepsPalettes() {
#if defined(ILBM_HAVE_PNG)
  return true;
#else
  return false;
#endif
}

InputKind SniffImage(const uint8_t* head, size_t length) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (length >= 8 && std::memcmp(head, kPng, 8) == 0) return InputKind::Png;
  if (length >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return InputKind::Netpbm;
  if (length >= 4 && (!std::memcmp(head, "FORM", 4) || !std::memcmp(head, "CAT ", 4) || !std::memcmp(head, "LIST", 4)))
    return InputKind::Iff;
  return InputKind::Unknown;
}

bool SniffFile(const std::string& path, InputKind* kind, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail(error, std::string("cannot open the file for reading: ") + std::strerror(errno));
  uint8_t head[8] = {};
  size_t n = std::fread(head, 1, sizeof head, f);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return Fail(error, "read failed");
  *kind = SniffImage(head, n);
  return true;
}

// Where the next image of a netpbm stream starts behind `at` (blanks between images are
// allowed); data.size() when none follows.
size_t NextNetpbmImage(const std::vector<uint8_t>& data, size_t at) {
  while (at < data.size() && std::isspace(data[at])) ++at;
  if (data.size() - at >= 2 && data[at] == 'P' && data[at + 1] >= '1' && data[at + 1] <= '7') return at;
  return data.size();
}

// The first image of the file, and with `images` every further image of a netpbm stream.
bool ReadImages(const std::string& path, Image* image, std::vector<Image>* images, ReadNotes* notes,
                std::string* error) {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(path, &data, error)) return false;
  switch (SniffImage(data.data(), data.size())) {
    case InputKind::Png:
#if defined(ILBM_HAVE_PNG) || defined(ILBM_HAVE_STB_PNG)
      return ReadPng(data, image, notes, error);
#else
      return Fail(error, "PNG is not supported in this build of ilbm; use PAM or PNM");
#endif
    case InputKind::Netpbm: {
      size_t at = 0;
      if (!ReadNetpbm(data, &at, image, notes, error)) return false;
      for (at = NextNetpbmImage(data, at); at < data.size(); at = NextNetpbmImage(data, at)) {
        // Read even when only counted: the next image starts where this one ends.
        Image next;
        ReadNotes nextNotes;
        std::string why;
        ++notes->moreImages;
        if (!ReadNetpbm(data, &at, &next, &nextNotes, &why)) {
          if (!images) break;
          return Fail(error, "image " + std::to_string(images->size() + 1) + " of the stream: " + why);
        }
        if (!images) continue;
        notes->alphaDropped = notes->alphaDropped || nextNotes.alphaDropped;
        images->push_back(std::move(next));
      }
      return true;
    }
    case InputKind::Iff:
      return Fail(error, "an IFF file, not a PNG, PAM or PNM image");
    case InputKind::Unknown:
      break;
  }
  return Fail(error, data.empty() ? "empty file" : "not a PNG, PAM or PNM image");
}

bool ReadImage(const std::string& path, Image* image, std::string* error) {
  ReadNotes notes;
  return ReadImageWithNotes(path, image, &notes, error);
}

bool ReadImageWithNotes(const std::string& path, Image* image, ReadNotes* notes, std::string* error) {
  try {
    return ReadImages(path, image, nullptr, notes, error);
  } catch (const std::bad_alloc&) {
    *image = Image();
    return Fail(error, "out of memory");
  }
}

bool ReadImageStream(const std::string& path, std::vector<Image>* images, ReadNotes* notes, std::string* error) {
  try {
    images->assign(1, Image{});
    return ReadImages(path, &(*images)[0], images, notes, error);
  } catch (const std::bad_alloc&) {
    images->clear();
    return Fail(error, "out of memory");
  }
}
