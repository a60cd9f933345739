/*
 * Splits an animated PNG into its frames and rebuilds each as a complete still PNG, so that an
 * ordinary PNG reader can decode it. One pass over the chunks checks their structure and CRCs,
 * gathering the shared header chunks and one compressed stream per frame. Once IEND is reached and
 * the totals agree, a second loop joins the header, resized to the frame, with that frame's
 * stream. The compressed data is copied without being inflated, and the frames are not composited:
 * position, dispose and blend are only reported.
 */
#include "tests/support/apng_frames.h"

#include <zlib.h>

#include <cstring>

namespace testhost {

namespace {

uint32_t Big32(const uint8_t* at) {
  return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// The CRC covers the type and the data but not the length, hence head + 4.
void AppendChunk(Bytes* out, const char* type, const uint8_t* data, size_t size) {
  const uint8_t head[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
                           uint8_t(type[0]),    uint8_t(type[1]),    uint8_t(type[2]),   uint8_t(type[3])};
  out->insert(out->end(), head, head + 8);
  out->insert(out->end(), data, data + size);
  uLong crc = crc32(crc32(0L, Z_NULL, 0), head + 4, 4);
  if (size != 0) crc = crc32(crc, data, static_cast<uInt>(size));  // a null buffer would restart it
  const uint8_t tail[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  out->insert(out->end(), tail, tail + 4);
}

// Returns false so that a caller can set the message and fail in one statement.
bool Bad(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

}  // namespace

// On failure *error says why and *apng may be partly filled; without a signature it is left
// untouched.
bool ReadApngFrames(const Bytes& file, ApngFile* apng, std::string* error) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return Bad(error, "no PNG signature");
  *apng = ApngFile();
  Bytes header(kSignature, kSignature + 8);  // every chunk before the first frame's data
  std::vector<Bytes> data;                   // each frame's zlib stream
  bool haveControl = false, seenIdat = false, seenEnd = false;
  // One counter numbers fcTL and fdAT together: fcTL 0, IDAT, fcTL 1, fdAT 2.
  uint32_t sequence = 0;
  size_t at = 8;
  while (at < file.size()) {
    if (seenEnd) return Bad(error, "bytes after IEND");
    if (file.size() - at < 12) return Bad(error, "a chunk cut short");
    const uint32_t size = Big32(&file[at]);
    // Subtracting from the bytes left, already known to be at least 12, keeps a huge size from
    // wrapping the sum.
    if (file.size() - at - 12 < size) return Bad(error, "a chunk cut short");
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const uint8_t* body = &file[at + 8];
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), &file[at + 4], size + 4);
    if (crc != Big32(body + size)) return Bad(error, type + " has a bad CRC");
    at += 12 + size;
    if (type == "acTL") {
      if (size != 8 || seenIdat || haveControl) return Bad(error, "acTL misplaced or malformed");
      haveControl = true;
      apng->frameCount = Big32(body);
      apng->plays = Big32(body + 4);
    } else if (type == "fcTL") {
      if (size != 26 || Big32(body) != sequence++) return Bad(error, "fcTL malformed or out of sequence");
      ApngFrame frame;
      frame.width = Big32(body + 4);
      frame.height = Big32(body + 8);
      frame.x = Big32(body + 12);
      frame.y = Big32(body + 16);
      frame.delayNum = uint16_t(body[20] << 8 | body[21]);
      frame.delayDen = uint16_t(body[22] << 8 | body[23]);
      frame.dispose = body[24];
      frame.blend = body[25];
      frame.isDefaultImage = !seenIdat;
      apng->frames.push_back(frame);
      // Opens the frame's stream, keeping data and frames the same length; later IDAT or fdAT
      // chunks append to the last one.
      data.emplace_back();
    } else if (type == "IDAT") {
      // Exactly one fcTL must come before the image data, so the default image is always frame 1.
      if (!haveControl || apng->frames.size() != 1 || data.size() != 1) return Bad(error, "IDAT outside frame 1");
      seenIdat = true;
      data.back().insert(data.back().end(), body, body + size);
    } else if (type == "fdAT") {
      if (size < 4 || Big32(body) != sequence++) return Bad(error, "fdAT malformed or out of sequence");
      if (!seenIdat || apng->frames.size() < 2) return Bad(error, "fdAT before a later frame's fcTL");
      // The first four bytes are the sequence number, not part of the zlib stream.
      data.back().insert(data.back().end(), body + 4, body + size);
    } else if (type == "IEND") {
      seenEnd = true;
    } else if (!seenIdat) {
      // The position has already moved past this chunk, so its start is found by stepping back.
      header.insert(header.end(), &file[at - 12 - size], &file[at]);
    }
  }
  if (!seenEnd) return Bad(error, "no IEND");
  // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, CRC 4.
  if (header.size() < 8 + 25 || Big32(&header[8]) != 13 || std::memcmp(&header[12], "IHDR", 4) != 0)
    return Bad(error, "IHDR is not the first chunk");
  if (!haveControl) return Bad(error, "no acTL: a still PNG");
  if (apng->frames.size() != apng->frameCount) return Bad(error, "acTL's count is not the frames'");
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i].empty()) return Bad(error, "frame " + std::to_string(i + 1) + " has no data");
    ApngFrame& frame = apng->frames[i];
    // The header's IHDR with the frame's size.
    frame.still = header;
    const uint8_t size[8] = {uint8_t(frame.width >> 24), uint8_t(frame.width >> 16), uint8_t(frame.width >> 8),
                             uint8_t(frame.width),       uint8_t(frame.height >> 24), uint8_t(frame.height >> 16),
                             uint8_t(frame.height >> 8), uint8_t(frame.height)};
    Bytes ihdr(&header[16], &header[16 + 13]);
    std::memcpy(ihdr.data(), size, 8);
    // Only the signature stays; IHDR is written anew because its CRC changes with the size, and
    // the other header chunks follow from byte 33.
    frame.still.resize(8);
    AppendChunk(&frame.still, "IHDR", ihdr.data(), ihdr.size());
    frame.still.insert(frame.still.end(), header.begin() + 8 + 25, header.end());
    AppendChunk(&frame.still, "IDAT", data[i].data(), data[i].size());
    AppendChunk(&frame.still, "IEND", nullptr, 0);
  }
  return true;
}

}  // namespace testhost
