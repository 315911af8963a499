// The many-file form: the input names, and one job per input writing
// DIR/<base name><extension of the format>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Job.h"

namespace korvanel::cli {

// The extension the output folder gives a format's files, dot included: the
// format table's (platform/formats/OutputFormats.h).
std::wstring outputExtension(imagefile::OutputFormat format);

// The names listed in a file ("-": standard input), each ending with a line
// end, or with a NUL byte when nulSeparated (as find -print0 writes them).
// Empty names are skipped; the bytes of a name are kept exactly. A
// CommandLineError refuses a list that cannot be read, a NUL byte in a list
// of lines, and a list beyond kMaxListedNames names or kMaxListBytes bytes:
// the list is read whole before any file starts, so an endless one (yes, a
// FIFO that is never closed) must end in a refusal, not in the machine's
// memory.
inline constexpr std::size_t kMaxListedNames = 1'000'000;
inline constexpr std::uint64_t kMaxListBytes = std::uint64_t{64} << 20;
std::vector<std::wstring> readNameList(const std::wstring& list, bool nulSeparated);

// A plan refused for its clashes: each one's sentence, the first as the
// message.
class ClashError : public CommandLineError {
 public:
  explicit ClashError(std::vector<std::string> clashes);
  const std::vector<std::string>& clashes() const { return clashes_; }

 private:
  std::vector<std::string> clashes_;
};

// One job per input, with the settings of `like` and the output in folder.
// Refused with a CommandLineError before any work: an input with no name to
// give its output (standard input among others), a name that does not exist
// when there are several (every name is an input: an output name typed by
// habit lands here). Refused with a ClashError naming every clash: two inputs
// that would write the same output, an output that is one of the inputs, and
// (C files) two outputs that would define the same C name.
std::vector<Job> planJobs(const std::vector<std::wstring>& inputs, const std::wstring& folder, const Job& like);

// Creates the folder and its missing parents, like mkdir -p; a
// std::runtime_error when it cannot.
void makeOutputFolder(const std::wstring& folder);

}  // namespace korvanel::cli
