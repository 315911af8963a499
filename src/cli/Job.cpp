#include "cli/Job.h"

#include <iostream>
#include <mutex>
#include <sstream>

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

}  // namespace

void runJob(const Job& job, std::wstring& subject) {
  // Declared in order of creation, so they are released in reverse: the
  // picture, then the platform, on every path.
  imagefile::ImagingRuntime runtime(job.maxPixels, job.threads, sameSizeOutput(job), &job.colours);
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
  imagefile::Picture picture = imagefile::readPicture(job.input.c_str(), requestOf(job));
  noticeOrientation(job, picture.statedOrientation);
  noticeColours(job, picture.otherColours);
  // The turn of a picture read whole.
  imagefile::turnPicture(picture, job.input.c_str());
  reducePicture(job, picture);
  subject = job.output;
  // Encode and place, as the format's row says.
  imagefile::savePicture(picture, job.input.c_str(), job.output.c_str(), job.format, job.encoding);
}

}  // namespace korvanel::cli
