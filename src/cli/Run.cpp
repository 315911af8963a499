#include "cli/Run.h"

#include <iostream>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/CommandLine.h"
#include "cli/Job.h"
#include "cli/Runner.h"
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
  const unsigned jobs = vm["jobs"].as<unsigned>();
  if (jobs == 0) throw CommandLineError("The number of jobs must be at least 1");
  return jobs;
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
    if (vm.count("files-from") && !vm.count("output-dir")) {
      throw CommandLineError("--files-from needs an output folder (-o/--output-dir)");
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
    if (vm.count("output-dir")) {
      const std::wstring& folder = vm["output-dir"].as<std::wstring>();
      const unsigned workers = workersOf(vm);
      std::vector<Job> jobs = planJobs(inputsOf(vm), folder, job);
      failureStatus = kExitFailure;
      makeOutputFolder(folder);
      if (jobs.size() > 1) return runJobs(jobs, workers);
      // One input: the same run as naming its output.
      job = std::move(jobs.front());
    } else {
      const auto& files = vm["files"].as<std::vector<std::wstring>>();
      job.input = files[0];
      job.output = files[1];
    }
    imageToStandardOutput = namesStandardOutput(job.output);
    failureStatus = kExitFailure;
    runJob(job, subject);
    return kExitSuccess;
  } catch (const std::exception& e) {
    std::wostream& messages = imageToStandardOutput ? std::wcerr : std::wcout;
    messages << text::restoreEscapedBytes(e.what()).c_str() << std::endl;
    reportCause(e, subject);
    return failureStatus;
  }
}

}  // namespace korvanel::cli
