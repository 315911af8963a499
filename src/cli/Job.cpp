#include "cli/Job.h"

#include <vector>

#include "reduce/Image.h"

namespace korvanel::cli {

const platform::OutputFormatRow* sameSizeOutput(const Job& job) {
  return job.fitting.requested() ? nullptr : platform::findOutputFormat(job.format);
}

void runJob(const Job& job, std::wstring& subject) {
  // Declared in order of creation, so they are released in reverse: the
  // Image16, the Image24, then the platform, on every path.
  imagefile::ImagingRuntime runtime(job.maxPixels, job.threads, sameSizeOutput(job));
  subject = job.input;
  // A fitted picture brings its own alpha; otherwise alpha mode reads the
  // source's again when saving.
  const bool fitting = job.fitting.requested();
  fit::FittedPicture fitted;
  if (fitting) fitted = imagefile::loadFittedImage(job.input.c_str(), job.fitting, job.alpha, job.format);
  // Without alpha, the pixels that show the background alone: the bars
  // around a fitted picture, the transparent parts of a flattened one.
  std::vector<std::uint8_t> pad = std::move(fitted.pad);
  reduce::Image24 working = fitting ? fitted.colour
                            : job.fitting.flatten
                                ? imagefile::loadImage24OnColour(job.input.c_str(), job.fitting.background, pad)
                                : imagefile::loadImage24(job.input.c_str());
  // Without alpha the source is read once: its decoded picture is let go
  // before the reduced image is made, so the run never holds three whole
  // pictures.
  if (!fitting && !job.alpha) imagefile::letGoOfSource();
  reduce::Image16 reduced(working.width, working.height, imagefile::runtimeArray);
  if (pad.empty()) {
    reduce::reduceToR5G6B5(job.dither, working, reduced);
  } else {
    // One flat word for the background in every mode.
    const fit::Colour& b = job.fitting.background;
    reduce::reduceToR5G6B5Padded(job.dither, working, reduced, pad.data(), b.red, b.green, b.blue);
  }

  subject = job.output;
  if (job.alpha && fitting) {
    imagefile::saveFittedWithAlpha(working, reduced, fitted.alpha, job.output.c_str(), job.format, job.encoding);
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
