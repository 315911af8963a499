// The command line: option declarations, the usage decision and text, and the
// run's parameters read from the parsed options.
#pragma once

#include <boost/program_options.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fit/Fit.h"
#include "imagefile/ImageFile.h"
#include "reduce/Dither.h"

namespace korvanel::cli {

// Parses the wide argument vector (element 0, the program, is skipped) into
// vm and returns the options description that the usage text lists. The
// options library's errors pass through.
boost::program_options::options_description parseCommandLine(int argc, const wchar_t* const argv[],
                                                              boost::program_options::variables_map& vm);

// Help was asked for, or the command line names no work: not exactly two
// file names, or with -o no input at all.
bool usageWanted(const boost::program_options::variables_map& vm);

void printUsage(const boost::program_options::options_description& visible);

// --version without -h (help wins, as it lists --version itself).
bool versionWanted(const boost::program_options::variables_map& vm);

// "Korvanel <version>" and a line end, the version the build was made from.
void printVersion();

// A command line the options library accepted but the tool cannot run.
class CommandLineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A name of the output-format table (platform/formats/OutputFormats.h), exactly;
// anything else is refused with a CommandLineError.
imagefile::OutputFormat selectOutputFormat(const boost::program_options::variables_map& vm);

// The whole decimal number given to a counting option (--jobs, --max-pixels);
// a sign, a unit or anything else is refused with a CommandLineError, so a
// mistyped value never lifts a limit. Numbers beyond 64 bits give the largest.
std::uint64_t selectCount(const boost::program_options::variables_map& vm, const char* option);

// "classic" (the default), "accurate", "none", "ordered" or "blue-noise", exactly; anything else is
// refused with a CommandLineError.
reduce::DitherMode selectDitherMode(const boost::program_options::variables_map& vm);

// The fit the command line asks for: none without -s; otherwise the size
// (WIDTHxHEIGHT, WIDTHx or xHEIGHT, sides 1 to fit::kMaxSide), --fit
// (contain, cover, fill, inside, none, scale-down; the last two with both
// sides) and --background (#RRGGBB or RRGGBB), which without alpha also
// flattens the picture, with or without a size.
// Anything else, a size of more than maxPixels pixels (0: no limit), a size
// whose every output is larger than the format describes, --fit without a
// size, or --background in alpha mode without a size, is refused with a
// CommandLineError.
fit::FitRequest selectFit(const boost::program_options::variables_map& vm, std::uint64_t maxPixels,
                          imagefile::OutputFormat format, bool alpha);

// --orient (auto, none), --rotate (90, 180, 270, clockwise) and --flip (h,
// v), applied in that order; any other value is refused with a
// CommandLineError.
imagefile::Turning selectTurning(const boost::program_options::variables_map& vm);

// --profile: srgb converts the colours a file describes to sRGB, FILE.icc
// (any other value) to that ICC profile, ignore (the default) nothing. A
// file that cannot be read or is no RGB profile colours can be converted to
// is refused with a CommandLineError.
imagefile::ColourRequest selectColours(const boost::program_options::variables_map& vm);
// --frames, for the format chosen: refused with a CommandLineError for LVGL
// 8's formats, which hold one picture, and with --compress.
bool selectFrames(const boost::program_options::variables_map& vm, imagefile::OutputFormat format);

// The output format's own options (--swap, --compress, --stride-align,
// --premultiply), for the format and alpha mode
// chosen; an option the format does not take, or cannot take with -a, is
// refused with a CommandLineError that says why.
platform::EncoderParameters selectEncoderParameters(const boost::program_options::variables_map& vm,
                                                    imagefile::OutputFormat format, bool alpha);

}  // namespace korvanel::cli
