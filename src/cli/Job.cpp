#include "cli/Job.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/formats/OutputFormats.h"
#include "reduce/Image.h"
#include "reduce/Turn.h"
#include "text/ArgumentText.h"

namespace korvanel::cli {

const platform::OutputFormatRow* sameSizeOutput(const Job& job) {
  return job.fitting.requested() ? nullptr : platform::findOutputFormat(job.format);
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
  // Declared in order of creation, so they are released in reverse: the
  // Image16, the Image24, on every path.
  subject = job.input;
  // A fitted picture is turned as it is fitted and brings its own alpha;
  // otherwise the picture is turned once read, and alpha mode reads the
  // source's again when saving, or turns it with the colours.
  const bool fitting = job.fitting.requested();
  unsigned stated = 1;
  fit::FittedPicture fitted;
  if (fitting) {
    fitted = imagefile::loadFittedImage(job.input.c_str(), job.fitting, job.alpha, job.format, job.turning, &stated);
  }
  // Without alpha, the pixels that show the background alone: the bars
  // around a fitted picture, the transparent parts of a flattened one.
  std::vector<std::uint8_t> pad = std::move(fitted.pad);
  reduce::Image24 working =
      fitting               ? fitted.colour
      : job.fitting.flatten ? imagefile::loadImage24OnColour(job.input.c_str(), job.fitting.background, pad, &stated)
                            : imagefile::loadImage24(job.input.c_str(), &stated);
  if (frame == nullptr || frame->first) noticeOrientation(job, stated);
  std::vector<std::uint8_t> alpha = std::move(fitted.alpha);
  const reduce::Turn turn = fitting ? reduce::Turn::kNone : imagefile::turnFor(job.turning, stated);
  // The alpha to write is held (fitted, or turned with the colours), or
  // read from the source again when saving.
  const bool alphaHeld = job.alpha && (fitting || turn != reduce::Turn::kNone);
  if (alphaHeld && !fitting) alpha = imagefile::loadAlpha(job.input.c_str());
  // Otherwise the source is read once: its decoded picture is let go before
  // the turned or the reduced image is made, so the run never holds three
  // whole pictures.
  if (frame == nullptr && !fitting && (!job.alpha || alphaHeld)) imagefile::letGoOfSource();
  if (turn != reduce::Turn::kNone) {
    const auto width = static_cast<unsigned>(working.width);
    const auto height = static_cast<unsigned>(working.height);
    alpha = reduce::turnPlane(alpha, width, height, turn);
    pad = reduce::turnPlane(pad, width, height, turn);
    working = reduce::turnImage(working, turn, imagefile::runtimeArray);
  }
  reduce::Image16 reduced(working.width, working.height, imagefile::runtimeArray);
  if (pad.empty()) {
    reduce::reduceToR5G6B5(job.dither, working, reduced);
  } else {
    // One flat word for the background in every mode.
    const fit::Colour& b = job.fitting.background;
    reduce::reduceToR5G6B5Padded(job.dither, working, reduced, pad.data(), b.red, b.green, b.blue);
  }

  if (frame != nullptr && frame->keepWords) {
    const std::vector<std::uint8_t> frameAlpha = alphaHeld   ? std::move(alpha)
                                                 : job.alpha ? imagefile::loadAlpha(job.input.c_str())
                                                             : std::vector<std::uint8_t>();
    frame->words = imagefile::keepFrameWords(reduced, frameAlpha);
    return;
  }
  subject = job.output;
  if (alphaHeld) {
    imagefile::saveFittedWithAlpha(working, reduced, alpha, job.output.c_str(), job.format, job.encoding);
  } else if (job.alpha && imagefile::storesWords(job.format)) {
    // The words themselves, beside the source's alpha: the working colours
    // of the last row and column may pack to other words than the pass wrote.
    imagefile::saveImage16WithAlpha(job.input.c_str(), reduced, job.output.c_str(), job.format, job.encoding);
  } else if (job.alpha) {
    // The chosen colours are in the working picture: the words are not
    // written, and their image goes before the source is read again.
    reduced = reduce::Image16();
    imagefile::saveImageWithAlpha(job.input.c_str(), working, job.output.c_str(), job.format, job.encoding);
  } else {
    imagefile::saveImage16(reduced, job.output.c_str(), job.format, job.encoding);
  }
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
    const platform::OutputFormatRow* row = platform::findOutputFormat(job.format);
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
  imagefile::ImagingRuntime runtime(job.maxPixels, job.threads, sameSizeOutput(job));
  if (job.frames) {
    convertFrames(job, subject);
  } else {
    convertPicture(job, subject, nullptr);
  }
}

}  // namespace korvanel::cli
