#include "cli/Run.h"

#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "imagefile/ImageFile.h"
#include "reduce/Dither.h"
#include "reduce/Image.h"
#include "text/ArgumentText.h"

namespace korvanel::cli {

namespace po = boost::program_options;

namespace {

// One line for people on standard error, as Unix tools give it:
// "Korvanel: <file as typed>: <cause>". Only when there is a cause to tell.
void reportCause(const std::exception& e, const std::wstring& subject) {
  const auto* imaging = dynamic_cast<const imagefile::ImagingError*>(&e);
  if (imaging == nullptr || imaging->cause().empty() || subject.empty()) return;
  std::cerr << "Korvanel: " << text::narrowArgument(subject) << ": " << imaging->cause() << std::endl;
}

// Whether the output name is standard output itself: then the image is what
// goes there, and messages must not mix with it.
bool namesStandardOutput(const std::wstring& path) {
  return path == L"-" || path == L"/dev/stdout" || path == L"/dev/fd/1" || path == L"/proc/self/fd/1" ||
         path == L"/proc/thread-self/fd/1";
}

}  // namespace

int runKorvanel(int argc, const wchar_t* const argv[]) {
  // Which exit status a failure gets depends only on how far the run got.
  int failureStatus = kExitUsage;
  // The file the current step reads or writes, named in a failure's cause. A
  // copy: the names held in the options map are gone when the handler runs.
  std::wstring subject;
  bool imageToStandardOutput = false;
  try {
    po::variables_map vm;
    const po::options_description visible = parseCommandLine(argc, argv, vm);
    if (versionWanted(vm)) {
      printVersion();
      return kExitSuccess;
    }
    if (usageWanted(vm)) {
      printUsage(visible);
      const bool plainRequest = vm.count("help") != 0 || argc <= 1;
      return plainRequest ? kExitSuccess : kExitUsage;
    }

    const auto& files = vm["files"].as<std::vector<std::wstring>>();
    const std::wstring& inputPath = files[0];
    const std::wstring& outputPath = files[1];
    imageToStandardOutput = namesStandardOutput(outputPath);
    const imagefile::OutputFormat format = selectOutputFormat(vm);
    const reduce::DitherMode dither = selectDitherMode(vm);
    const fit::FitRequest fitting = selectFit(vm, imagefile::maxImagePixels());
    const bool alpha = vm.count("alpha") != 0;

    failureStatus = kExitFailure;
    // Declared in order of creation, so they are released in reverse: the
    // Image16, the Image24, then the platform, on every path.
    imagefile::ImagingRuntime runtime;
    subject = inputPath;
    // A fitted picture brings its own alpha; otherwise alpha mode reads the source's again when saving.
    fit::FittedPicture fitted;
    if (fitting.requested()) fitted = imagefile::loadFittedImage(inputPath.c_str(), fitting, alpha);
    reduce::Image24 working = fitting.requested() ? fitted.colour : imagefile::loadImage24(inputPath.c_str());
    reduce::Image16 reduced(working.width, working.height);
    reduce::reduceToR5G6B5(dither, working, reduced);

    subject = outputPath;
    if (alpha && fitting.requested()) {
      imagefile::saveFittedWithAlpha(working, reduced, fitted.alpha, outputPath.c_str(), format);
    } else if (alpha && imagefile::storesWords(format)) {
      // The words themselves, beside the source's alpha: the working colours
      // of the last row and column may pack to other words than the pass wrote.
      imagefile::saveImage16WithAlpha(inputPath.c_str(), reduced, outputPath.c_str(), format);
    } else if (alpha) {
      imagefile::saveImageWithAlpha(inputPath.c_str(), working, outputPath.c_str(), format);
    } else {
      imagefile::saveImage16(reduced, outputPath.c_str(), format);
    }
    return kExitSuccess;
  } catch (const std::exception& e) {
    std::wostream& messages = imageToStandardOutput ? std::wcerr : std::wcout;
    messages << text::restoreEscapedBytes(e.what()).c_str() << std::endl;
    reportCause(e, subject);
    return failureStatus;
  }
}

}  // namespace korvanel::cli
