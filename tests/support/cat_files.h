// Multi-page fixtures: CAT files of pages that tell themselves apart, and a listing of a
// CAT's members parsed straight from its bytes (an odd member followed by its pad byte).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/iff_builder.h"

namespace catfiles {

using iff::Bytes;

// Page `index` (0, 1, 2, ...): a FORM ILBM whose width and height are its own, and whose
// BODY bytes carry the index, so two pages never share their bytes. big pages exceed 1024.
Bytes DistinctPage(int index, bool big = false);
uint16_t DistinctWidth(int index, bool big = false);

// A FORM ILBM of about `bytes` bytes (8 planes, raw rows), its BODY bytes carrying the index:
// for files of several megabytes, whose moves take more than one piece.
Bytes LargePage(int index, uint32_t bytes);

// A plain chunk member of odd length (13 bytes, its pad byte not included).
Bytes OddMember();
// A FORM of another type holding a FORM ILBM: a member, but no page.
Bytes OtherForm();

// A FORM ILBM of odd size (an odd chunk at its end), distinct as page 4.
Bytes OddPage();

// Members by letter: A, B, C distinct pages (B big), X a FORM of another type, O an odd
// chunk, P an odd-sized page, E a FORM DEEP (a page alone, a member of a CAT); Members
// spells several.
Bytes Member(char letter);
std::vector<Bytes> Members(const std::string& letters);

// "CAT ", size, "ILBM" and the members end to end, each odd one followed by a zero pad byte.
Bytes CatOf(const std::vector<Bytes>& members);
// The same without pad bytes, as some foreign writers leave them out.
Bytes CatWithoutPads(const std::vector<Bytes>& members);

struct Listing {
  std::vector<Bytes> members;  // every member's bytes without its pad, walked from offset 12
  std::vector<Bytes> pages;    // the members that are FORM ILBM
  size_t trailing = 0;         // bytes behind the last whole member
  std::string problem;         // empty when the members tile the file
};
Listing ListCat(const Bytes& file);

// Empty when the file is a CAT whose size is its length − 8 and whose length is even.
std::string CatShapeProblem(const Bytes& file);

}  // namespace catfiles
