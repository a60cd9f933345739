// Reading PNG (through libpng, where built with it), PAM, PPM and PGM files into an Image.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <csetjmp>

#include "image_io.h"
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
// Both bounds are needed: 65535 x 65535 passes the side limit but is about sixteen times too many
// pixels, while 16384 x 16384 is exactly 2^28 and still accepted.
const uint64_t kMaxPixels = uint64_t(1) << 28;

bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

// The sides are tested before they are multiplied, so the product cannot wrap, whatever 64-bit
// values a header gives.
bool SizeAcceptable(uint64_t width, uint64_t height, std::string* error) {
  if (width == 0 || height == 0) return Fail(error, "image has no pixels");
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
    return Fail(error, "image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")");
  return true;
}

// ---- netpbm: P5 (PGM), P6 (PPM), P7 (PAM) ----

struct Reader {
  // Only a reference: the bytes must outlive the reader. They are unsigned, which std::isspace and
  // std::isdigit need for values above 127.
  const std::vector<uint8_t>& data;
  size_t at = 0;

  bool AtSpace() const { return at < data.size() && std::isspace(data[at]); }
  // The newline that ends a comment is left for the next round, which skips it as white space.
  void SkipSpaceAndComments() {
    while (at < data.size()) {
      if (std::isspace(data[at])) {
        ++at;
      } else if (data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
      } else {
        break;
      }
    }
  }
  // Reads one decimal number after any blanks and comments, and stops on the first character that
  // is no digit without consuming it. *value is written only on success.
  bool Number(uint64_t* value) {
    SkipSpaceAndComments();
    if (at >= data.size() || !std::isdigit(data[at])) return false;
    uint64_t v = 0;
    while (at < data.size() && std::isdigit(data[at])) {
      v = v * 10 + (data[at++] - '0');
      // Tested after each digit, so v is at most 4294967295 before the next multiplication and
      // cannot wrap 64 bits.
      if (v > 0xFFFFFFFFu) return false;
    }
    *value = v;
    return true;
  }
  // One header line of a PAM file, without its line end.
  bool Line(std::string* line) {
    if (at >= data.size()) return false;
    size_t end = at;
    while (end < data.size() && data[end] != '\n') ++end;
    // A carriage return before the newline stays in the line; ParsePamHeader treats it as blank.
    line->assign(reinterpret_cast<const char*>(data.data()) + at, end - at);
    at = end < data.size() ? end + 1 : end;
    return true;
  }
};

// The layout of the samples after a netpbm header.
struct Samples {
  // The zeros stand for "not given": a PAM header that omits a field is refused by the later
  // checks on size, depth and maxval.
  uint64_t width = 0, height = 0, depth = 0, maxval = 0;
  bool grey = false;  // depth 1 or 2: grey (plus alpha)
};

bool ParsePnmHeader(Reader* r, char kind, Samples* s, std::string* error) {
  if (!r->Number(&s->width) || !r->Number(&s->height) || !r->Number(&s->maxval) || !r->AtSpace())
    return Fail(error, "bad PPM/PGM header");
  // Exactly one byte is skipped, not all white space: the first sample may itself have the value
  // of a blank, such as 0x20 or 0x0A.
  ++r->at;  // the single blank before the samples
  s->depth = kind == '6' ? 3 : 1;
  s->grey = kind == '5';
  return true;
}

