#include "cli/Job.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "reduce/Dither.h"
#include "reduce/Image.h"
#include "text/ArgumentText.h"

namespace korvanel::cli {

const imagefile::OutputFormatRow* sameSizeOutput(const Job& job) {
  return job.fitting.requested() ? nullptr : imagefile::findOutputFormat(job.format);
}

namespace {

// One line, whole, from any thread of a batch.
void noticeOrientation(const Job& job, unsigned stated) {
  if (job.orientGiven || stated < 2 || stated > 8) return;
  static std::mutex lines;
  std::ostringstream line;
  line << "Korvanel: " << text::narrowArgument(job.input) << ": the file says it is turned (EXIF orientation " << stated
       << "); --orient auto shows it upright\n";
  const std::lock_guard<std::mutex> lock(lines);
  std::cerr << line.str() << std::flush;
}

// The same for a file whose colours are not sRGB's, left as stored.
void noticeColours(const Job& job, bool otherColours) {
  if (job.profileGiven || !otherColours) return;
  static std::mutex lines;
  std::ostringstream line;
  line << "Korvanel: " << text::narrowArgument(job.input)
       << ": the file's colours are in a profile other than sRGB; --profile srgb converts them\n";
  const std::lock_guard<std::mutex> lock(lines);
  std::cerr << line.str() << std::flush;
}

imagefile::PictureRequest requestOf(const Job& job) {
  return {.turning = job.turning,
          .fitting = job.fitting,
          .alpha = job.alpha,
          .format = job.format};
}

// The words of the picture, in the job's dither mode; a pad is one flat word
// for the background in every mode.
void reducePicture(const Job& job, imagefile::Picture& picture) {
  picture.words = reduce::Image16(picture.colour.width, picture.colour.height, imagefile::runtimeArray);
  if (picture.pad.empty()) {
    reduce::reduceToR5G6B5(job.dither, picture.colour, picture.words);
    return;
  }
  const fit::Colour& b = job.fitting.background;
  reduce::reduceToR5G6B5Padded(job.dither, picture.colour, picture.words, picture.pad.data(), b.red, b.green, b.blue);
}

// One picture of a sequence: whether it is the first, and for the formats
// that store words, the words it gives, kept rather than written.
struct FrameStep {
  bool first = true;
  bool keepWords = false;
  imagefile::FrameWords words;
};

// The steps of one picture, from reading to writing, in the runtime the
// caller started; with a frame, the input's reading is kept for the next.
void convertPicture(const Job& job, std::wstring& subject, FrameStep* frame) {
  subject = job.input;
  // The steps, in order, over one picture (its colours and their alpha
  // together): decode, colour to sRGB, orientation, rotation and flip, the
  // transparency onto the background, fit, reduce, encode, place. A step the
  // job does not ask for does nothing. Those a row allows are done as the
  // rows are decoded, so that with a size the source is never held whole;
  // the colours are converted where the platform hands the rows over, as
  // the run's start-up asked (--profile).
  //
  // Decode, colour, background; with a size also the turn and the fit.
  imagefile::PictureRequest request = requestOf(job);
  request.keepReading = frame != nullptr;
  imagefile::Picture picture = imagefile::readPicture(job.input.c_str(), request);
  if (frame == nullptr || frame->first) {
    noticeOrientation(job, picture.statedOrientation);
    noticeColours(job, picture.otherColours);
  }
  // The turn of a picture read whole.
  imagefile::turnPicture(picture, job.input.c_str());
  reducePicture(job, picture);
  if (frame != nullptr && frame->keepWords) {
    // A frame's words are kept for the file of the sequence, with its alpha.
    const std::vector<std::uint8_t> frameAlpha =
        picture.alphaKept == imagefile::Picture::Alpha::kHeld       ? std::move(picture.alpha)
        : picture.alphaKept == imagefile::Picture::Alpha::kInSource ? imagefile::loadAlpha(job.input.c_str())
                                                                    : std::vector<std::uint8_t>();
    frame->words = imagefile::keepFrameWords(picture.words, frameAlpha);
    return;
  }
  subject = job.output;
  // Encode and place, as the format's row says.
  imagefile::savePicture(picture, job.input.c_str(), job.output.c_str(), job.format, job.encoding);
}

// Every frame through the steps of one picture; the words of all are
// held, within the budget, until the file of the sequence is written.
void convertFrames(const Job& job, std::wstring& subject) {
  subject = job.input;
  unsigned width = 0;
  unsigned height = 0;
  const unsigned count = imagefile::openFrames(job.input.c_str(), width, height);
  const bool oneFile = imagefile::storesWords(job.format);
  if (!oneFile && count > 1 && !job.outputInFolder) {
    subject = job.output;
    const imagefile::OutputFormatRow* row = imagefile::findOutputFormat(job.format);
    throw imagefile::ImagingError(
        "GDI+ returned an error.",
        "the input has " + std::to_string(count) + " frames and a " + std::string(row->name) +
            " file holds one: with -o DIR each frame is written as a file of its own (NAME-000" +
            std::string(row->extension) + " ...), or -f raw565le, c or lvgl hold them all in one");
  }
  if (oneFile) {
    // The frames' words, sized before the first is read: at the output's
    // size, or the fitted size either way the picture may be turned.
    std::uint64_t pixels = std::uint64_t{width} * height;
    if (job.fitting.requested()) {
      const fit::Placement upright = fit::placePicture(job.fitting, width, height);
      const fit::Placement turned = fit::placePicture(job.fitting, height, width);
      pixels = std::max(std::uint64_t{upright.canvasWidth} * upright.canvasHeight,
                        std::uint64_t{turned.canvasWidth} * turned.canvasHeight);
    }
    imagefile::admitHeldBytes(width, height, pixels * (job.alpha ? 3 : 2) * count);
  }
  std::vector<imagefile::FrameWords> kept;
  for (unsigned index = 0; index < count; ++index) {
    subject = job.input;
    const unsigned delay = imagefile::selectNextFrame(job.input.c_str());
    FrameStep step{index == 0, oneFile, {}};
    if (oneFile) {
      convertPicture(job, subject, &step);
      step.words.delayMs = delay;
      kept.push_back(std::move(step.words));
    } else {
      Job frameJob = job;
      if (count > 1) frameJob.output = frameOutputName(job.output, index, count);
      convertPicture(frameJob, subject, &step);
    }
  }
  if (oneFile) {
    subject = job.output;
    imagefile::saveFrames16(kept, job.output.c_str(), job.format, job.encoding);
  }
}

}  // namespace

std::wstring frameOutputName(const std::wstring& output, unsigned index, unsigned count) {
  std::wstring number = std::to_wstring(index);
  const std::size_t digits = std::max<std::size_t>(3, std::to_wstring(count - 1).size());
  number.insert(0, digits - std::min(digits, number.size()), L'0');
  const std::size_t slash = output.rfind(L'/');
  const std::size_t dot = output.rfind(L'.');
  const bool extension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash + 1);
  const std::size_t at = extension ? dot : output.size();
  return output.substr(0, at) + L"-" + number + output.substr(at);
}

void runJob(const Job& job, std::wstring& subject) {
  // The platform outlives every picture of the job.
  imagefile::ImagingRuntime runtime(job.maxPixels, job.threads, sameSizeOutput(job), &job.colours);
  if (job.frames) {
    convertFrames(job, subject);
  } else {
    convertPicture(job, subject, nullptr);
  }
}

}  // namespace korvanel::cli
