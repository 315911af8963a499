// Every output's bytes follow the input's bytes and the options alone: fresh
// processes with and without address-space randomisation, on one, two and four
// processors, and batches of several files at once, write the same file for
// every output format, in plain and alpha mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "platform/formats/OutputFormats.h"

namespace korvanel::clitest {
namespace {

// RGBA noise: a picture of chance matches only, which is what the compressor
// may choose among.
Pixels noise(unsigned width, unsigned height, std::uint32_t seed) {
  Pixels p{width, height, 4, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height * 4; ++i) {
    seed = seed * 1664525u + 1013904223u;
    p.bytes.push_back(static_cast<std::uint8_t>(seed >> 24));
  }
  return p;
}

// What one output is made from: small pictures of noise, and a large one, a
// fit to 2000x1500 of a small seed, whose PNG rows (9 MB, 12 MB with alpha)
// are compressed in bands by several threads.
struct Picture {
  std::string stem;
  Pixels pixels;
  std::vector<std::string> options;
};

std::vector<Picture> pictures() {
  std::vector<Picture> all;
  const unsigned sizes[][2] = {{3, 3}, {8, 5}, {17, 9}, {31, 5}, {64, 3}, {100, 7}};
  std::uint32_t seed = 1;
  for (const auto& size : sizes) {
    all.push_back(
        {"noise" + std::to_string(size[0]) + "x" + std::to_string(size[1]), noise(size[0], size[1], seed++), {}});
  }
  all.push_back({"large", noise(64, 48, seed), {"-s", "2000x1500"}});
  return all;
}

bool isLarge(const Picture& picture) { return !picture.options.empty(); }

struct Condition {
  unsigned processors;
  bool fixedAddresses;
};

std::string describe(const Condition& c) {
  return std::to_string(c.processors) + " processor(s), address randomisation " + (c.fixedAddresses ? "off" : "on");
}

// One, two and four processors where the machine has them, each with and
// without address-space randomisation where it can be turned off. The large
// picture takes each processor count once, the randomisation alternating.
std::vector<Condition> conditions(bool large, bool canFix) {
  std::vector<Condition> all;
  for (const unsigned processors : {1u, 2u, 4u}) {
    if (processors > usableProcessors()) continue;
    if (large) {
      all.push_back({processors, canFix && all.size() % 2 == 1});
      continue;
    }
    all.push_back({processors, false});
    if (canFix) all.push_back({processors, true});
  }
  return all;
}

struct FormatCase {
  const platform::OutputFormatRow* row;
  bool alpha;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.row->name << (c.alpha ? " -a" : ""); }

std::vector<FormatCase> formatCases() {
  std::vector<FormatCase> all;
  for (const platform::OutputFormatRow& row : platform::kOutputFormats) {
    all.push_back({&row, false});
    all.push_back({&row, true});
  }
  return all;
}

class SameBytes : public testing::TestWithParam<FormatCase> {
 protected:
  std::vector<std::string> formatOptions() const {
    std::vector<std::string> options{"-f", std::string(GetParam().row->name)};
    if (GetParam().alpha) options.push_back("-a");
    return options;
  }
  std::string outputName(const Picture& picture) const { return picture.stem + std::string(GetParam().row->extension); }

