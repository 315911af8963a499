#include "cli/Batch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>

#include "cli/CommandLine.h"
#include "text/ArgumentText.h"
#include "text/CNames.h"

namespace korvanel::cli {
namespace {

std::string quoted(const std::wstring& name) {
  // Appended, not concatenated: GCC 12 sees an overlap in "\"" + name (-Wrestrict).
  std::string text = "\"";
  text += text::narrowArgument(name);
  text += '"';
  return text;
}

// The file's name without its folders and its last extension; a leading dot
// starts a name, not an extension.
std::wstring baseName(const std::wstring& path) {
  std::wstring name = path;
  while (name.size() > 1 && name.back() == L'/') name.pop_back();
  const std::size_t slash = name.rfind(L'/');
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.rfind(L'.');
  // Only the last extension goes: "in/a.tar.gz" gives "a.tar", while ".profile" keeps its name
  // because its dot is at 0. A path of ".." shrinks to "." here, which planJobs refuses.
  if (dot != std::wstring::npos && dot > 0) name.resize(dot);
  return name;
}

// Device and inode together name a file however it is reached, so hard links and symbolic links to
// one file compare equal where their paths differ.
struct FileId {
  dev_t device;
  ino_t inode;
  std::uint64_t bytes;  // a regular file's size, else 0; not part of the identity
  bool operator<(const FileId& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

bool identify(const std::wstring& path, FileId& id) {
  struct stat info {};
  // Any failure of stat returns false, not just a missing file, and id is then left as it was.
  if (::stat(text::narrowArgument(path).c_str(), &info) != 0) return false;
  id = {info.st_dev, info.st_ino, S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0};
  return true;
}

// Whether the folder holds no file at all, or is not there yet: then no
// output name can reach an existing file, whatever the file system's rules
// for names, and the outputs need not be looked up one by one.
bool emptyOrMissingFolder(const std::wstring& folder) {
  DIR* listing = ::opendir(text::narrowArgument(folder).c_str());
  // A folder that exists but cannot be listed counts as not empty, so planJobs still looks its
  // outputs up one by one.
  if (listing == nullptr) return errno == ENOENT;
  bool empty = true;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(listing);
  return empty;
}

// The C names an output defines that another output of the batch may define
// too. A plain C file is a header that a project includes beside the others
// into one unit: its array, its alpha array, its macros and its guard all
// count. An LVGL file is a unit of its own, whose one public name is its
// descriptor (its array is static). The other formats hold no name.
std::vector<std::string> cNamesOf(const imagefile::OutputFormatRow* row, const std::string& base, bool alpha) {
  if (row == nullptr || row->cNames == imagefile::CNames::kNone) return {};
  const std::string name = text::cArrayName(base);
  if (row->cNames == imagefile::CNames::kUnit) return {name};
  std::vector<std::string> names = {name, name + "_WIDTH", name + "_HEIGHT", "KORVANEL_" + name + "_H"};
  if (alpha) names.push_back(name + "_alpha");
  return names;
}

}  // namespace

ClashError::ClashError(std::vector<std::string> clashes)
    : CommandLineError(clashes.empty() ? std::string() : clashes.front()), clashes_(std::move(clashes)) {}

std::wstring outputExtension(imagefile::OutputFormat format) {
  const imagefile::OutputFormatRow* row = imagefile::findOutputFormat(format);
  return row == nullptr ? std::wstring() : text::widenArgument(row->extension);
}

std::vector<std::wstring> readNameList(const std::wstring& list, bool nulSeparated) {
  std::FILE* file = stdin;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(nullptr, &std::fclose);
  if (list != L"-") {
    opened.reset(std::fopen(text::narrowArgument(list).c_str(), "rb"));
    if (!opened) throw CommandLineError("Cannot read the list " + quoted(list) + ": " + std::strerror(errno));
    file = opened.get();
  }
  const int end = nulSeparated ? '\0' : '\n';
  std::vector<std::wstring> names;
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t line = 1;
  const auto add = [&] {
    if (name.empty()) return;
    if (names.size() == kMaxListedNames) {
      throw CommandLineError("The list " + quoted(list) + " names more than " + std::to_string(kMaxListedNames) +
                             " files; split it over several runs");
    }
    names.push_back(text::widenArgument(name));
    name.clear();
  };
  for (int c; (c = std::getc(file)) != EOF;) {
    if (++bytes > kMaxListBytes) {
      throw CommandLineError("The list " + quoted(list) + " is longer than " + std::to_string(kMaxListBytes >> 20) +
                             " MiB; split it over several runs");
    }
    // A NUL cannot stand in a file name: the name opened would end there.
    if (c == '\0' && !nulSeparated) {
      throw CommandLineError("The list " + quoted(list) + " holds a NUL byte on line " + std::to_string(line) +
                             " (a list of NUL-separated names needs -0/--null)");
    }
    if (c != end) {
      name.push_back(static_cast<char>(c));
      continue;
    }
    if (c == '\n') ++line;
    add();
  }
  if (std::ferror(file)) throw CommandLineError("Cannot read the list " + quoted(list) + ": " + std::strerror(errno));
  add();
  return names;
}

std::vector<Job> planJobs(const std::vector<std::wstring>& inputs, const std::wstring& folder, const Job& like) {
  std::wstring prefix = folder;
  if (!prefix.empty() && prefix.back() != L'/') prefix += L'/';
  const std::wstring extension = outputExtension(like.format);
  const imagefile::OutputFormatRow* row = imagefile::findOutputFormat(like.format);

  std::vector<Job> jobs;
  std::map<std::wstring, std::size_t> byOutput;
  std::map<FileId, std::size_t> byInputFile;
  std::map<std::string, std::size_t> byCName;
  // Every clash is named at once, those of the output files first, as a run
  // found them one at a time.
  std::vector<std::string> outputClashes;
  std::vector<std::string> nameClashes;
  for (const std::wstring& input : inputs) {
    const std::wstring base = input == L"-" ? std::wstring() : baseName(input);
    if (base.empty() || base == L"." || base == L"..") {
      if (!outputClashes.empty() || !nameClashes.empty()) break;
      throw CommandLineError("No output name can be made from the input " + quoted(input) +
                             " (name its output instead of using -o/--output-dir)");
    }
    FileId id{};
    const bool exists = identify(input, id);
    if (inputs.size() > 1 && !exists) {
      if (!outputClashes.empty() || !nameClashes.empty()) break;
      throw CommandLineError("No such input " + quoted(input) +
                             " (with -o/--output-dir every file name is an input, and the outputs are named for them)");
    }
    Job job = like;
    job.input = input;
    job.output = prefix + base + extension;
    job.inputBytes = exists ? id.bytes : 0;
    if (auto [at, added] = byOutput.emplace(job.output, jobs.size()); !added) {
      outputClashes.push_back("The inputs " + quoted(jobs[at->second].input) + " and " + quoted(input) +
                              " would both be written to " + quoted(job.output));
      continue;
    }
    for (const std::string& name : cNamesOf(row, text::narrowArgument(base), like.alpha)) {
      if (auto [at, added] = byCName.emplace(name, jobs.size()); !added) {
        nameClashes.push_back("The inputs " + quoted(jobs[at->second].input) + " and " + quoted(input) +
                              " would both define the C name \"" + name + "\"");
        break;
      }
    }
    if (exists) byInputFile.emplace(id, jobs.size());
    jobs.push_back(std::move(job));
  }
  // An output that already exists as one of the inputs would be replaced
  // while it is read, or before: refused, whatever name reaches it.
  std::vector<std::string> overwrites;
  if (outputClashes.empty() && nameClashes.empty() && emptyOrMissingFolder(folder)) return jobs;
  for (const Job& job : jobs) {
    FileId id{};
    if (!identify(job.output, id)) continue;
    if (auto it = byInputFile.find(id); it != byInputFile.end()) {
      overwrites.push_back("The output " + quoted(job.output) + " of " + quoted(job.input) +
                           " would overwrite the input " + quoted(jobs[it->second].input));
    }
  }
  outputClashes.insert(outputClashes.end(), overwrites.begin(), overwrites.end());
  outputClashes.insert(outputClashes.end(), nameClashes.begin(), nameClashes.end());
  if (!outputClashes.empty()) throw ClashError(std::move(outputClashes));
  return jobs;
}

void makeOutputFolder(const std::wstring& folder) {
  const std::string path = text::narrowArgument(folder);
  // Each missing folder along the path, parents first.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0777) == 0 || errno == EEXIST) continue;
    throw std::runtime_error("Cannot create the output folder \"" + part + "\": " + std::strerror(errno));
  }
  struct stat info {};
  // mkdir also reports EEXIST for a plain file of that name, so the final path is checked; stat
  // follows links, so a link to a folder is accepted.
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw std::runtime_error("The output folder \"" + path + "\" is not a folder");
  }
}

}  // namespace korvanel::cli
