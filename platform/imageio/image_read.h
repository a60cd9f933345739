// What the image readers tell beyond the pixels, and how an input's kind is known from its
// first bytes rather than its name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "image_io.h"

enum class InputKind {
  Unknown,
  Png,     // the PNG signature
  Netpbm,  // P1 to P7
  Iff,     // FORM, CAT or LIST: an ILBM file for the module to read
};

struct ReadNotes {
  bool alphaDropped = false;  // the image had transparency that the page cannot keep
  const char* format = "";    // "PNG", "PPM", ... for messages
  int moreImages = 0;         // images of a netpbm stream behind the first
};

InputKind SniffImage(const uint8_t* head, size_t length);
// The kind of the file at `path`; false and the system's reason when it cannot be read.
bool SniffFile(const std::string& path, InputKind* kind, std::string* error);
// PNG, PAM or any PNM form, whatever the name says: the first image of a netpbm stream
// (notes->moreImages counts the others).
bool ReadImageWithNotes(const std::string& path, Image* image, ReadNotes* notes, std::string* error);
// Every image of the file: the images of a netpbm stream (several PNM or PAM images one
// after the other, as netpbm writes them) in order; of any other file its one image.
bool ReadImageStream(const std::string& path, std::vector<Image>* images, ReadNotes* notes, std::string* error);
