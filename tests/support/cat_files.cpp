/*
 * Builds IFF pages from the iff helpers, joins them into CAT files and takes such files apart
 * again. A page's shape and body bytes come from its index alone, so a test can build a page again
 * and compare it by value. Member turns letters into pages or chunks, Members collects them, and
 * CatOf or CatWithoutPads wraps the result. ListCat walks the members and CatShapeProblem checks
 * the CAT's own size field and length, which ListCat ignores.
 */
#include "tests/support/cat_files.h"

#include "Common/iff_format.h"
#include "tests/support/colour_forms.h"

namespace catfiles {

namespace {

uint32_t ReadBe32(const Bytes& bytes, size_t at) { return BigEndian32(bytes.data() + at); }

std::string Id(const Bytes& bytes, size_t at) { return std::string(bytes.begin() + at, bytes.begin() + at + 4); }

iff::PageShape DistinctShape(int index, bool big) {
  iff::PageShape layout;
  layout.width = DistinctWidth(index, big);
  layout.height = static_cast<uint16_t>(big ? 20 + 3 * index : 1 + index);
  layout.planes = 2;
  layout.cmapEntries = 4;
  return layout;
}

}  // namespace

uint16_t DistinctWidth(int index, bool big) { return static_cast<uint16_t>((big ? 300 : 8) + 16 * index); }

Bytes DistinctPage(int index, bool big) {
  iff::PageShape layout = DistinctShape(index, big);
  Bytes body = iff::ZeroBody(layout);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(index * 31 + i);
  Bytes chunks = iff::Cat({iff::Bmhd(layout.width, layout.height, layout.planes), iff::Cmap(layout.cmapEntries),
                           iff::Chunk("BODY", body)});
  return iff::Group("FORM", "ILBM", chunks);
}

Bytes LargePage(int index, uint32_t bytes) {
  iff::PageShape layout;
  layout.width = static_cast<uint16_t>(1600 + 16 * index);
  layout.planes = 8;
  layout.cmapEntries = 256;
  // Widths are multiples of 16, so plane rows need no padding and a row of 8 planes takes `width`
  // bytes: index 0 with 1000000 bytes gives 1600 a row and 625 rows. The height must fit 16 bits.
  layout.height = static_cast<uint16_t>(bytes / (layout.width / 8 * layout.planes));
  Bytes body = iff::ZeroBody(layout);
  // i / 253 shifts the pattern along, so it does not repeat every 256 bytes and a misplaced piece
  // shows.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(index * 31 + i + i / 253);
  Bytes chunks = iff::Cat({iff::Bmhd(layout.width, layout.height, layout.planes), iff::Cmap(layout.cmapEntries),
                           iff::Chunk("BODY", body)});
  return iff::Group("FORM", "ILBM", chunks);
}

Bytes OddMember() { return iff::Cat({iff::Text("ANNO"), iff::Be32(5), iff::Text("hello")}); }

Bytes OtherForm() { return iff::Group("FORM", "ACBM", DistinctPage(7)); }

Bytes OddPage() {
  Bytes page = DistinctPage(4);
  Bytes anno = iff::Cat({iff::Text("ANNO"), iff::Be32(3), iff::Text("abc")});
  page.insert(page.end(), anno.begin(), anno.end());
  // The appended chunk adds 11 bytes and no pad, so the FORM's big-endian size has to be written
  // again to cover it.
  uint32_t size = static_cast<uint32_t>(page.size() - 8);
  for (int i = 0; i < 4; ++i) page[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return page;
}

Bytes Member(char letter) {
  switch (letter) {
    case 'A': return DistinctPage(0);
    case 'B': return DistinctPage(1, true);
    case 'C': return DistinctPage(2);
    case 'X': return OtherForm();
    case 'P': return OddPage();
    case 'E': return colourforms::DeepPage(colourforms::Picture{7, 3, false}, "RGBA", 1).file;
    // 'O' lands here, and so does a letter not named above.
    default: return OddMember();
  }
}

std::vector<Bytes> Members(const std::string& letters) {
  std::vector<Bytes> out;
  for (char l : letters) out.push_back(Member(l));
  return out;
}

Bytes CatOf(const std::vector<Bytes>& members) {
  Bytes body;
  for (const Bytes& m : members) {
    body.insert(body.end(), m.begin(), m.end());
    if (m.size() & 1) body.push_back(0);  // the pad byte of an odd member
  }
  return iff::Group("CAT ", "ILBM", body);
}

Bytes CatWithoutPads(const std::vector<Bytes>& members) {
  Bytes body;
  for (const Bytes& m : members) body.insert(body.end(), m.begin(), m.end());
  return iff::Group("CAT ", "ILBM", body);
}

Listing ListCat(const Bytes& file) {
  Listing out;
  if (file.size() < 12 || Id(file, 0) != "CAT ") {
    out.problem = "not a CAT";
    return out;
  }
  size_t at = 12;
  // `at` never passes the file's end, so the subtraction cannot wrap. Fewer than 12 bytes left
  // over count as trailing.
  while (file.size() - at >= 12) {
    uint32_t size = ReadBe32(file, at + 4);
    // Summed in 64 bits: a size near 4 GB could wrap a 32-bit sum and pass the check below.
    uint64_t end = at + 8 + static_cast<uint64_t>(size);
    if (end > file.size()) {
      out.problem = "member at " + std::to_string(at) + " runs past the end";
      return out;
    }
    Bytes member(file.begin() + at, file.begin() + static_cast<size_t>(end));
    if (Id(file, at) == "FORM" && Id(file, at + 8) == "ILBM") out.pages.push_back(member);
    out.members.push_back(member);
    at = static_cast<size_t>(end);
    if ((size & 1) && at < file.size()) ++at;  // its pad byte
  }
  out.trailing = file.size() - at;
  return out;
}

std::string CatShapeProblem(const Bytes& file) {
  if (file.size() < 12 || Id(file, 0) != "CAT ") return "not a CAT";
  if (ReadBe32(file, 4) != file.size() - 8) {
    return "CAT size " + std::to_string(ReadBe32(file, 4)) + " for length " + std::to_string(file.size());
  }
  if (file.size() & 1) return "odd length " + std::to_string(file.size());
  return "";
}

}  // namespace catfiles
