#include "cli/Run.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "imagefile/ImageFile.h"
#include "reduce/Dither.h"
#include "reduce/Image.h"
#include "text/ArgumentText.h"
#include "text/StreamNames.h"

namespace korvanel::cli {

namespace po = boost::program_options;

namespace {

// Set once the output is known to be standard output: from then on the fixed
// messages go to standard error. Read by the terminate handler too.
std::atomic<bool> imageToStandardOutput{false};

[[noreturn]] void terminateOnOutOfMemory() {
  if (const std::exception_ptr thrown = std::current_exception()) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
      _exit(reportOutOfMemory());
    } catch (...) {
    }
  }
  std::abort();
}

// One line for people on standard error, as Unix tools give it:
// "Korvanel: <file as typed>: <cause>". Only when there is a cause to tell.
void reportCause(const std::exception& e, const std::wstring& subject) {
  const auto* imaging = dynamic_cast<const imagefile::ImagingError*>(&e);
  if (imaging == nullptr || imaging->cause().empty() || subject.empty()) return;
  std::cerr << "Korvanel: " << text::narrowArgument(subject) << ": " << imaging->cause() << std::endl;
}

}  // namespace

int runKorvanel(int argc, const wchar_t* const argv[]) {
  // Which exit status a failure gets depends only on how far the run got.
  int failureStatus = kExitUsage;
  // The file the current step reads or writes, named in a failure's cause. A
  // copy: the names held in the options map are gone when the handler runs.
  std::wstring subject;
  imageToStandardOutput = false;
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
    // Then the image is what goes to standard output, and messages must not
    // mix with it. The platform reads the name by the same rule.
    imageToStandardOutput = text::namesStandardOutput(text::narrowArgument(outputPath));
    const imagefile::OutputFormat format = selectOutputFormat(vm);
    const reduce::DitherMode dither = selectDitherMode(vm);
    const fit::FitRequest fitting = selectFit(vm, imagefile::maxImagePixels());
    const bool alpha = vm.count("alpha") != 0;

    failureStatus = kExitFailure;
    // Image bytes on a terminal are noise that can also set the terminal's
    // modes: refused before anything is read, as gzip and zstd refuse. Text
    // formats (C source) may go there.
    const platform::OutputFormatRow* row = platform::findOutputFormat(format);
    const bool text = row != nullptr && row->mimeType.starts_with(L"text/");
    if (imageToStandardOutput && !text && isatty(STDOUT_FILENO)) {
      subject = outputPath;
      throw imagefile::ImagingError("Error: Could not write to file.",
                                    "binary image data is not written to a terminal; redirect standard output "
                                    "to a file or a pipe");
    }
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
  } catch (const std::bad_alloc&) {
    return reportOutOfMemory();
  } catch (const std::exception& e) {
    std::wostream& messages = imageToStandardOutput ? std::wcerr : std::wcout;
    messages << text::restoreEscapedBytes(e.what()).c_str() << std::endl;
    reportCause(e, subject);
    return failureStatus;
  }
}

int reportOutOfMemory() {
  // Whatever the streams hold goes first, so the message ends the output.
  const bool toError = imageToStandardOutput;
  std::wostream& stream = toError ? std::wcerr : std::wcout;
  try {
    stream.flush();
  } catch (...) {
  }
  static constexpr char kMessage[] = "Error: Out of memory.\n";
  const int fd = toError ? STDERR_FILENO : STDOUT_FILENO;
  for (std::size_t at = 0; at < sizeof kMessage - 1;) {
    const ssize_t n = ::write(fd, kMessage + at, sizeof kMessage - 1 - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  return kExitFailure;
}

void reportUncaughtOutOfMemory() { std::set_terminate(terminateOnOutOfMemory); }

}  // namespace korvanel::cli