  TempDirectory dir_;
};

TEST_P(SameBytes, EveryRunAndEveryBatchWritesOneFile) {
  const std::vector<Picture> all = pictures();
  if (usableProcessors() < 4) std::cout << "only " << usableProcessors() << " processor(s): the others are not tried\n";
  const std::string whyNotFixed = whyAddressesCannotBeFixed();
  if (!whyNotFixed.empty()) std::cout << whyNotFixed << ": every run is randomised\n";
  // The outputs go to folders of their own: a PNG is named as its input.
  ASSERT_TRUE(std::filesystem::create_directory(dir_.file("single")));
  std::vector<std::string> expected;
  for (const Picture& picture : all) {
    const std::string input = picture.stem + ".png";
    const std::string output = "single/" + outputName(picture);
    ASSERT_TRUE(writePng(dir_.file(input), picture.pixels));
    // Fresh processes: the first one's file is what every other must write.
    std::string first;
    for (const Condition& condition : conditions(isLarge(picture), whyNotFixed.empty())) {
      RunOptions options = inDirectory(dir_);
      options.processors = condition.processors;
      options.fixedAddresses = condition.fixedAddresses;
      std::vector<std::string> arguments = formatOptions();
      arguments.insert(arguments.end(), picture.options.begin(), picture.options.end());
      arguments.insert(arguments.end(), {input, output});
      const RunResult r = runKorvanel(arguments, options);
      ASSERT_EQ(r.status, 0) << input << ", " << describe(condition) << ": " << r.out << r.err;
      const std::string bytes = readFile(dir_.file(output));
      ASSERT_FALSE(bytes.empty()) << input;
      if (first.empty()) first = bytes;
      // Compared as a truth value: the files are too large to print.
      EXPECT_TRUE(bytes == first) << input << " differs under " << describe(condition) << " (" << bytes.size()
                                  << " bytes, the first run wrote " << first.size() << ")";
    }
    expected.push_back(first);
  }

  // The small pictures in one batch on two workers: each converts several
  // files on the heap its last file left, while the other works beside it.
  std::vector<std::string> arguments = formatOptions();
  arguments.insert(arguments.end(), {"-j", "2", "-o", "batch"});
  for (const Picture& picture : all) {
    if (!isLarge(picture)) arguments.push_back(picture.stem + ".png");
  }
  const RunResult r = runKorvanel(arguments, inDirectory(dir_));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (isLarge(all[i])) continue;
    EXPECT_TRUE(readFile(dir_.file("batch/" + outputName(all[i]))) == expected[i])
        << all[i].stem << " differs in a batch";
  }
}

// Small flat pictures, mostly black: their PNG rows are long runs of zeros
// with a few other bytes, where a compressor whose choices follow the
// addresses of its buffers shows it within a few hundred fresh processes.
struct FlatPicture {
  const char* stem;
  unsigned width;
  unsigned height;
  std::uint8_t (*value)(unsigned x, unsigned y, unsigned channel);
};

Pixels draw(const FlatPicture& picture) {
  Pixels p{picture.width, picture.height, 3, {}};
  for (unsigned y = 0; y < picture.height; ++y) {
    for (unsigned x = 0; x < picture.width; ++x) {
      for (unsigned c = 0; c < 3; ++c) p.bytes.push_back(picture.value(x, y, c));
    }
  }
  return p;
}

class SamePngBytes : public testing::TestWithParam<FlatPicture> {};

void PrintTo(const FlatPicture& picture, std::ostream* os) { *os << picture.stem; }

TEST_P(SamePngBytes, HundredsOfFreshProcessesWriteOneFile) {
  TempDirectory dir;
  ASSERT_TRUE(writePng(dir.file("in.png"), draw(GetParam())));
  std::string first;
  int differing = 0;
  for (int run = 0; run < 250; ++run) {
    const RunResult r = runKorvanel({"-d", "none", "in.png", "out.png"}, inDirectory(dir));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string bytes = readFile(dir.file("out.png"));
    if (first.empty()) first = bytes;
    if (bytes != first) ++differing;
  }
  EXPECT_EQ(differing, 0) << "of 250 runs";
  // And the file holds the picture: read again, it gives the words the
  // picture gives.
  ASSERT_EQ(runKorvanel({"-d", "none", "-f", "raw565le", "in.png", "in.raw"}, inDirectory(dir)).status, 0);
  ASSERT_EQ(runKorvanel({"-d", "none", "-f", "raw565le", "out.png", "out.raw"}, inDirectory(dir)).status, 0);
  EXPECT_TRUE(readFile(dir.file("in.raw")) == readFile(dir.file("out.raw")));
}

INSTANTIATE_TEST_SUITE_P(
    Flat, SamePngBytes,
    testing::Values(
        FlatPicture{"SparseWhite", 32, 32,
                    [](unsigned x, unsigned y, unsigned) -> std::uint8_t { return (x * 7 + y * 3) % 29 == 0 ? 255 : 0; }},
        FlatPicture{"SparseRed", 48, 20,
                    [](unsigned x, unsigned y, unsigned c) -> std::uint8_t {
                      return c == 0 && (x + y * 5) % 17 == 0 ? 255 : 0;
                    }},
        FlatPicture{"Steps", 40, 40,
                    [](unsigned x, unsigned y, unsigned c) -> std::uint8_t {
                      return static_cast<std::uint8_t>(c == 0 ? x / 8 * 60 : c == 1 ? y / 8 * 60 : 0);
                    }},
        FlatPicture{"Diagonal", 32, 32,
                    [](unsigned x, unsigned y, unsigned) -> std::uint8_t { return x == y ? 255 : 0; }},
        // Rows of fewer bytes than the compressor's first call, and of
        // exactly as many (96 pixels, 3 bytes each, and the filter byte).
        FlatPicture{"FewerBytesThanAFirstCall", 5, 5,
                    [](unsigned x, unsigned y, unsigned) -> std::uint8_t { return x == y ? 255 : 0; }},
        FlatPicture{"ExactlyAFirstCall", 96, 1,
                    [](unsigned x, unsigned, unsigned) -> std::uint8_t { return x % 11 == 0 ? 255 : 0; }}),
    [](const testing::TestParamInfo<FlatPicture>& info) { return std::string(info.param.stem); });

INSTANTIATE_TEST_SUITE_P(Formats, SameBytes, testing::ValuesIn(formatCases()),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.row->name) + (info.param.alpha ? "_alpha" : "");
                         });

}  // namespace
}  // namespace korvanel::clitest