// Takes key and value lines in any order up to ENDHDR, leaving the reader on the first sample
// byte. A numeric field given twice keeps its last value.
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
      // From "WIDTH 640 \r" the key is "WIDTH" and the value starts as "640 \r"; trimming the end
      // leaves "640", which the number check below can accept in full.
      size_t v = line.find_first_not_of(" \t", keyEnd);
      if (v != std::string::npos) value = line.substr(v);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    }
    uint64_t* field = key == "WIDTH" ? &s->width : key == "HEIGHT" ? &s->height
                    : key == "DEPTH" ? &s->depth : key == "MAXVAL" ? &s->maxval : nullptr;
    if (field) {
      char* end = nullptr;
      unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      // strtoull accepts an empty string as 0, hence the separate test. *end catches "64x", and a
      // number too big for 64 bits comes back as the largest value, which the last test refuses.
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
  // The tuple type is only checked against the known names. How the samples are read depends on
  // the depth alone.
  if (!tupltype.empty() && tupltype != "RGB" && tupltype != "RGB_ALPHA" && tupltype != "GRAYSCALE" &&
      tupltype != "GRAYSCALE_ALPHA" && tupltype != "BLACKANDWHITE" && tupltype != "BLACKANDWHITE_ALPHA")
    return Fail(error, "PAM tuple type '" + tupltype + "' not supported");
  s->grey = s->depth <= 2;
  return true;
}

bool ReadNetpbm(const std::vector<uint8_t>& data, Image* image, std::string* error) {
  // The length test comes first, as the bytes up to data[2] are looked at here and below.
  if (data.size() < 3 || data[0] != 'P' || (data[1] != '5' && data[1] != '6' && data[1] != '7'))
    return Fail(error, "not a PAM, PPM or PGM file");
  Reader r{data, 2};
  Samples s;
  if (data[1] == '7') {
    if (data[2] != '\n' && data[2] != '\r' && data[2] != ' ') return Fail(error, "bad PAM header");
    std::string magicLine;
    // Drops what is left of the "P7" line, so that the header parser starts on a line of its own.
    r.Line(&magicLine);
  }
  bool ok = data[1] == '7' ? ParsePamHeader(&r, &s, error) : ParsePnmHeader(&r, data[1], &s, error);
  if (!ok) return false;
  // The size must pass before `need` is computed: with at most 2^28 pixels, 4 samples and 2 bytes
  // each, the product stays within 2^31.
  if (!SizeAcceptable(s.width, s.height, error)) return false;
  if (s.maxval < 1 || s.maxval > 65535) return Fail(error, "maxval " + std::to_string(s.maxval) + " not supported");
  const uint64_t sampleBytes = s.maxval > 255 ? 2 : 1;
  const uint64_t need = s.width * s.height * s.depth * sampleBytes;
  // r.at never goes past the end of the data, so the subtraction cannot wrap. Bytes after the
  // samples are ignored. The check also comes before the pixel buffer is allocated.
  if (data.size() - r.at < need) return Fail(error, "file cut short: pixel data missing");

  image->width = static_cast<uint32_t>(s.width);
  image->height = static_cast<uint32_t>(s.height);
  image->kind = ImageKind::Rgb;
  image->palette.clear();
  image->pixels.assign(s.width * s.height * 3, 0);
  const uint8_t* p = data.data() + r.at;
  // Scales one sample to 0..255 with rounding; `index` counts samples, not bytes, and two-byte
  // samples have the high byte first. With maxval 15, a 7 becomes (7 * 255 + 7) / 15 = 119.
  auto sample = [&](uint64_t index) -> uint8_t {
    uint32_t v = sampleBytes == 2 ? (uint32_t(p[2 * index]) << 8 | p[2 * index + 1]) : p[index];
    // Without the clamp a sample above maxval would wrap: 200 with maxval 100 scales to 510, which
    // as a byte is 254.
    if (v > s.maxval) v = static_cast<uint32_t>(s.maxval);
    return static_cast<uint8_t>((v * 255 + s.maxval / 2) / s.maxval);
  };
  for (uint64_t i = 0; i < s.width * s.height; ++i) {
    // With depth 4, pixel 2 starts at sample 8: 8, 9 and 10 are its colours and 11, the alpha, is
    // passed over. With depth 2 only the first sample is used.
    uint64_t base = i * s.depth;
    uint8_t* out = &image->pixels[i * 3];
    if (s.grey) {
      out[0] = out[1] = out[2] = sample(base);
    } else {
      out[0] = sample(base);
      out[1] = sample(base + 1);
      out[2] = sample(base + 2);
    }
  }
  return true;
}

// Appends to *data, so the caller hands in an empty vector.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail(error, "cannot open the file for reading");
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
  // and it must be asked before the file is closed.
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

