#include "iff_builder.h"

#include "Common/iff_format.h"

namespace iff {

Bytes Be16(uint16_t v) {
  Bytes out(2);
  PutBigEndian16(out.data(), v);
  return out;
}

Bytes Be32(uint32_t v) {
  Bytes out(4);
  PutBigEndian32(out.data(), v);
  return out;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

Bytes ChunkSized(const std::string& id, uint32_t size, const Bytes& data) {
  return Cat({Text(id), Be32(size), data});
}

Bytes Chunk(const std::string& id, const Bytes& data) {
  Bytes out = ChunkSized(id, static_cast<uint32_t>(data.size()), data);
  if (data.size() & 1) out.push_back(0);
  return out;
}

Bytes GroupSized(const std::string& id, uint32_t size, const std::string& type, const Bytes& body) {
  return Cat({Text(id), Be32(size), Text(type), body});
}

Bytes Group(const std::string& id, const std::string& type, const Bytes& body) {
  return GroupSized(id, static_cast<uint32_t>(4 + body.size()), type, body);
}

Bytes BmhdData(uint16_t width, uint16_t height, uint8_t planes, uint8_t masking, uint8_t compression) {
  return Cat({Be16(width), Be16(height), Be16(0), Be16(0), Bytes{planes, masking, compression, 0},
              Be16(0), Bytes{1, 1}, Be16(width), Be16(height)});
}

Bytes Bmhd(uint16_t width, uint16_t height, uint8_t planes, uint8_t masking, uint8_t compression) {
  return Chunk("BMHD", BmhdData(width, height, planes, masking, compression));
}

Bytes Cmap(int entries) {
  Bytes data;
  for (int i = 0; i < 3 * entries; ++i) data.push_back(static_cast<uint8_t>(i));
  return Chunk("CMAP", data);
}

Bytes Camg(uint32_t mode) { return Chunk("CAMG", Be32(mode)); }

Bytes ZeroBody(const PageShape& layout) {
  size_t planeRow = ((layout.width + 15u) / 8u) & ~1u;
  size_t rowBytes = planeRow * (layout.planes + (layout.masking == 1 ? 1 : 0));
  Bytes body;
  for (int row = 0; row < layout.height; ++row) {
    if (layout.compression == 0) {
      body.insert(body.end(), rowBytes, 0);
      continue;
    }
    for (size_t left = rowBytes; left > 0;) {
      size_t n = left < 128 ? left : 128;
      if (n == 1) {
        body.push_back(0);
        body.push_back(0);
      } else {
        body.push_back(static_cast<uint8_t>(257 - n));
        body.push_back(0);
      }
      left -= n;
    }
  }
  return body;
}

Bytes Page(const PageShape& layout) {
  Bytes chunks = Bmhd(layout.width, layout.height, layout.planes, layout.masking, layout.compression);
  if (layout.cmapEntries > 0) chunks = Cat({chunks, Cmap(layout.cmapEntries)});
  if (layout.ham) chunks = Cat({chunks, Camg(0x800)});
  return Group("FORM", "ILBM", Cat({chunks, Chunk("BODY", ZeroBody(layout))}));
}

}  // namespace iff
