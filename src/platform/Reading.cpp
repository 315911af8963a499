/*
 * Remembers the most recently started reading of a file, so that opening the same name again can
 * reuse what was decoded. startReading replaces the one record and issues a serial; reopenReading
 * moves kept pixels out to the caller, and keepDisposed moves them back from a bitmap carrying
 * that serial. The pixels thus have one owner at a time.
 */
#include "platform/Reading.h"

#include <memory>
#include <utility>

namespace korvanel::platform {
namespace {

struct Reading {
  std::uint64_t serial = 0;
  std::string name;  // the bytes typed
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::kBgr24;  // as decoded
  DecodedImage image;  // an image with alpha, while no bitmap holds it
};
std::unique_ptr<Reading> currentReading;
std::uint64_t lastReadingSerial = 0;

}  // namespace

// Asking for another name drops the record, along with any pixels it holds.
Reopened reopenReading(const std::string& name, DecodedImage& image) {
  if (!currentReading || currentReading->name != name) {
    currentReading.reset();
    return Reopened::kNotKept;
  }
  Reading& reading = *currentReading;
  if (!reading.image.pixels.empty()) {
    image = std::move(reading.image);
    reading.image = DecodedImage{};
    return Reopened::kWhole;
  }
  // Pixels of this layout are never kept, so only the dimensions and layout are filled in and
  // image.pixels is left alone.
  if (reading.layout == Layout::kBgr24) {
    image.width = reading.width;
    image.height = reading.height;
    image.layout = reading.layout;
    return Reopened::kSizeOnly;
  }
  return Reopened::kBusy;
}

std::uint64_t startReading(const std::string& name, const DecodedImage& image) {
  auto reading = std::make_unique<Reading>();
  reading->serial = ++lastReadingSerial;
  reading->name = name;
  reading->width = image.width;
  reading->height = image.height;
  reading->layout = image.layout;
  currentReading = std::move(reading);
  return currentReading->serial;
}

// Serials start at 1, so 0 means no reading.
std::uint64_t currentReadingSerial() { return currentReading ? currentReading->serial : 0; }

void endReading() { currentReading.reset(); }

void endReadingOf(const std::string& name) {
  if (currentReading && currentReading->name == name) currentReading.reset();
}

// Takes the pixels only if they are still as decoded: same reading, alpha layout, neither written
// nor locked. Otherwise the bitmap keeps them.
void keepDisposed(GpImage& image) {
  Reading* reading = currentReading.get();
  if (reading != nullptr && image.reading == reading->serial && reading->layout == Layout::kBgra32 &&
      image.layout == Layout::kBgra32 && !image.written && !image.locked && !image.owned.empty() &&
      reading->image.pixels.empty()) {
    reading->image.width = image.width;
    reading->image.height = image.height;
    reading->image.layout = image.layout;
    reading->image.pixels = std::move(image.owned);
  }
}

}  // namespace korvanel::platform
