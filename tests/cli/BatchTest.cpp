// Many files in one call (-o DIR): output names, refusals before any work,
// failures that spoil nothing else, name lists, workers and signals. Each
// output is compared with the two-name form's output for the same input.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CliSupport.h"

namespace korvanel::clitest {
namespace {

Pixels pattern(unsigned width, unsigned height, unsigned channels, unsigned seed) {
  Pixels p{width, height, channels, {}};
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < std::size_t{width} * height * channels; ++i) {
    state = state * 1103515245u + 12345u;
    p.bytes.push_back(static_cast<std::uint8_t>((state >> 16) ^ (i / channels % width) * 3));
  }
  return p;
}

// What the two-name form writes for the input, under the same base name (the
// C format names its array after the output), in a folder of its own.
std::string singleRunBytes(const TempDirectory& dir, const std::vector<std::string>& options,
                           const std::string& input, const std::string& outputName) {
  std::filesystem::create_directories(dir.file("reference"));
  std::vector<std::string> arguments = options;
  arguments.push_back(input);
  arguments.push_back("reference/" + outputName);
  const RunResult r = runKorvanel(arguments, inDirectory(dir));
  EXPECT_EQ(r.status, 0) << input << ": " << r.out << r.err;
  return readFile(dir.file("reference/" + outputName));
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct FormatCase {
  const char* format;
  const char* extension;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.format; }

class OutputNames : public testing::TestWithParam<FormatCase> {};

// Each input gives DIR/<base name><extension>, with the two-name form's
// bytes; the folder is made with its parents; one input is the same run as
// naming its output.
TEST_P(OutputNames, EachInputGivesItsBaseNameAndTheFormatsExtension) {
  const FormatCase& c = GetParam();
  TempDirectory dir;
  std::filesystem::create_directories(dir.file("in/sub"));
  ASSERT_TRUE(writePng(dir.file("in/icon.png"), pattern(9, 7, 3, 1)));
  ASSERT_TRUE(writePng(dir.file("in/sub/two.dots.png"), pattern(5, 4, 4, 2)));
  ASSERT_TRUE(writePng(dir.file("in/.hidden"), pattern(3, 3, 3, 3)));
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "alpha" : "normal");
    std::vector<std::string> options = {"-f", c.format};
    if (alpha) options.push_back("-a");
    const std::string out = alpha ? "out/alpha/deep" : "out/normal";
    std::vector<std::string> arguments = options;
    for (const char* a : {"-o", out.c_str(), "in/icon.png", "in/sub/two.dots.png", "in/.hidden"}) {
      arguments.push_back(a);
    }
    const RunResult r = runKorvanel(arguments, inDirectory(dir));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string ext = c.extension;
    std::vector<std::string> expected = {".hidden" + ext, "icon" + ext, "two.dots" + ext};
    ASSERT_EQ(namesIn(dir.file(out)), expected);
    EXPECT_EQ(readFile(dir.file(out + "/icon" + ext)), singleRunBytes(dir, options, "in/icon.png", "icon" + ext));
    EXPECT_EQ(readFile(dir.file(out + "/two.dots" + ext)),
              singleRunBytes(dir, options, "in/sub/two.dots.png", "two.dots" + ext));

    // One input: the same file as the two-name form writes.
    std::vector<std::string> one = options;
    for (const char* a : {"-o", "one", "in/icon.png"}) one.push_back(a);
    ASSERT_EQ(runKorvanel(one, inDirectory(dir)).status, 0);
    EXPECT_EQ(readFile(dir.file("one/icon" + ext)), readFile(dir.file(out + "/icon" + ext)));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, OutputNames,
                         testing::Values(FormatCase{"png", ".png"}, FormatCase{"bmp", ".bmp"},
                                         FormatCase{"raw565le", ".raw"}, FormatCase{"raw565be", ".raw"},
                                         FormatCase{"c", ".c"}),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.format); });

struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> named;  // what the message must name
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public testing::TestWithParam<RefusalCase> {};

