#include "alpha.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Common/TOOLFUNC.h"
#include "Common/ilbm_records.h"
#include "filter/vdat_body.h"
#include "host/results.h"
#include "messages.h"

namespace {

// The body's bytes as the file holds them (a body said to run past the file's end is cut
// there, as the module meets it).
bool ReadBody(const std::string& path, const PageExtras& e, std::vector<uint8_t>* body) {
  const int64_t present = e.fileLength - e.bodyOffset;
  const size_t count = static_cast<size_t>(present < int64_t(e.bodySize) ? present : int64_t(e.bodySize));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  body->resize(count);
  const bool ok = std::fseek(f, static_cast<long>(e.bodyOffset), SEEK_SET) == 0 &&
                  std::fread(body->data(), 1, count, f) == count;
  std::fclose(f);
  return ok;
}

// The last plane row of every body row is the mask; a set bit is an opaque pixel. Packed
// rows are unpacked by the module's own ByteRun1 code, within the same window of bytes per
// row the module allows.
bool ReadMaskPlane(const std::string& path, const PageExtras& e, PageAlpha* result, std::string* why) {
  ImageDescriptor descriptor{};
  descriptor.Width = e.width;
  descriptor.Height = e.height;
  descriptor.BitsPerPixel = IsHam(e) ? 24 : e.planes;
  descriptor.PlaneRowBytes = PlaneRowBytesFor(e.width);
  descriptor.BodyRowBytes = (e.planes + 1) * descriptor.PlaneRowBytes;
  const int32_t rowBytes = descriptor.BodyRowBytes;
  const int32_t window = PackedReadSize(&descriptor);

  std::vector<uint8_t> body;
  if (!ReadBody(path, e, &body)) {
    *why = "cannot read the body for its mask plane";
    return false;
  }
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  std::vector<uint8_t> alpha(size_t(e.width) * e.height);
  const uint8_t* mask = row.data() + rowBytes - descriptor.PlaneRowBytes;
  size_t at = 0;
  int32_t status = ResultSuccess;
  for (uint32_t y = 0; y < e.height && status == ResultSuccess; ++y) {
    const size_t left = body.size() - at;
    if (e.compression == 0) {
      if (left < size_t(rowBytes)) status = ResultReadFailed;
      else std::memcpy(row.data(), body.data() + at, static_cast<size_t>(rowBytes));
      at += static_cast<size_t>(rowBytes);
    } else if (left == 0) {
      status = ResultEndOfData;
    } else {
      int32_t used = 0;
      const int32_t available = left < size_t(window) ? static_cast<int32_t>(left) : window;
      status = UnpackByteRun1(body.data() + at, available, row.data(), rowBytes, &used);
      at += static_cast<size_t>(used);
    }
    uint8_t* out = &alpha[size_t(y) * e.width];
    for (uint32_t x = 0; x < e.width && status == ResultSuccess; ++x)
      out[x] = (mask[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
  }
  if (status != ResultSuccess) {
    *why = std::string("cannot read the mask plane: ") + ResultMeaning(status);
    return false;
  }
  result->opacity = std::move(alpha);
  return true;
}

// An ACBM keeps its mask as one more whole plane behind the image planes in ABIT; an ABIT
// that stops before it leaves the page opaque.
bool ReadAcbmMaskPlane(const std::string& path, const PageExtras& e, PageAlpha* result, std::string* why) {
  const size_t planeRow = static_cast<size_t>(PlaneRowBytesFor(e.width));
  const size_t planeBytes = planeRow * e.height;
  std::vector<uint8_t> body;
  if (!ReadBody(path, e, &body)) {
    *why = "cannot read the ABIT chunk for its mask plane";
    return false;
  }
  if (body.size() < planeBytes * (e.planes + 1)) return true;
  const uint8_t* mask = body.data() + planeBytes * e.planes;
  std::vector<uint8_t> alpha(size_t(e.width) * e.height);
  for (uint32_t y = 0; y < e.height; ++y, mask += planeRow)
    for (uint32_t x = 0; x < e.width; ++x) alpha[size_t(y) * e.width + x] = (mask[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
  result->opacity = std::move(alpha);
  return true;
}

// A compression 2 body keeps the mask as one more VDAT chunk behind the image planes',
// decoded by the module's own VDAT code; a body without it leaves the page opaque.
bool ReadVdatMaskPlane(const std::string& path, const PageExtras& e, PageAlpha* result, std::string* why) {
  std::vector<uint8_t> body;
  if (!ReadBody(path, e, &body)) {
    *why = "cannot read the body for its mask plane";
    return false;
  }
  const int32_t columns = (e.width + 15) / 16;
  const size_t planeRow = 2 * size_t(columns);
  size_t at = 0;
  for (int plane = 0; at + 8 <= body.size(); ++plane) {
    const uint32_t size = BigEndian32(body.data() + at + 4);
    if (std::memcmp(body.data() + at, "VDAT", 4) != 0 || size > body.size() - at - 8) return true;
    if (plane < e.planes) {
      at += 8 + size_t(size) + (size & 1u);
      continue;
    }
    std::vector<uint8_t> mask(planeRow * e.height);
    if (DecodeVdatPlane(body.data() + at + 8, static_cast<int32_t>(size), mask.data(), columns, e.height) !=
        ResultSuccess) {
      *why = "cannot read the mask plane: its VDAT chunk does not decode";
      return false;
    }
    std::vector<uint8_t> alpha(size_t(e.width) * e.height);
    for (uint32_t y = 0; y < e.height; ++y) {
      const uint8_t* row = mask.data() + planeRow * y;
      for (uint32_t x = 0; x < e.width; ++x) alpha[size_t(y) * e.width + x] = (row[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
    }
    result->opacity = std::move(alpha);
    return true;
  }
  return true;
}

}  // namespace

bool ReadPageAlpha(const std::string& path, const PageExtras& e, ImageKind kind, int indexBits, PageAlpha* alpha,
                   std::string* why) {
  *alpha = PageAlpha{};
  if (!e.haveBmhd) return true;
  if (e.masking == MaskingTransparentColor && kind == ImageKind::Indexed && e.transparent < (1u << indexBits)) {
    alpha->transparentIndex = e.transparent;
    return true;
  }
  // PBM rows have no room for a mask plane.
  if (e.masking != MaskingHasMask || e.bodyOffset < 0 || e.form == PageForm::Pbm) return true;
  if (e.form == PageForm::Acbm) return ReadAcbmMaskPlane(path, e, alpha, why);
  if (e.compression == CompressionVerticalWords) return ReadVdatMaskPlane(path, e, alpha, why);
  return ReadMaskPlane(path, e, alpha, why);
}

void LoadPageAlpha(const std::string& name, const std::string& path, uint32_t page, uint32_t width, uint32_t height,
                   ImageKind kind, int indexBits, bool outputKeepsAlpha, const std::string& outputName,
                   PageAlpha* alpha) {
  *alpha = PageAlpha{};
  PageExtras extras;
  std::string why;
  // The walk must have found the page the module described.
  if (!ReadPageExtras(path, page, &extras) || extras.width != width || extras.height != height) return;
  if (!ReadPageAlpha(path, extras, kind, indexBits, alpha, &why)) Note(name, why + "; the page is written without alpha");
  if (outputKeepsAlpha || (alpha->opacity.empty() && alpha->transparentIndex < 0)) return;
  Note(outputName, "PPM, PGM and PBM have no alpha: the page's transparency is left out (PNG and PAM keep it)");
  *alpha = PageAlpha{};
}
