#include "cli/Job.h"

#include <iostream>
#include <mutex>
#include <sstream>
#include <vector>

#include "reduce/Image.h"
#include "reduce/Turn.h"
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

}  // namespace

void runJob(const Job& job, std::wstring& subject) {
  // Declared in order of creation, so they are released in reverse: the
  // Image16, the Image24, then the platform, on every path.
  imagefile::ImagingRuntime runtime(job.maxPixels, job.threads, sameSizeOutput(job));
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
  noticeOrientation(job, stated);
  std::vector<std::uint8_t> alpha = std::move(fitted.alpha);
  const reduce::Turn turn = fitting ? reduce::Turn::kNone : imagefile::turnFor(job.turning, stated);
  // The alpha to write is held (fitted, or turned with the colours), or
  // read from the source again when saving.
  const bool alphaHeld = job.alpha && (fitting || turn != reduce::Turn::kNone);
  if (alphaHeld && !fitting) alpha = imagefile::loadAlpha(job.input.c_str());
  // Otherwise the source is read once: its decoded picture is let go before
  // the turned or the reduced image is made, so the run never holds three
  // whole pictures.
  if (!fitting && (!job.alpha || alphaHeld)) imagefile::letGoOfSource();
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

}  // namespace korvanel::cli