// Everything that lives across the setjmp is created by the caller, so a jump out of libpng
// skips no destructor.
struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_bytep> rows;
  std::vector<uint8_t> pixels;
  std::vector<Rgb> palette;
  png_uint_32 width = 0, height = 0;
  bool indexed = false;
  // Tells ReadPng that the size was refused, since DecodePng returns false for that and for a
  // libpng error alike.
  bool tooLarge = false;
};

// Fills *s from a file whose signature has already been read. The caller keeps ownership of the
// libpng structures and frees them whatever the result.
bool DecodePng(FILE* f, PngRead* s, PngFailure* failure) {
  // An error inside libpng lands here a second time with a nonzero value. Nothing local is read
  // after the jump, so no variable needs to be volatile.
  if (setjmp(failure->jump)) return false;
  png_init_io(s->png, f);
  png_read_info(s->png, s->info);
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(s->png, s->info, &s->width, &s->height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  if (s->width == 0 || s->height == 0 || s->width > kMaxSide || s->height > kMaxSide ||
      uint64_t(s->width) * s->height > kMaxPixels) {
    s->tooLarge = true;
    return false;
  }
  s->indexed = colorType == PNG_COLOR_TYPE_PALETTE;
  if (s->indexed) {
    png_set_packing(s->png);  // one index per byte
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(s->png, s->info, &entries, &count) & PNG_INFO_PLTE) {
      for (int i = 0; i < count && i < 256; ++i)
        s->palette.push_back(Rgb{entries[i].red, entries[i].green, entries[i].blue});
    }
  } else {
    // Together these bring each remaining colour type to three 8-bit samples per pixel: 16-bit
    // samples lose their low byte, alpha is dropped, and grey is widened and then repeated.
    png_set_strip_16(s->png);
    png_set_strip_alpha(s->png);
    png_set_expand_gray_1_2_4_to_8(s->png);
    png_set_gray_to_rgb(s->png);
  }
  // Must come before png_read_update_info; png_read_image then runs all passes of an interlaced
  // file itself.
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  // Valid only after png_read_update_info, which brings the row size in line with the conversions
  // asked for above.
  const size_t rowBytes = png_get_rowbytes(s->png, s->info);
  const size_t expected = size_t(s->width) * (s->indexed ? 1 : 3);
  // The row pointers below lie `expected` bytes apart, so a longer row would run into the next one
  // and, at the bottom, past the buffer. png_error leaves through the setjmp above.
  if (rowBytes != expected) png_error(s->png, "unexpected row layout");
  s->pixels.resize(expected * s->height);
  s->rows.resize(s->height);
  // The pointers go into s->pixels, which must not be resized from here until the image is read.
  for (png_uint_32 y = 0; y < s->height; ++y) s->rows[y] = &s->pixels[y * expected];
  png_read_image(s->png, s->rows.data());
  // Reads on to the closing chunk, so a file that breaks off after its last row fails too.
  png_read_end(s->png, nullptr);
  return true;
}

