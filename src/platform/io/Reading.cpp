#include "platform/io/Reading.h"

#include <utility>

namespace korvanel::platform {
namespace {

// Per thread: each job runs on one thread, and jobs never see each other's input.
struct Reading {
  std::string name;  // the bytes typed
  SharedPicture picture;
  std::unique_ptr<FrameReading> frames;  // when the name was opened for its frames
};
thread_local Reading currentReading;

}  // namespace

SharedPicture keptPicture(const std::string& name) {
  if (currentReading.picture && currentReading.name == name) return currentReading.picture;
  endReading();
  return nullptr;
}

void keepPicture(const std::string& name, SharedPicture picture) {
  currentReading.name = name;
  currentReading.picture = std::move(picture);
}

void endReading() {
  currentReading.frames.reset();
  currentReading.picture.reset();
  currentReading.name.clear();
}

FrameReading* keptFrames(const std::string& name) {
  return currentReading.frames && currentReading.name == name ? currentReading.frames.get() : nullptr;
}

void keepFrames(const std::string& name, std::unique_ptr<FrameReading> frames) {
  endReading();
  currentReading.name = name;
  currentReading.picture = frames->canvas;
  currentReading.frames = std::move(frames);
}

void showFrame(SharedPicture picture) {
  if (currentReading.frames) currentReading.picture = std::move(picture);
}

void endReadingOf(const std::string& name) {
  if (currentReading.name == name) endReading();
}

void releaseKeptPicture(const DecodedImage* picture) {
  if (picture != nullptr && currentReading.picture.get() == picture) endReading();
}

}  // namespace korvanel::platform
