#include "cli/Run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/CommandLine.h"
#include "cli/Job.h"
#include "cli/Runner.h"
#include "imagefile/ImageFile.h"
#include "text/ArgumentText.h"
#include "text/StreamNames.h"

namespace korvanel::cli {

namespace po = boost::program_options;

namespace {

// Set once the output is known to be standard output: from then on the fixed
// messages go to standard error. Read by the terminate handler too.
std::atomic<bool> imageToStandardOutput{false};

[[noreturn]] void terminateOnOutOfMemory() {
  const std::exception_ptr thrown = std::current_exception();
  // No exception at all: the runtime could not allocate the one being thrown
  // (its emergency pool was never allocated either), which happens only when
  // the memory has run out, as early as the console's buffers.
  if (!thrown) _exit(reportOutOfMemory());
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    _exit(reportOutOfMemory());
  } catch (...) {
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

// The inputs of the output folder form: the names given, then the listed ones.
std::vector<std::wstring> inputsOf(const po::variables_map& vm) {
  std::vector<std::wstring> inputs;
  if (vm.count("files")) inputs = vm["files"].as<std::vector<std::wstring>>();
  if (vm.count("files-from")) {
    const std::wstring& list = vm["files-from"].as<std::wstring>();
    for (const std::wstring& name : inputs) {
      if (list == L"-" && name == L"-") {
        throw CommandLineError("Standard input cannot be both the list of names and an input");
      }
    }
    std::vector<std::wstring> listed = readNameList(list, vm.count("null") != 0);
    inputs.insert(inputs.end(), listed.begin(), listed.end());
  }
  return inputs;
}

unsigned workersOf(const po::variables_map& vm) {
  if (vm.count("jobs") == 0) return availableCpus();
  const std::uint64_t jobs = selectCount(vm, "jobs");
  if (jobs == 0) throw CommandLineError("The number of jobs must be at least 1");
  // Capped far beyond any machine; the runner starts no more workers than inputs.
  return static_cast<unsigned>(std::min<std::uint64_t>(jobs, 4096));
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
    if (vm.count("files-from") && !vm.count("output-dir")) {
      throw CommandLineError("--files-from needs an output folder (-o/--output-dir)");
    }
    if (vm.count("null") && !vm.count("files-from")) {
      throw CommandLineError("-0/--null needs a list of names (--files-from)");
    }
    if (usageWanted(vm)) {
      printUsage(visible);
      const bool plainRequest = vm.count("help") != 0 || argc <= 1;
      return plainRequest ? kExitSuccess : kExitUsage;
    }

    Job job;
    job.format = selectOutputFormat(vm);
    job.dither = selectDitherMode(vm);
    job.alpha = vm.count("alpha") != 0;
    job.maxPixels = selectCount(vm, "max-pixels");
    job.fitting = selectFit(vm, job.maxPixels, job.format, job.alpha);
    job.turning = selectTurning(vm);
    job.orientGiven = vm.count("orient") != 0;
    job.colours = selectColours(vm);
    job.profileGiven = vm.count("profile") != 0;
    job.encoding = selectEncoderParameters(vm, job.format, job.alpha);
    job.frames = selectFrames(vm, job.format);
    job.outputInFolder = vm.count("output-dir") != 0;
    if (vm.count("output-dir")) {
      const std::wstring& folder = vm["output-dir"].as<std::wstring>();
      const unsigned workers = workersOf(vm);
      std::vector<Job> jobs = planJobs(inputsOf(vm), folder, job);
      failureStatus = kExitFailure;
      makeOutputFolder(folder);
      if (jobs.size() > 1) return runJobs(jobs, workers);
      // One input: the same run as naming its output, on the processors -j gives.
      job = std::move(jobs.front());
      job.threads = workers;
    } else {
      const auto& files = vm["files"].as<std::vector<std::wstring>>();
      job.input = files[0];
      job.output = files[1];
    }
    // Then the image is what goes to standard output, and messages must not
    // mix with it. The platform reads the name by the same rule.
    imageToStandardOutput = text::namesStandardOutput(text::narrowArgument(job.output));

    failureStatus = kExitFailure;
    // Image bytes on a terminal are noise that can also set the terminal's
    // modes: refused before anything is read, as gzip and zstd refuse. Text
    // formats (C source) may go there.
    const imagefile::OutputFormatRow* row = imagefile::findOutputFormat(job.format);
    const bool text = row != nullptr && row->text;
    if (imageToStandardOutput && !text && isatty(STDOUT_FILENO)) {
      subject = job.output;
      throw imagefile::ImagingError("Error: Could not write to file.",
                                    "binary image data is not written to a terminal; redirect standard output "
                                    "to a file or a pipe");
    }
    runJob(job, subject);
    return kExitSuccess;
  } catch (const std::bad_alloc&) {
    return reportOutOfMemory();
  } catch (const std::exception& e) {
    std::wostream& messages = imageToStandardOutput ? std::wcerr : std::wcout;
    messages << text::restoreEscapedBytes(e.what()).c_str() << std::endl;
    reportCause(e, subject);
    // Every clash of a refused plan, so that one run shows what to rename.
    if (const auto* clash = dynamic_cast<const ClashError*>(&e)) {
      for (const std::string& line : clash->clashes()) std::cerr << "Korvanel: " << line << '\n';
      std::cerr.flush();
    }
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

void ignoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace korvanel::cli
