// Pages of an ILBM file as the subcommands name them: 1 to N from the front, -1 to -N from
// the back, anything else an error that tells how many pages there are. Decoding a page
// into an Image lives here too, for load and for save from an ILBM page.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "host/records.h"
#include "module_loader.h"
#include "page_extras.h"
#include "platform/imageio/image_io.h"

// fltInfo of one page of a file the caller opened through the kernel.
int32_t DescribePage(const FilterModule& module, int32_t handle, uint32_t page, FileInfo* info);
// fltInfo of one page of the file at `path`.
int32_t DescribeFilePage(const FilterModule& module, const std::string& path, uint32_t page, FileInfo* info);
// The page `asked` names among `count` pages; false when there is no such page.
bool ResolvePage(long long asked, int32_t count, uint32_t* page);
// "no page 3: the file has 2 pages"
std::string NoSuchPage(long long asked, int32_t count);

// Describes the page `asked` names in the file at `path` (`name` in messages). Reports any
// failure itself and returns an exit status.
int FindPage(const FilterModule& module, const std::string& name, const std::string& path, long long asked,
             FileInfo* info);
// Every page of the file at `path`, from one walk through the shared page scan, for
// listing them all: a host asking fltInfo page by page walks the whole file for each page.
// `first` is the module's description of page 1 (fltInfo), which the walk must match, as
// it must match the page count. False when it does not (a module of another build, a form
// the walk does not list page by page): the caller then asks the module for each page. A
// page the walk judges unreadable is listed with its reason; ask the module about it.
bool ListEveryPage(const std::string& path, const FileInfo& first, std::vector<PageExtras>* pages);
// The description fltInfo gives of a page that ListEveryPage listed as readable.
void ListedPageInfo(const PageExtras& page, FileInfo* info);

struct Progress;
// fltLoad of the described page of the file at `path`, its rows to `callback` with
// `userData`, a progress bar for large pages (`progress` null: none); *bitmap is the host bitmap the module filled,
// with the palette it attached. The module's result.
int32_t LoadDescribedPage(const FilterModule& module, const std::string& path, const FileInfo& info,
                          RowCallback callback, void* userData, Progress* progress,
                          std::unique_ptr<BitmapDescriptor>* bitmap);
// Decodes the described page: 1 to 8 planes as palette indices with the page's palette,
// 24 planes and HAM as RGB. Reports any failure itself and returns an exit status.
int DecodePage(const FilterModule& module, const std::string& name, const std::string& path, const FileInfo& info,
               Image* out);

// The layout DecodePage gives the rows of the described page (without pixels or palette):
// 1 to 8 planes as indices, anything else as RGB.
Image PageLayout(const FileInfo& info);
// What a first decoding pass learns of a page, for saving it again without holding it:
// DecodePage's image without its pixels, the palette values the pixels use and how many
// colours they show (as CountColours counts them; of a true-colour page only when asked).
struct PageScan {
  Image shape;
  bool used[256] = {};
  uint8_t maxIndex = 0;
  uint32_t colours = 0;
  bool inOrder = true;  // the module delivered the rows top to bottom, one after the other
};
// Decodes the described page once, keeping none of its rows. Reports any failure itself
// (as DecodePage) and returns an exit status.
int ScanPage(const FilterModule& module, const std::string& name, const std::string& path, const FileInfo& info,
             bool countColours, PageScan* scan);
// One row as the module delivered it for a page of `shape` (DecodePage's layout), in that
// layout: one index a byte, or red, green, blue.
void PageRowPixels(const BitmapDescriptor& bitmap, const uint8_t* row, const Image& shape, uint8_t* out);
// "the module delivered 3 of 200 rows"
std::string RowsShort(uint32_t delivered, uint32_t height);

// Pixel values of `bits` bits (1 to 8), packed from the most significant bit of byte 0, one
// per byte.
void UnpackIndices(const uint8_t* row, uint32_t width, int bits, uint8_t* out);
// The palette the module attached to `bitmap`, cut to the entries values of `indexBits` bits
// can reach; a grey ramp when none was attached.
std::vector<Rgb> AttachedColours(const BitmapDescriptor& bitmap, int indexBits);
