// A job: one conversion with everything it needs. The two-name form runs one
// job; the many-file form hands a list of them to the runner (Runner.h).
#pragma once

#include <cstdint>
#include <string>

#include "fit/Fit.h"
#include "imagefile/ImageFile.h"
#include "reduce/Dither.h"

namespace korvanel::cli {

struct Job {
  std::wstring input;   // as typed; "-" is standard input
  std::wstring output;  // as typed or as the output folder gives it
  imagefile::OutputFormat format = imagefile::OutputFormat::Png;
  platform::EncoderParameters encoding;  // the format's own options (--swap, --compress, ...)
  reduce::DitherMode dither = reduce::DitherMode::Classic;
  bool alpha = false;
  std::uint64_t maxPixels = std::uint64_t{1} << 27;  // --max-pixels; 0: no limit
  fit::FitRequest fitting;  // -s, --fit, --background; not requested: the picture's own size
  imagefile::Turning turning;    // --orient auto, then --rotate and --flip
  bool orientGiven = false;      // --orient given: a file's stated orientation goes unmentioned
  imagefile::ColourRequest colours;  // --profile srgb or FILE.icc; not converting: ignore
  bool profileGiven = false;         // --profile given: a file's own colour profile goes unmentioned
  std::uint64_t inputBytes = 0;  // the input's size when planned with -o, for the order jobs are taken in
  unsigned threads = 0;          // the processors the conversion may keep busy (-j); 0: all the machine has
  bool frames = false;           // --frames: every frame of an animation
  bool outputInFolder = false;   // -o: the output is named in a folder, where frames may have names of their own
};

// The format the job writes its decoded image in at the image's own size,
// whose largest picture the decoders then check in the header: null for a
// job that fits the image to a size (the fitting checks the fitted size).
const imagefile::OutputFormatRow* sameSizeOutput(const Job& job);

// Converts the job's file: decode, colour, turn, background, fit, reduce,
// encode, place, in a runtime of its own (so
// its reading and its memory end with it). Every failure is thrown, as the
// steps throw it; subject is then the file the failing step read or wrote.
// Jobs on different threads share nothing.
// With frames, every frame of the input goes through the same steps: into
// one file for the formats that store words, one file a frame otherwise
// (named NAME-000.png ... beside the output's name, and only in a folder).
void runJob(const Job& job, std::wstring& subject);

// The name of frame index of count for an output named output: "-000"
// (three digits or as many as the count needs) before its extension.
std::wstring frameOutputName(const std::wstring& output, unsigned index, unsigned count);

}  // namespace korvanel::cli