// Command-line errors of the many-file form: status 2, a message naming the
// files, and nothing converted or created, not even the folder.
TEST_P(Refusals, BeforeAnyWork) {
  const RefusalCase& c = GetParam();
  TempDirectory dir;
  std::filesystem::create_directories(dir.file("icons"));
  ASSERT_TRUE(writePng(dir.file("a.png"), pattern(4, 4, 3, 1)));
  ASSERT_TRUE(writePng(dir.file("b.png"), pattern(4, 4, 3, 2)));
  writeFile(dir.file("a.jpg"), readFile(dir.file("a.png")));  // sniffed, not named: a PNG
  ASSERT_TRUE(writePng(dir.file("icons/c.png"), pattern(4, 4, 3, 3)));
  const std::vector<std::string> before = dir.names();
  const std::string iconsBefore = readFile(dir.file("icons/c.png"));
  const RunResult r = runKorvanel(c.arguments, inDirectory(dir));
  EXPECT_EQ(r.status, 2);
  for (const std::string& name : c.named) EXPECT_NE(r.out.find("\"" + name + "\""), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(dir.names(), before);
  EXPECT_EQ(namesIn(dir.file("icons")), std::vector<std::string>{"c.png"});
  EXPECT_EQ(readFile(dir.file("icons/c.png")), iconsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    testing::Values(
        RefusalCase{"SameBaseName", {"-o", "out", "a.png", "b.png", "a.jpg"}, {"a.png", "a.jpg", "out/a.png"}},
        RefusalCase{"SameNameFromTwoFolders", {"-o", "out", "a.png", "icons/c.png", "./a.png"}, {"a.png", "./a.png"}},
        RefusalCase{"InputOverwrittenByItsOwnOutput", {"-o", "icons", "a.png", "icons/c.png"},
                    {"icons/c.png"}},
        RefusalCase{"OneInputOverwrittenByItsOwnOutput", {"-o", "icons/", "icons/c.png"}, {"icons/c.png"}},
        RefusalCase{"AnOutputNameBesideTheFolder", {"-o", "out", "a.png", "new.png"}, {"new.png"}},
        RefusalCase{"MissingInputAmongOthers", {"-o", "out", "a.png", "gone.png", "b.png"}, {"gone.png"}},
        RefusalCase{"StandardInputAmongOthers", {"-o", "out", "a.png", "-"}, {"-"}},
        RefusalCase{"NoWorkers", {"-j", "0", "-o", "out", "a.png", "b.png"}, {}},
        RefusalCase{"ListWithoutFolder", {"--files-from", "list", "a.png", "out.png"}, {}}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

struct CNameCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> inputs;  // two, with their outputs' names apart
  bool clash;                       // whether the two files would define one C name
};

void PrintTo(const CNameCase& c, std::ostream* os) { *os << c.name; }

class CNameClashes : public testing::TestWithParam<CNameCase> {};

// Two outputs of a C format that would define one name cannot be used
// together (two definitions at link time, or a header hidden by the other's
// guard): refused as two outputs of one name are, before any work. Formats
// without names, and names that meet nowhere, convert.
TEST_P(CNameClashes, AreRefusedBeforeAnyWork) {
  const CNameCase& c = GetParam();
  TempDirectory dir;
  for (const std::string& input : c.inputs) ASSERT_TRUE(writePng(dir.file(input), pattern(3, 2, 4, 7)));
  std::vector<std::string> arguments = c.options;
  arguments.insert(arguments.end(), {"-o", "out"});
  arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
  const RunResult r = runKorvanel(arguments, inDirectory(dir));
  if (!c.clash) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(namesIn(dir.file("out")).size(), 2u);
    return;
  }
  EXPECT_EQ(r.status, 2);
  const std::string both =
      "The inputs \"" + c.inputs[0] + "\" and \"" + c.inputs[1] + "\" would both define the C name";
  EXPECT_EQ(r.out.rfind(both, 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(r.err, "Korvanel: " + r.out) << "the clash, named on standard error as well";
  EXPECT_FALSE(exists(dir.file("out")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CNameClashes,
    testing::Values(CNameCase{"LvglSameName", {"-f", "lvgl"}, {"icon-1.png", "icon_1.png"}, true},
                    CNameCase{"CSameName", {"-f", "c"}, {"icon-1.png", "icon_1.png"}, true},
                    CNameCase{"CbeSameName", {"-f", "cbe"}, {"icon 1.png", "icon_1.png"}, true},
                    CNameCase{"PrefixedNameMeetsTheSame", {"-f", "c"}, {"1st.png", "img_1st.png"}, true},
                    CNameCase{"AlphaArrayMeetsAnArray", {"-a", "-f", "c"}, {"a.png", "a_alpha.png"}, true},
                    CNameCase{"MacroMeetsAnArray", {"-f", "c"}, {"a.png", "a_WIDTH.png"}, true},
                    CNameCase{"NoAlphaArrayWithoutAlpha", {"-f", "c"}, {"a.png", "a_alpha.png"}, false},
                    CNameCase{"LvglArrayIsStatic", {"-f", "lvgl"}, {"x.png", "x_map.png"}, false},
                    CNameCase{"LvglBinaryHoldsNoName", {"-f", "lvglbin"}, {"icon-1.png", "icon_1.png"}, false},
                    CNameCase{"RawHoldsNoName", {"-f", "raw565le"}, {"icon-1.png", "icon_1.png"}, false}),
    [](const testing::TestParamInfo<CNameCase>& info) { return std::string(info.param.name); });

// A folder with several clashes takes one try: standard output keeps the
// message of the first (the outputs' clashes first, then an output that would
// replace an input, then the C names), standard error names every one.
TEST(Batch, EveryClashIsNamedAtOnce) {
  TempDirectory dir;
  for (const char* name : {"a.png", "a.jpg", "b.png", "b.gif", "icon-1.png", "icon_1.png", "c.png"}) {
    ASSERT_TRUE(writePng(dir.file(name), pattern(3, 2, 3, 1)));
  }
  std::filesystem::create_directories(dir.file("out"));
  writeFile(dir.file("out/c.c"), "");
  const RunResult r = runKorvanel(
      {"-f", "lvgl", "-o", "out", "icon-1.png", "a.png", "icon_1.png", "b.png", "a.jpg", "b.gif", "out/c.c"},
      inDirectory(dir));
  EXPECT_EQ(r.status, 2);
  const std::string first = "The inputs \"a.png\" and \"a.jpg\" would both be written to \"out/a.c\"";
  EXPECT_EQ(r.out, first + "\n");
  EXPECT_EQ(r.err,
            "Korvanel: " + first +
                "\n"
                "Korvanel: The inputs \"b.png\" and \"b.gif\" would both be written to \"out/b.c\"\n"
                "Korvanel: The output \"out/c.c\" of \"out/c.c\" would overwrite the input \"out/c.c\"\n"
                "Korvanel: The inputs \"icon-1.png\" and \"icon_1.png\" would both define the C name \"icon_1\"\n");
  EXPECT_EQ(namesIn(dir.file("out")), std::vector<std::string>{"c.c"});
}

// A third name without -o is the parser's error, as it always was.
TEST(Batch, ThreeNamesWithoutAFolderAreStillAnError) {
  TempDirectory dir;
  const RunResult r = runKorvanel({"a.png", "b.png", "c.png"}, inDirectory(dir));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "too many positional options have been specified on the command line\n");
}

// Good, damaged and unreadable inputs side by side: the good ones convert,
// each bad one is reported once by name on standard error and leaves no
// output; the status is 1. Standard error is no terminal: no progress line.
TEST(Batch, BadFilesSpoilNothingElse) {
  TempDirectory dir;
  std::vector<std::string> arguments = {"-j", "2", "-o", "out"};
  std::vector<std::string> good;
  for (unsigned i = 0; i < 6; ++i) {
    const std::string name = "good" + std::to_string(i) + ".png";
    ASSERT_TRUE(writePng(dir.file(name), pattern(20 + i, 10, 3 + i % 2, i)));
    good.push_back(name);
  }
  const std::string whole = readFile(dir.file("good0.png"));
  writeFile(dir.file("damaged.png"), whole.substr(0, whole.size() / 2));
  writeFile(dir.file("text.png"), "not an image at all\n");
  std::filesystem::create_directories(dir.file("folder.png"));
  const std::vector<std::string> bad = {"damaged.png", "text.png", "folder.png"};
  // Bad files first, between and last.
  for (const std::string& name : {bad[0], good[0], good[1], good[2], bad[1], good[3], good[4], good[5], bad[2]}) {
    arguments.push_back(name);
  }
  const RunResult r = runKorvanel(arguments, inDirectory(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  for (const std::string& name : bad) {
    const std::string prefix = "Korvanel: " + name + ": ";
    const std::size_t at = r.err.find(prefix);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n') << r.err;
    EXPECT_NE(r.err[at + prefix.size()], '\n') << "a cause follows the name: " << r.err;
    EXPECT_EQ(r.err.find(prefix, at + 1), std::string::npos) << "reported twice: " << r.err;
  }
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  std::vector<std::string> expected = good;
  EXPECT_EQ(namesIn(dir.file("out")), expected);
  for (const std::string& name : good) {
    EXPECT_EQ(readFile(dir.file("out/" + name)), singleRunBytes(dir, {}, name, name)) << name;
  }
}

// On a terminal, standard error carries one progress line, rewritten in place
// and cleared at the end; a failure clears it first and stands on a line of
// its own. With one worker the files finish in the given order.
TEST(Batch, OnATerminalTheProgressLineIsRewrittenInPlaceAndClearedAtTheEnd) {
  if (const std::string why = whyNoPseudoTerminal(); !why.empty()) GTEST_SKIP() << why;
  TempDirectory dir;
  std::vector<std::string> arguments = {"-j", "1", "-o", "out"};
  for (unsigned i = 0; i < 3; ++i) {
    const std::string name = "good" + std::to_string(i) + ".png";
    ASSERT_TRUE(writePng(dir.file(name), pattern(12, 9, 3, i)));
    arguments.push_back(name);
    if (i == 0) arguments.push_back("text.png");
  }
  writeFile(dir.file("text.png"), "not an image at all\n");
  RunOptions options = inDirectory(dir);
  options.errorOnTerminal = true;
  const RunResult r = runKorvanel(arguments, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(namesIn(dir.file("out")), (std::vector<std::string>{"good0.png", "good1.png", "good2.png"}));

  const std::string clear = "\r\033[K";
  // The first file shows the line at once, the last one always.
  EXPECT_EQ(r.err.rfind("\r1/4 files, ", 0), 0u) << r.err;
  const std::size_t last = r.err.find("\r4/4 files, ");
  ASSERT_NE(last, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" files/s\033[K", last), std::string::npos) << r.err;
  ASSERT_GE(r.err.size(), clear.size());
  EXPECT_EQ(r.err.substr(r.err.size() - clear.size()), clear) << "cleared at the end: " << r.err;
  // The failure line: after a clear, whole, and the only line end.
  const std::string failure = clear + "Korvanel: text.png: ";
  const std::size_t at = r.err.find(failure);
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::size_t end = r.err.find('\n', at);
  ASSERT_NE(end, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\r', at + 1), end + 1) << "nothing else on the failure's line: " << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

struct ListCase {
  const char* name;
  char separator;
  bool fromStandardInput;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class NameLists : public testing::TestWithParam<ListCase> {};

// Names with spaces, non-ASCII bytes (UTF-8 and not) and line ends inside
// (NUL-separated lists only), from a file or standard input, beside names
// given on the command line.
TEST_P(NameLists, EveryListedNameIsConverted) {
  const ListCase& c = GetParam();
  TempDirectory dir;
  std::vector<std::string> listed = {"with space.png", "\xC3\xA9t\xC3\xA9.png", "raw \xFF byte.png"};
  if (c.separator == '\0') listed.push_back("line\nend.png");
  std::string list;
  for (const std::string& name : listed) {
    ASSERT_TRUE(writePng(dir.file(name), pattern(6, 5, 3, static_cast<unsigned>(name.size()))));
    list += name + c.separator;
  }
  list += c.separator;  // an empty entry is skipped
  ASSERT_TRUE(writePng(dir.file("given.png"), pattern(6, 5, 3, 99)));
  RunOptions options = inDirectory(dir);
  std::vector<std::string> arguments = {"-o", "out", "given.png", "--files-from"};
  if (c.fromStandardInput) {
    arguments.push_back("-");
    options.inputBytes = list;
  } else {
    writeFile(dir.file("list"), list);
    arguments.push_back("list");
  }
  if (c.separator == '\0') arguments.push_back("-0");
  const RunResult r = runKorvanel(arguments, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> expected = listed;
  expected.push_back("given.png");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(dir.file("out")), expected);
  for (const std::string& name : listed) {
    EXPECT_EQ(readFile(dir.file("out/" + name)), singleRunBytes(dir, {}, name, name));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NameLists,
                         testing::Values(ListCase{"LinesInAFile", '\n', false}, ListCase{"NulInAFile", '\0', false},
                                         ListCase{"NulOnStandardInput", '\0', true},
                                         ListCase{"LinesOnStandardInput", '\n', true}),
                         [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// Without -0 a list holds lines, and a NUL byte in one would split the name:
// the file opened ends at the NUL, the output is named from what follows.
// The list is refused, naming the line, before any work.
TEST(Batch, ANulByteInAListOfLinesIsRefusedNamingTheLine) {
  for (const bool fromStandardInput : {false, true}) {
    TempDirectory dir;
    ASSERT_TRUE(writePng(dir.file("a.png"), pattern(4, 3, 3, 1)));
    ASSERT_TRUE(writePng(dir.file("b"), pattern(4, 3, 3, 2)));
    ASSERT_TRUE(writePng(dir.file("b.png"), pattern(4, 3, 3, 3)));
    const std::string list = std::string("a.png\n\nb\0.png\n", 14);
    RunOptions options = inDirectory(dir);
    std::vector<std::string> arguments = {"-o", "out", "--files-from"};
    if (fromStandardInput) {
      options.inputBytes = list;
      arguments.push_back("-");
    } else {
      writeFile(dir.file("list"), list);
      arguments.push_back("list");
    }
    const RunResult r = runKorvanel(arguments, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "The list \"" + arguments.back() +
                         "\" holds a NUL byte on line 3 (a list of NUL-separated names needs -0/--null)\n");
    EXPECT_FALSE(exists(dir.file("out")));
  }
}

// The list is read whole before any file starts, so what it may hold is
// bounded: a stream that never ends, of names or of one name, is refused at
// the bound (with the process's address space limited far above what the
// bound lets it hold), not followed until the memory runs out.
TEST(Batch, AnEndlessListIsRefusedAtItsBound) {
  struct Endless {
    std::string repeated;
    std::string refusal;
  };
  for (const Endless& c : {Endless{"f.png\n", "names more than 1000000 files"},
                           Endless{"f.png", "is longer than 64 MiB"}}) {
    TempDirectory dir;
    ASSERT_TRUE(writePng(dir.file("f.png"), pattern(4, 3, 3, 1)));
    ASSERT_EQ(::mkfifo(dir.file("names").c_str(), 0600), 0);
    // Writes until the reader is gone; SIGPIPE blocked in this thread, so the
    // write fails with EPIPE instead.
    std::thread writer([&] {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      const int fd = ::open(dir.file("names").c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      std::string block;
      while (block.size() < 65536) block += c.repeated;
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      ::close(fd);
    });
    RunOptions options = inDirectory(dir);
    options.inputFile = dir.file("names");
    // A sanitized build cannot start under RLIMIT_AS; its refusal is checked all the same.
    if (!kSanitizedBuild) options.addressSpaceLimit = std::uint64_t{1} << 30;
    const RunResult r = runKorvanel({"-o", "out", "--files-from", "-"}, options);
    writer.join();
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "The list \"-\" " + c.refusal + "; split it over several runs\n");
    EXPECT_FALSE(exists(dir.file("out")));
  }
}

// Workers change when a file is written, never what: one and two workers
// give the same bytes, in every mode.
TEST(Batch, OneAndTwoWorkersGiveTheSameBytes) {
  TempDirectory dir;
  std::vector<std::string> inputs;
  for (unsigned i = 0; i < 12; ++i) {
    const std::string name = "in" + std::to_string(i) + ".png";
    ASSERT_TRUE(writePng(dir.file(name), pattern(17 + 13 * i, 9 + 7 * i, i % 3 == 0 ? 4 : 3, i)));
    inputs.push_back(name);
  }
  const std::vector<std::vector<std::string>> modes = {{}, {"-a"}, {"-d", "accurate", "-f", "bmp"}, {"-a", "-f", "c"}};
  for (std::size_t m = 0; m < modes.size(); ++m) {
    const std::vector<std::string>& mode = modes[m];
    std::vector<std::string> folders;
    for (const char* workers : {"1", "2"}) {
      const std::string folder = "mode" + std::to_string(m) + "-j" + workers;
      std::vector<std::string> arguments = mode;
      for (const char* a : {"-j", workers, "-o", folder.c_str()}) arguments.push_back(a);
      arguments.insert(arguments.end(), inputs.begin(), inputs.end());
      ASSERT_EQ(runKorvanel(arguments, inDirectory(dir)).status, 0);
      folders.push_back(folder);
    }
    const std::vector<std::string> one = namesIn(dir.file(folders[0]));
    ASSERT_EQ(one.size(), inputs.size());
    ASSERT_EQ(namesIn(dir.file(folders[1])), one);
    for (const std::string& name : one) {
      EXPECT_EQ(readFile(dir.file(folders[0] + "/" + name)), readFile(dir.file(folders[1] + "/" + name))) << name;
    }
  }
}

// A picture large enough that its PNG is compressed in bands: -j bounds the
// threads that compress them, never how the picture is split, so every form
// and number of jobs writes the same bytes.
TEST(Batch, ALargePictureGivesTheSameBytesWhateverTheJobs) {
  TempDirectory dir;
  ASSERT_TRUE(writePng(dir.file("large.png"), pattern(1800, 1600, 3, 5)));
  ASSERT_TRUE(writePng(dir.file("small.png"), pattern(30, 20, 3, 6)));
  const std::string reference = singleRunBytes(dir, {}, "large.png", "large.png");
  ASSERT_GT(reference.size(), 0u);
  const std::vector<std::vector<std::string>> runs = {{"-j", "1", "-o", "one1", "large.png"},
                                                      {"-j", "2", "-o", "one2", "large.png"},
                                                      {"-j", "1", "-o", "two1", "large.png", "small.png"},
                                                      {"-j", "2", "-o", "two2", "large.png", "small.png"}};
  for (const std::vector<std::string>& run : runs) {
    ASSERT_EQ(runKorvanel(run, inDirectory(dir)).status, 0) << run[3];
    // Compared whole, not printed: a failure names the run only.
    EXPECT_TRUE(readFile(dir.file(run[3] + "/large.png")) == reference) << run[3];
  }
}

// A file size limit with SIGXFSZ at its default, as from a shell: the file
// whose output would pass it fails alone, with its cause, and leaves nothing
// (neither a part of its output nor its temporary); the files after it are
// converted; the status is 1.
TEST(Batch, AnOutputOverTheFileSizeLimitFailsAlone) {
  TempDirectory dir;
  ASSERT_TRUE(writePng(dir.file("a.png"), pattern(16, 16, 3, 1)));
  ASSERT_TRUE(writePng(dir.file("big.png"), pattern(300, 300, 3, 2)));  // a 270,054-byte BMP
  ASSERT_TRUE(writePng(dir.file("c.png"), pattern(16, 16, 3, 3)));
  for (const bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(unnamedFiles ? "unnamed temporaries" : "named temporaries");
    if (!unnamedFiles) {
      if (const std::string why = whyUnnamedFilesCannotBeRefused(); !why.empty()) GTEST_SKIP() << why;
    }
    std::filesystem::remove_all(dir.file("out"));
    RunOptions options = inDirectory(dir);
    options.fileSizeLimit = 100 << 10;
    options.withoutUnnamedFiles = !unnamedFiles;
    const RunResult r = runKorvanel({"-f", "bmp", "-j", "1", "-o", "out", "a.png", "big.png", "c.png"}, options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Korvanel: big.png: writing out/big.bmp: File too large\n");
    ASSERT_EQ(namesIn(dir.file("out")), (std::vector<std::string>{"a.bmp", "c.bmp"}));
    for (const char* name : {"a", "c"}) {
      EXPECT_EQ(readFile(dir.file("out/" + std::string(name) + ".bmp")),
                singleRunBytes(dir, {"-f", "bmp"}, name + std::string(".png"), name + std::string(".bmp")));
    }
  }
}

struct ThreadLimitCase {
  const char* name;
  std::uint64_t stack;         // each new thread's stack
  std::uint64_t addressSpace;  // the process's whole address space
};

void PrintTo(const ThreadLimitCase& c, std::ostream* os) { *os << c.name; }

class ThreadLimits : public testing::TestWithParam<ThreadLimitCase> {};

// Under limits that leave room for fewer worker threads than -j asks, or for
// none, the batch runs on those that start, or on its own thread: every file
// is converted, with the bytes one worker gives.
TEST_P(ThreadLimits, TheBatchRunsOnTheWorkersThatCouldStart) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitized build cannot start under RLIMIT_AS";
  const ThreadLimitCase& c = GetParam();
  TempDirectory dir;
  std::vector<std::string> arguments = {"-j", "8", "-o", "out"};
  for (unsigned i = 0; i < 24; ++i) {
    const std::string name = "in" + std::to_string(i) + ".png";
    ASSERT_TRUE(writePng(dir.file(name), pattern(8 + i, 6, 3, i)));
    arguments.push_back(name);
  }
  RunOptions options = inDirectory(dir);
  options.stackLimit = c.stack;
  options.addressSpaceLimit = c.addressSpace;
  const RunResult r = runKorvanel(arguments, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  arguments[1] = "1";
  arguments[3] = "reference";
  ASSERT_EQ(runKorvanel(arguments, inDirectory(dir)).status, 0);
  const std::vector<std::string> names = namesIn(dir.file("reference"));
  ASSERT_EQ(names.size(), 24u);
  ASSERT_EQ(namesIn(dir.file("out")), names);
  for (const std::string& name : names) {
    EXPECT_EQ(readFile(dir.file("out/" + name)), readFile(dir.file("reference/" + name))) << name;
  }
}

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

INSTANTIATE_TEST_SUITE_P(Table, ThreadLimits,
                         testing::Values(
                             // One 1 GiB stack fits beside the tool itself, a second does not.
                             ThreadLimitCase{"OneWorkerStarts", kGiB, kGiB + 3 * kGiB / 4},
                             // A 32 GiB stack never fits in 16 GiB.
                             ThreadLimitCase{"NoWorkerStarts", 32 * kGiB, 16 * kGiB}),
                         [](const testing::TestParamInfo<ThreadLimitCase>& info) {
                           return std::string(info.param.name);
                         });

// Starts `Korvanel OPTIONS... -j 2 -o out INPUTS...` in dir with the ending
// signals at their defaults; with unnamedFiles false, on what looks like a
// file system without O_TMPFILE.
pid_t startBatch(const TempDirectory& dir, const std::vector<std::string>& options,
                 const std::vector<std::string>& inputs, bool unnamedFiles = true) {
  const std::string exe = KORVANEL_EXE;
  std::vector<std::string> arguments = {exe};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.insert(arguments.end(), {"-j", "2", "-o", "out"});
  arguments.insert(arguments.end(), inputs.begin(), inputs.end());
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    for (const int s : {SIGINT, SIGTERM}) signal(s, SIG_DFL);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    if (!unnamedFiles && !refuseUnnamedFiles()) _exit(126);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// The names in folder now, none when it is missing.
std::vector<std::string> namesNow(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator(folder, ignored); it != std::filesystem::directory_iterator();
       it.increment(ignored)) {
    names.push_back(it->path().filename());
  }
  return names;
}

bool isTemporaryName(const std::string& name) { return name.rfind(".korvanel-", 0) == 0; }

// Writes count patterned PNGs, "0.png", "1.png"..., into dir; inputs
// receives their names.
void writePatternInputs(const TempDirectory& dir, unsigned count, unsigned width, unsigned height,
                        std::vector<std::string>& inputs) {
  for (unsigned i = 0; i < count; ++i) {
    const std::string name = std::to_string(i) + ".png";
    ASSERT_TRUE(writePng(dir.file(name), pattern(width, height, 3, i)));
    inputs.push_back(name);
  }
}

// Looks up to 20,000 times, `pause` apart, until ready() holds; whether it did.
template <typename Ready>
bool pollUntil(Ready ready, std::chrono::microseconds pause) {
  for (int i = 0; i < 20000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(pause);
  }
  return false;
}

// Every name left in out is an input's output, whole: the bytes a single run
// of that input makes.
void expectOnlyWholeOutputs(const TempDirectory& dir, const std::vector<std::string>& inputs,
                            const std::vector<std::string>& left) {
  for (const std::string& name : left) {
    ASSERT_NE(std::find(inputs.begin(), inputs.end(), name), inputs.end()) << "left behind: " << name;
    EXPECT_EQ(readFile(dir.file("out/" + name)), singleRunBytes(dir, {}, name, name)) << name;
  }
}

// Ctrl-C or SIGTERM in the middle of a batch: the process ends at once by the
// signal; every file finished stays whole, and the files in progress leave
// nothing behind (no partial output, no temporary name).
TEST(Batch, ASignalMidBatchLeavesFinishedFilesAndNoPartialOnes) {
  TempDirectory dir;
  std::vector<std::string> inputs;
  ASSERT_NO_FATAL_FAILURE(writePatternInputs(dir, 24, 900, 700, inputs));
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    std::filesystem::remove_all(dir.file("out"));
    const pid_t pid = startBatch(dir, {}, inputs);
    ASSERT_GT(pid, 0);
    // Until the second output is in place: one finished, others under way.
    const bool midway =
        pollUntil([&] { return namesNow(dir.file("out")).size() >= 2; }, std::chrono::microseconds(500));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(midway) << "no output appeared";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
    const std::vector<std::string> left = namesIn(dir.file("out"));
    EXPECT_GE(left.size(), 2u);
    EXPECT_LT(left.size(), inputs.size()) << "the signal came too late to test anything";
    ASSERT_NO_FATAL_FAILURE(expectOnlyWholeOutputs(dir, inputs, left));
  }
}

// Where the file system has no unnamed files, each worker writes a named
// temporary: with two workers two of them exist at once, and the signal must
// remove both, not just the last one made.
TEST(Batch, ASignalRemovesTheNamedTemporaryOfEveryWorker) {
  if (const std::string why = whyUnnamedFilesCannotBeRefused(); !why.empty()) GTEST_SKIP() << why;
  TempDirectory dir;
  std::vector<std::string> inputs;
  ASSERT_NO_FATAL_FAILURE(writePatternInputs(dir, 12, 1600, 1200, inputs));
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    std::filesystem::remove_all(dir.file("out"));
    const pid_t pid = startBatch(dir, {}, inputs, false);
    ASSERT_GT(pid, 0);
    // Until two temporaries are there at once, one per worker.
    const bool both = pollUntil(
        [&] {
          const std::vector<std::string> names = namesNow(dir.file("out"));
          return std::count_if(names.begin(), names.end(), isTemporaryName) >= 2;
        },
        std::chrono::milliseconds(1));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(both) << "never two temporaries at once, wait status " << status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
    ASSERT_NO_FATAL_FAILURE(expectOnlyWholeOutputs(dir, inputs, namesIn(dir.file("out"))));
  }
}

// A 24-bit bottom-up BMP of a pattern: large images, quick to write and read.
std::string bmp24(unsigned width, unsigned height, unsigned seed) {
  const auto le = [](std::string& out, std::uint32_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  };
  const std::uint32_t rowBytes = (width * 3 + 3) & ~3u;
  std::string bmp = "BM";
  le(bmp, 54 + rowBytes * height, 4);  // file size
  le(bmp, 0, 4);                       // reserved
  le(bmp, 54, 4);                      // offset of the pixels
  le(bmp, 40, 4);                      // BITMAPINFOHEADER
  le(bmp, width, 4);
  le(bmp, height, 4);                  // positive: bottom-up
  le(bmp, 1, 2);                       // planes
  le(bmp, 24, 2);                      // bits per pixel
  for (int i = 0; i < 6; ++i) le(bmp, 0, 4);  // BI_RGB, image size, resolution, palette
  std::string row(rowBytes, '\0');
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width * 3; ++x) row[x] = static_cast<char>((x * seed + y * 7) ^ (y * seed));
    bmp += row;
  }
  return bmp;
}

// A file with a second hard link is rewritten in place. In a batch the other
// threads do not block the ending signals, so the handler must wait for the
// overwrite to end: the file then holds the new content whole, never the new
// content's first part followed by the old one's rest.
TEST(Batch, ASignalWaitsForAnInPlaceRewriteOnAnotherThread) {
  TempDirectory dir;
  const std::vector<std::string> options = {"-f", "raw565le", "-d", "none"};
  writeFile(dir.file("big.bmp"), bmp24(4000, 4000, 91));
  ASSERT_TRUE(writePng(dir.file("small.png"), pattern(64, 48, 3, 1)));
  const std::string fresh = singleRunBytes(dir, options, "big.bmp", "big.raw");
  writeFile(dir.file("old.bmp"), bmp24(4000, 4000, 17));
  const std::string old = singleRunBytes(dir, options, "old.bmp", "old.raw");
  ASSERT_EQ(old.size(), fresh.size());
  ASSERT_NE(old.substr(0, 64), fresh.substr(0, 64));
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    std::filesystem::remove_all(dir.file("out"));
    std::filesystem::create_directory(dir.file("out"));
    writeFile(dir.file("out/big.raw"), old);
    std::filesystem::remove(dir.file("second-link.raw"));
    std::filesystem::create_hard_link(dir.file("out/big.raw"), dir.file("second-link.raw"));
    const int watched = open(dir.file("out/big.raw").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(watched, 0);
    const pid_t pid = startBatch(dir, options, {"big.bmp", "small.png"});
    ASSERT_GT(pid, 0);
    // The signal goes as soon as the first new bytes are there: the overwrite
    // has begun.
    bool begun = false;
    int status = 0;
    while (!begun && waitpid(pid, &status, WNOHANG) == 0) {
      char head[64];
      begun = pread(watched, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
              std::string(head, sizeof head) == fresh.substr(0, sizeof head);
    }
    close(watched);
    if (begun) {
      kill(pid, sig);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(begun) << "the run ended before the overwrite was seen, wait status " << status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
    const std::string left = readFile(dir.file("out/big.raw"));
    EXPECT_TRUE(left == fresh) << "mixed: " << left.size() << " bytes, first difference at "
                               << std::mismatch(left.begin(), left.end(), fresh.begin(), fresh.end()).first - left.begin();
    EXPECT_EQ(std::filesystem::hard_link_count(dir.file("out/big.raw")), 2u);
  }
}

}  // namespace
}  // namespace korvanel::clitest
