// The ilbm command's own walk of an IFF file to one page's headers.
#include "page_extras.h"

#include <cstdio>

namespace {

struct Reader {
  std::FILE* file = nullptr;
  int64_t length = 0;
};

uint32_t Id(const char* text) { return BigEndian32(reinterpret_cast<const uint8_t*>(text)); }

// An identifier as text, printable or not.
std::string IdText(uint32_t id) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(id >> shift & 0xFF);
    out += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return out;
}

// The form identifier shown to a person: "PBM " reads as "PBM".
std::string FormText(uint32_t type) {
  std::string text = IdText(type);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int64_t Position(const Reader& r) { return static_cast<int64_t>(std::ftell(r.file)); }
bool SeekTo(const Reader& r, int64_t at) { return std::fseek(r.file, static_cast<long>(at), SEEK_SET) == 0; }
bool ReadBytes(const Reader& r, uint8_t* out, size_t count) { return std::fread(out, 1, count, r.file) == count; }
uint64_t Even(uint32_t size) { return uint64_t(size) + (size & 1u); }

// The chunks of one FORM from its first chunk on, up to its body. Like the module, the walk
// does not stop at the FORM's own end: the body may be sought behind it.
void ScanForm(const Reader& r, uint32_t type, PageExtras* e) {
  const bool acbm = type == Id("ACBM");
  const char* bodyName = acbm ? "ABIT" : "BODY";
  for (;;) {
    uint8_t header[8];
    const int64_t at = Position(r);
    if (!ReadBytes(r, header, 8)) {
      if (!e->haveBmhd) e->problem = at >= r.length ? "no BMHD chunk" : "the file ends inside a chunk header";
      else e->problem = std::string("no ") + bodyName + " chunk";
      return;
    }
    const uint32_t id = BigEndian32(header), size = BigEndian32(header + 4);
    const int64_t data = at + 8;
    if (Even(size) > 0x7FFFFFFFu) {
      e->problem = "the " + IdText(id) + " chunk's size (" + std::to_string(size) + ") is not a size a file can have";
      return;
    }
    if (id == Id("BMHD") && !e->haveBmhd) {
      uint8_t b[20];
      if (!ReadBytes(r, b, 20)) {
        e->problem = "the BMHD chunk is cut short";
        return;
      }
      e->haveBmhd = true;
      e->width = BigEndian16(b);
      e->height = BigEndian16(b + 2);
      e->planes = b[8];
      e->masking = b[9];
      e->compression = b[10];
      e->transparent = BigEndian16(b + 12);
      e->xAspect = b[14];
      e->yAspect = b[15];
      e->pageWidth = static_cast<int16_t>(BigEndian16(b + 16));
      e->pageHeight = static_cast<int16_t>(BigEndian16(b + 18));
      // The module reads exactly 20 bytes of BMHD and goes on from there.
      continue;
    }
    if (e->haveBmhd && (id == Id("CAMG") || id == Id("camg"))) {
      // The module reads 4 data bytes, whatever the size says, and goes on from there.
      uint8_t m[4] = {0, 0, 0, 0};
      const size_t got = std::fread(m, 1, 4, r.file);
      e->haveCamg = got == 4;
      e->camg = BigEndian32(m);
      continue;
    }
    if (id == Id("DPI ") && size >= 4) {
      uint8_t d[4];
      if (ReadBytes(r, d, 4)) {
        e->haveDpi = true;
        e->dpiX = BigEndian16(d);
        e->dpiY = BigEndian16(d + 2);
      }
    }
    if (e->haveBmhd && (id == Id("CMAP") || id == Id("cmap"))) e->haveCmap = true;
    const bool body = e->haveBmhd && (acbm ? id == Id("ABIT") : id == Id("BODY") || id == Id("body"));
    if (body) {
      e->bodyOffset = data;
      e->bodySize = size;
      return;
    }
    if (data + int64_t(Even(size)) > r.length) {
      e->problem = "the " + IdText(id) + " chunk's size (" + std::to_string(size) + ") runs past the end of the file";
      return;
    }
    if (!SeekTo(r, data + int64_t(Even(size)))) return;
  }
}

void WalkFile(const Reader& r, uint32_t page, PageExtras* e) {
  uint8_t header[12];
  if (r.length < 12 || !ReadBytes(r, header, 12)) {
    e->containerProblem = true;
    e->problem = "too short for an IFF file (" + std::to_string(r.length) + " bytes)";
    return;
  }
  const uint32_t id = BigEndian32(header), size = BigEndian32(header + 4), type = BigEndian32(header + 8);
  if (id != Id("FORM") && id != Id("CAT ") && id != Id("LIST")) {
    e->containerProblem = true;
    e->problem = "not an IFF file";
    return;
  }
  if (id == Id("LIST")) {
    e->containerProblem = true;
    e->problem = "LIST files are not supported";
    return;
  }
  if (id == Id("FORM") && type != Id("ILBM") && type != Id("PBM ") && type != Id("ACBM")) {
    e->containerProblem = true;
    e->problem = "FORM " + FormText(type) + " is not supported";
    return;
  }
  // The module wants the outer group to fill the file exactly.
  if (uint64_t(size) + 8 != uint64_t(r.length)) {
    e->containerProblem = true;
    e->problem = uint64_t(size) + 8 > uint64_t(r.length)
                     ? "the file is cut short: its " + FormText(id) + " says " + std::to_string(size + 8ull) +
                           " bytes, the file holds " + std::to_string(r.length)
                     : "the file has " + std::to_string(r.length - 8 - int64_t(size)) + " bytes behind its " +
                           FormText(id) + " group";
    return;
  }
  if (id == Id("FORM")) {
    e->form = type == Id("PBM ") ? PageForm::Pbm : type == Id("ACBM") ? PageForm::Acbm : PageForm::Ilbm;
    ScanForm(r, type, e);
    return;
  }
  // A CAT: its FORM ILBM members are the pages; past the last, the last is described.
  e->multiPage = true;
  uint32_t pages = 0;
  int64_t lastPage = -1;  // behind the header of the last page met
  for (int64_t at = 12; at + 12 <= r.length;) {
    uint8_t member[12];
    if (!SeekTo(r, at) || !ReadBytes(r, member, 12)) break;
    const uint32_t memberSize = BigEndian32(member + 4);
    if (BigEndian32(member) == Id("FORM") && BigEndian32(member + 8) == Id("ILBM")) {
      lastPage = at + 12;
      if (++pages == page) {
        ScanForm(r, Id("ILBM"), e);
        return;
      }
    }
    at += 8 + int64_t(Even(memberSize));
  }
  if (pages == 0) {
    e->containerProblem = true;
    e->problem = "the multi-page file holds no FORM ILBM page";
    return;
  }
  if (SeekTo(r, lastPage)) ScanForm(r, Id("ILBM"), e);
}

}  // namespace

bool ReadPageExtras(const std::string& path, uint32_t page, PageExtras* extras) {
  *extras = PageExtras{};
  Reader r;
  r.file = std::fopen(path.c_str(), "rb");
  if (!r.file) return false;
  if (std::fseek(r.file, 0, SEEK_END) == 0) r.length = static_cast<int64_t>(std::ftell(r.file));
  std::rewind(r.file);
  WalkFile(r, page, extras);
  extras->fileLength = r.length;
  const bool failed = std::ferror(r.file) != 0;
  std::fclose(r.file);
  return !failed;
}

const char* FormName(PageForm form) {
  return form == PageForm::Pbm ? "PBM" : form == PageForm::Acbm ? "ACBM" : "ILBM";
}

bool IsHam(const PageExtras& e) { return e.haveCamg && (e.camg & CamgHam) != 0; }

bool IsHalfBrite(const PageExtras& e) {
  return e.haveCamg && (e.camg & CamgExtraHalfBrite) != 0 && !IsHam(e) && e.planes == 6;
}

bool IsInterlaced(const PageExtras& e) { return e.haveCamg && (e.camg & CamgLace) != 0; }