bool ReadPng(const std::string& path, Image* image, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail(error, "cannot open the file for reading");
  uint8_t signature[8] = {};
  if (std::fread(signature, 1, 8, f) != 8 || png_sig_cmp(signature, 0, 8)) {
    std::fclose(f);
    return Fail(error, "not a PNG file");
  }
  PngFailure failure;
  PngRead s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, PngError, PngWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  bool ok = false;
  if (s.info) {
    // The signature check has consumed 8 bytes, and libpng must know not to expect them again.
    png_set_sig_bytes(s.png, 8);
    ok = DecodePng(f, &s, &failure);
  }
  png_destroy_read_struct(s.png ? &s.png : nullptr, s.info ? &s.info : nullptr, nullptr);
  std::fclose(f);
  if (!ok) {
    // DecodePng applied the same bounds, so this call returns false as well; it is made for the
    // error text with the dimensions.
    if (s.tooLarge) return SizeAcceptable(s.width, s.height, error);
    return Fail(error, failure.message[0] ? std::string("bad PNG file: ") + failure.message : "cannot read the PNG file");
  }

  image->width = s.width;
  image->height = s.height;
  if (s.indexed) {
    uint8_t maxIndex = 0;
    // With 4 palette entries and a highest index of 6, needed is 7: entries 4 to 6 are added in
    // black and indexBits becomes 3. A palette longer than the pixels use is kept whole.
    for (uint8_t v : s.pixels) maxIndex = std::max(maxIndex, v);
    // Indices the palette lacks show as black, as PNG readers commonly do.
    uint32_t needed = std::max<uint32_t>(maxIndex + 1u, static_cast<uint32_t>(s.palette.size()));
    s.palette.resize(needed, Rgb{0, 0, 0});
    image->kind = ImageKind::Indexed;
    image->indexBits = BitsFor(needed);
    image->palette.swap(s.palette);
  } else {
    image->kind = ImageKind::Rgb;
    image->palette.clear();
  }
  image->pixels.swap(s.pixels);
  return true;
}

#elif defined(ILBM_HAVE_STB_PNG)

// Every PNG comes as 8-bit red, green, blue: stb_image keeps no palette.
bool ReadPng(const std::string& path, Image* image, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail(error, "cannot open the file for reading");
  uint8_t signature[8] = {};
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::fread(signature, 1, 8, f) != 8 || std::memcmp(signature, kSignature, 8) != 0) {
    std::fclose(f);
    return Fail(error, "not a PNG file");
  }
  // stb_image reads from the current position and wants to see the signature itself.
  std::rewind(f);
  int width = 0, height = 0, channels = 0;
  // Looks only at the header and puts the file position back, so the size can be refused before
  // anything is decoded.
  if (!stbi_info_from_file(f, &width, &height, &channels)) {
    std::fclose(f);
    return Fail(error, std::string("bad PNG file: ") + stbi_failure_reason());
  }
  if (!SizeAcceptable(static_cast<uint64_t>(width), static_cast<uint64_t>(height), error)) {
    std::fclose(f);
    return false;
  }
  // The 3 asks for red, green and blue whatever the file holds; `channels` receives the file's own
  // count, which is not used.
  unsigned char* pixels = stbi_load_from_file(f, &width, &height, &channels, 3);
  std::fclose(f);
  if (!pixels) return Fail(error, std::string("bad PNG file: ") + stbi_failure_reason());
  image->width = static_cast<uint32_t>(width);
  image->height = static_cast<uint32_t>(height);
  image->kind = ImageKind::Rgb;
  image->palette.clear();
  image->pixels.assign(pixels, pixels + size_t(width) * height * 3);
  stbi_image_free(pixels);
  return true;
}

#endif

}  // namespace

// A dot before the last slash belongs to a folder: "scans.d/cover" has no extension,
// "scans.d/Cover.PNG" has "png". The result comes without the dot.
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

// Palettes survive only with libpng, whose ReadPng can return an Indexed image; the stb_image one
// always returns Rgb.
bool PngKeepsPalettes() {
#if defined(ILBM_HAVE_PNG)
  return true;
#else
  return false;
#endif
}

// The file name picks the reader, and the reader then checks the content. Among the netpbm names
// the extension does not matter further: a P5 file named .ppm is read as grey.
bool ReadImage(const std::string& path, Image* image, std::string* error) {
  const std::string ext = LowerExtension(path);
  if (ext == "png") {
#if defined(ILBM_HAVE_PNG) || defined(ILBM_HAVE_STB_PNG)
    return ReadPng(path, image, error);
#else
    return Fail(error, "this build of ilbm does not read PNG; use PAM or PPM");
#endif
  }
  if (ext == "pam" || ext == "ppm" || ext == "pgm" || ext == "pnm") {
    std::vector<uint8_t> data;
    if (!ReadWholeFile(path, &data, error)) return false;
    return ReadNetpbm(data, image, error);
  }
  return Fail(error, "cannot tell the image type from the file name (use .png, .pam, .ppm or .pgm)");
}
