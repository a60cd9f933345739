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

// After png_read_info: the size checked, libpng told to give 8-bit indices or RGB(A), the
// palette kept. Called under the caller's setjmp.
bool PreparePngRows(PngRead* s) {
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
  if (rowBytes != size_t(s->width) * s->channels) png_error(s->png, "unexpected row layout");
  return true;
}

bool DecodePng(PngInput* input, PngRead* s, PngFailure* failure) {
  if (setjmp(failure->jump)) return false;
  png_set_read_fn(s->png, input, ReadPngBytes);
  png_read_info(s->png, s->info);
  if (!PreparePngRows(s)) return false;
  const size_t expected = size_t(s->width) * s->channels;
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

namespace {

// Where the next image of a netpbm stream starts behind `at` (blanks between images are
// allowed); data.size() when none follows.
size_t NextNetpbmImage(const std::vector<uint8_t>& data, size_t at) {
  while (at < data.size() && std::isspace(data[at])) ++at;
  if (data.size() - at >= 2 && data[at] == 'P' && data[at + 1] >= '1' && data[at + 1] <= '7') return at;
  return data.size();
}

// Bytes of the file from `start`, at most `count`; `*atEnd` when they reach the file's end.
bool ReadFilePart(const std::string& path, uint64_t start, size_t count, std::vector<uint8_t>* data, bool* atEnd,
                  std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail(error, std::string("cannot open the file for reading: ") + std::strerror(errno));
  data->clear();
  bool bad = start > 0 && std::fseek(f, static_cast<long>(start), SEEK_SET) != 0;
  uint8_t buffer[65536];
  while (!bad && data->size() < count) {
    const size_t n = std::fread(buffer, 1, std::min(sizeof buffer, count - data->size()), f);
    if (n == 0) break;
    data->insert(data->end(), buffer, buffer + n);
  }
  bad = bad || std::ferror(f) != 0;
  *atEnd = data->size() < count || std::fgetc(f) == EOF;
  std::fclose(f);
  if (bad) return Fail(error, "read failed");
  return true;
}

// The netpbm image at `start` of the file, read whole: the bytes from there are read in
// growing parts until one holds the image with a byte to spare (a number cut at the part's
// end would read as another), so an image of a stream costs about its own size, not the
// file's. `*next` is where a further image starts, 0 when none follows.
bool ReadNetpbmAt(const std::string& path, uint64_t start, Image* image, ReadNotes* notes, uint64_t* next,
                  std::string* error) {
  std::vector<uint8_t> data;
  for (size_t part = size_t(1) << 16;; part *= 2) {
    bool atEnd = false;
    if (!ReadFilePart(path, start, part, &data, &atEnd, error)) return false;
    size_t at = 0;
    std::string why;
    ReadNotes partNotes;
    if (ReadNetpbm(data, &at, image, &partNotes, &why) && (atEnd || at < data.size())) {
      notes->format = partNotes.format;
      notes->alphaDropped = notes->alphaDropped || partNotes.alphaDropped;
      at = NextNetpbmImage(data, at);
      // Blanks up to the part's end may hide an image behind them: look again from there.
      if (at == data.size() && !atEnd) {
        std::vector<uint8_t> rest;
        uint64_t from = start + data.size();
        for (;;) {
          bool restEnd = false;
          if (!ReadFilePart(path, from, size_t(1) << 16, &rest, &restEnd, error)) return false;
          size_t k = 0;
          while (k < rest.size() && std::isspace(rest[k])) ++k;
          if (k < rest.size()) {
            *next = rest.size() - k >= 2 && rest[k] == 'P' && rest[k + 1] >= '1' && rest[k + 1] <= '7' ? from + k : 0;
            return true;
          }
          if (restEnd) break;
          from += rest.size();
        }
        *next = 0;
        return true;
      }
      *next = at < data.size() ? start + at : 0;
      return true;
    }
    if (atEnd) return Fail(error, why.empty() ? "file cut short: pixel data missing" : why);
  }
}

// The image at `start` of the file (0 for any but the further images of a netpbm stream).
bool ReadImageStarting(const std::string& path, uint64_t start, Image* image, ReadNotes* notes, uint64_t* next,
                       std::string* error) {
  *next = 0;
  std::vector<uint8_t> head;
  bool atEnd = false;
  if (!ReadFilePart(path, start, 8, &head, &atEnd, error)) return false;
  switch (SniffImage(head.data(), head.size())) {
    case InputKind::Png: {
#if defined(ILBM_HAVE_PNG) || defined(ILBM_HAVE_STB_PNG)
      std::vector<uint8_t> data;
      if (start != 0 || !ReadWholeFile(path, &data, error)) return start == 0 ? false : Fail(error, "not a PAM or PNM file");
      return ReadPng(data, image, notes, error);
#else
      return Fail(error, "PNG is not supported in this build of ilbm; use PAM or PNM");
#endif
    }
    case InputKind::Netpbm:
      return ReadNetpbmAt(path, start, image, notes, next, error);
    case InputKind::Iff:
      return Fail(error, "an IFF file, not a PNG, PAM or PNM image");
    case InputKind::Unknown:
      break;
  }
  return Fail(error, head.empty() ? "empty file" : "not a PNG, PAM or PNM image");
}

}  // namespace

bool ReadImage(const std::string& path, Image* image, std::string* error) {
  ReadNotes notes;
  return ReadImageWithNotes(path, image, &notes, error);
}

bool ReadImageWithNotes(const std::string& path, Image* image, ReadNotes* notes, std::string* error) {
  uint64_t next = 0;
  return ReadImageAt(path, 0, image, notes, &next, error);
}

bool ReadImageAt(const std::string& path, uint64_t start, Image* image, ReadNotes* notes, uint64_t* next,
                 std::string* error) {
  try {
    return ReadImageStarting(path, start, image, notes, next, error);
  } catch (const std::bad_alloc&) {
    *image = Image();
    return Fail(error, "out of memory");
  }
}

// ---- row by row ----

namespace {

enum class RowsFrom { Whole, Netpbm, Png };

// Enough of the file for any header but one padded with kilobytes of comments, which is
// read whole instead.
const size_t kHeadBytes = 65536;

}  // namespace

struct ImageRows {
  RowsFrom from = RowsFrom::Whole;
  std::string path;
  uint64_t start = 0;      // where the image starts in the file
  uint64_t nextStart = 0;  // where the next image of a netpbm stream starts; 0: none follows
  ReadNotes kept;  // what the rows told so far
  ReadNotes* notes = &kept;
  uint32_t width = 0, height = 0;
  uint32_t next = 0;  // the number of the row NextImageRow gives next
  Image whole;        // RowsFrom::Whole: the image, read at once
  FILE* file = nullptr;
  std::vector<uint8_t> fileRow;  // one row as the file holds it
  Samples samples;               // RowsFrom::Netpbm
  uint64_t dataAt = 0;           // where the netpbm samples start
#if defined(ILBM_HAVE_PNG)
  PngRead png;
  PngFailure failure;
#endif
};

namespace {

void ReleaseRows(ImageRows* r) {
#if defined(ILBM_HAVE_PNG)
  if (r->png.png) png_destroy_read_struct(&r->png.png, r->png.info ? &r->png.info : nullptr, nullptr);
  r->png = PngRead();
#endif
  if (r->file) std::fclose(r->file);
  r->file = nullptr;
}

// One row of netpbm samples as red, green, blue bytes, as ReadNetpbm makes them.
void NetpbmRow(const Samples& s, const uint8_t* in, uint8_t* out, ReadNotes* notes) {
  const uint64_t width = s.width;
  if (s.packed) {
    for (uint64_t x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = (in[x / 8] >> (7 - x % 8) & 1) ? 0 : 255;
    return;
  }
  if (s.maxval == 255 && s.depth == 3) {
    std::memcpy(out, in, width * 3);
    return;
  }
  if (s.maxval == 255 && s.depth == 1) {
    for (uint64_t x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
    return;
  }
  const uint32_t maxval = static_cast<uint32_t>(s.maxval);
  const bool wide = maxval > 255;
  const bool alpha = s.depth == 2 || s.depth == 4;
  for (uint64_t x = 0; x < width; ++x) {
    uint32_t v[4];
    for (uint64_t c = 0; c < s.depth; ++c) {
      const uint64_t i = x * s.depth + c;
      const uint32_t raw = wide ? (uint32_t(in[2 * i]) << 8 | in[2 * i + 1]) : in[i];
      v[c] = std::min(raw, maxval);
    }
    if (s.depth <= 2) {
      out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = To8Bits(v[0], maxval);
    } else {
      out[3 * x] = To8Bits(v[0], maxval);
      out[3 * x + 1] = To8Bits(v[1], maxval);
      out[3 * x + 2] = To8Bits(v[2], maxval);
    }
    if (alpha && v[s.depth - 1] != maxval) notes->alphaDropped = true;
  }
}

// Where a further image of a netpbm stream starts at or behind `at` (blanks between images
// are allowed); 0 when none follows.
bool FindNextImage(FILE* file, uint64_t at, uint64_t* next, std::string* error) {
  *next = 0;
  if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0) return Fail(error, "cannot seek in the file");
  for (int c; (c = std::fgetc(file)) != EOF; ++at) {
    if (std::isspace(c)) continue;
    const int kind = std::fgetc(file);
    if (c == 'P' && kind >= '1' && kind <= '7') *next = at;
    return true;
  }
  return std::ferror(file) == 0 || Fail(error, "read failed");
}

// A raw netpbm header from the image's first bytes (`head`, of the `remaining` bytes from the
// image's start to the file's end); false with `whole` set where the image is better read
// whole (plain samples, a header longer than the bytes read).
bool StartNetpbmRows(ImageRows* r, const std::vector<uint8_t>& head, uint64_t remaining, std::string* error,
                     bool* whole) {
  static const char* const kNames[] = {"PBM", "PGM", "PPM", "PBM", "PGM", "PPM", "PAM"};
  const bool partial = head.size() < remaining;
  Reader reader{head, 2};
  Samples s;
  bool ok = true;
  if (head[1] == '7') {
    std::string magicLine;
    ok = (head[2] == '\n' || head[2] == '\r' || head[2] == ' ') && reader.Line(&magicLine);
  }
  std::string why;
  ok = ok && (head[1] == '7' ? ParsePamHeader(&reader, &s, &why) : ParsePnmHeader(&reader, head[1], &s, &why));
  // A header that may run past the bytes read, or plain samples: the whole reader says what
  // it makes of them.
  if (!ok || s.plain || (partial && reader.at + 64 > head.size())) {
    *whole = true;
    return false;
  }
  r->notes->format = kNames[head[1] - '1'];
  if (!SizeAcceptable(s.width, s.height, error)) return false;
  if (s.maxval < 1 || s.maxval > 65535) return Fail(error, "maxval " + std::to_string(s.maxval) + " not supported");
  const uint64_t rowBytes = s.packed ? (s.width + 7) / 8 : s.width * s.depth * (s.maxval > 255 ? 2 : 1);
  if (remaining - reader.at < rowBytes * s.height) return Fail(error, "file cut short: pixel data missing");
  r->samples = s;
  r->dataAt = r->start + reader.at;
  if (!FindNextImage(r->file, r->dataAt + rowBytes * s.height, &r->nextStart, error)) return false;
  r->fileRow.assign(rowBytes, 0);
  r->width = static_cast<uint32_t>(s.width);
  r->height = static_cast<uint32_t>(s.height);
  return std::fseek(r->file, static_cast<long>(r->dataAt), SEEK_SET) == 0 || Fail(error, "cannot seek in the file");
}

#if defined(ILBM_HAVE_PNG)

// libpng reading from the open file up to the first row; false with `whole` set for an
// interlaced image, whose rows come in passes.
bool StartPngRows(ImageRows* r, std::string* error, bool* whole) {
  PngRead* s = &r->png;
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r->failure, PngError, PngWarning);
  if (s->png) s->info = png_create_info_struct(s->png);
  if (!s->info) return Fail(error, "out of memory");
  if (setjmp(r->failure.jump))
    return Fail(error, r->failure.message[0] ? std::string("bad PNG file: ") + r->failure.message : "cannot read the PNG file");
  png_init_io(s->png, r->file);
  png_read_info(s->png, s->info);
  if (png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE) {
    *whole = true;
    return false;
  }
  if (!PreparePngRows(s)) return SizeAcceptable(s->width, s->height, error);
  r->width = s->width;
  r->height = s->height;
  r->fileRow.assign(size_t(s->width) * s->channels, 0);
  return true;
}

bool NextPngRow(ImageRows* r, uint8_t* row, std::string* error) {
  PngRead* s = &r->png;
  if (setjmp(r->failure.jump))
    return Fail(error, r->failure.message[0] ? std::string("bad PNG file: ") + r->failure.message : "cannot read the PNG file");
  png_read_row(s->png, r->fileRow.data(), nullptr);
  const uint8_t* in = r->fileRow.data();
  if (s->indexed) {
    for (uint32_t x = 0; x < s->width; ++x)
      if (in[x] < s->paletteAlpha.size() && s->paletteAlpha[in[x]] != 255) r->notes->alphaDropped = true;
    std::memcpy(row, in, s->width);
  } else if (s->channels == 4) {
    for (uint32_t x = 0; x < s->width; ++x) {
      if (in[4 * x + 3] != 255) r->notes->alphaDropped = true;
      std::memcpy(row + 3 * size_t(x), in + 4 * size_t(x), 3);
    }
  } else {
    std::memcpy(row, in, size_t(s->width) * 3);
  }
  return true;
}

#endif

// Opens the file and reads up to its first row; `shape` (when given) gets what the image is.
bool StartRows(ImageRows* r, Image* shape, std::string* error) {
  bool whole = false;
  r->file = std::fopen(r->path.c_str(), "rb");
  if (!r->file) return Fail(error, std::string("cannot open the file for reading: ") + std::strerror(errno));
  if (r->start > 0 && std::fseek(r->file, static_cast<long>(r->start), SEEK_SET) != 0)
    return Fail(error, "cannot seek in the file");
  std::vector<uint8_t> head(kHeadBytes);
  head.resize(std::fread(head.data(), 1, head.size(), r->file));
  uint64_t remaining = head.size();
  if (head.size() == kHeadBytes) {
    if (std::fseek(r->file, 0, SEEK_END) != 0) return Fail(error, "cannot seek in the file");
    const long end = std::ftell(r->file);
    if (end < 0 || uint64_t(end) < r->start) return Fail(error, "cannot seek in the file");
    remaining = static_cast<uint64_t>(end) - r->start;
  }
  const InputKind kind = SniffImage(head.data(), head.size());
  bool ok = false;
  if (kind == InputKind::Netpbm && head.size() >= 3 && head[1] >= '1' && head[1] <= '7') {
    r->from = RowsFrom::Netpbm;
    ok = StartNetpbmRows(r, head, remaining, error, &whole);
    if (ok && shape) {
      shape->kind = ImageKind::Rgb;
      shape->palette.clear();
    }
#if defined(ILBM_HAVE_PNG)
  } else if (kind == InputKind::Png && r->start == 0) {
    r->notes->format = "PNG";
    r->from = RowsFrom::Png;
    ok = std::fseek(r->file, 0, SEEK_SET) == 0 && StartPngRows(r, error, &whole);
    if (ok && shape) {
      shape->kind = r->png.indexed ? ImageKind::Indexed : ImageKind::Rgb;
      shape->palette = r->png.palette;
      shape->indexBits = BitsFor(std::max<uint32_t>(1, static_cast<uint32_t>(shape->palette.size())));
    }
#endif
  } else {
    whole = true;
  }
  if (whole) {
    ReleaseRows(r);
    error->clear();
    r->from = RowsFrom::Whole;
    if (!ReadImageAt(r->path, r->start, &r->whole, r->notes, &r->nextStart, error)) return false;
    r->width = r->whole.width;
    r->height = r->whole.height;
    if (shape) {
      shape->kind = r->whole.kind;
      shape->indexBits = r->whole.indexBits;
      shape->palette = r->whole.palette;
    }
    ok = true;
  }
  if (ok && shape) {
    shape->width = r->width;
    shape->height = r->height;
    shape->pixels.clear();
  }
  return ok;
}

bool NextRow(ImageRows* r, uint8_t* row, std::string* error) {
  if (r->next >= r->height && !RewindImageRows(r, error)) return false;
  const uint32_t y = r->next++;
  switch (r->from) {
    case RowsFrom::Whole: {
      const size_t rowBytes = size_t(r->width) * (r->whole.kind == ImageKind::Indexed ? 1 : 3);
      std::memcpy(row, r->whole.pixels.data() + y * rowBytes, rowBytes);
      return true;
    }
    case RowsFrom::Netpbm:
      if (std::fread(r->fileRow.data(), 1, r->fileRow.size(), r->file) != r->fileRow.size())
        return Fail(error, "file cut short: pixel data missing");
      NetpbmRow(r->samples, r->fileRow.data(), row, r->notes);
      return true;
    case RowsFrom::Png:
#if defined(ILBM_HAVE_PNG)
      return NextPngRow(r, row, error);
#else
      break;
#endif
  }
  return Fail(error, "cannot read the image");
}

}  // namespace

ImageRows* OpenImageRows(const std::string& path, uint64_t start, Image* shape, std::string* error) {
  ImageRows* r = nullptr;
  try {
    r = new ImageRows;
    r->path = path;
    r->start = start;
    if (StartRows(r, shape, error)) return r;
  } catch (const std::bad_alloc&) {
    Fail(error, "out of memory");
  }
  CloseImageRows(r);
  return nullptr;
}

bool NextImageRow(ImageRows* rows, uint8_t* row, std::string* error) {
  try {
    return NextRow(rows, row, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
}

bool RewindImageRows(ImageRows* rows, std::string* error) {
  rows->next = 0;
  if (rows->from == RowsFrom::Whole) return true;
  ReleaseRows(rows);
  try {
    // The same file read again: what it is was learnt the first time.
    return StartRows(rows, nullptr, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
}

const ReadNotes& ImageRowNotes(const ImageRows* rows) { return rows->kept; }

uint64_t NextImageStart(const ImageRows* rows) { return rows->nextStart; }

void CloseImageRows(ImageRows* rows) {
  if (!rows) return;
  ReleaseRows(rows);
  delete rows;
}
