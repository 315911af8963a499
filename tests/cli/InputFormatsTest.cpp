// TGA, PNM/PAM and QOI inputs through the real executable: in every output
// format and mode, a file writes the very bytes its reference decode (the
// PNG an independent reader made of it, tests/data/*/NAME.ref.png) writes.
// The decoders' own tests compare the pixels; this shows that nothing after
// decoding treats these formats apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "platform/formats/OutputFormats.h"

namespace korvanel::clitest {
namespace {

struct Input {
  const char* name;
  const char* file;  // under tests/data, beside its NAME.ref.png
};

struct Mode {
  const char* name;
  std::vector<std::string> options;
};

struct ConversionCase {
  Input input;
  const platform::OutputFormatRow* row;
  Mode mode;
};

void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << c.input.file << " -f " << c.row->name << " (" << c.mode.name << ")";
}

std::vector<ConversionCase> conversionCases() {
  const Input inputs[] = {
      {"TgaRgbaRle", "tga/pil-rgba32-rle.tga"}, {"TgaMapped", "tga/pil-mapped24-top.tga"},
      {"PamRgbAlpha", "pnm/rgb_alpha.pam"},     {"Ppm16Bit", "pnm/p6-16bit.ppm"},
      {"QoiRgba", "qoi/ops-rgba.qoi"},          {"QoiRgb", "qoi/rgb.qoi"},
  };
  const Mode modes[] = {
      {"Classic", {}},
      {"Alpha", {"-a"}},
      {"AccurateFitted", {"--dither", "accurate", "-s", "9x4"}},
      {"NoDitherAlpha", {"--dither", "none", "-a"}},
  };
  std::vector<ConversionCase> all;
  for (const Input& input : inputs) {
    for (const platform::OutputFormatRow& row : platform::kOutputFormats) {
      for (const Mode& mode : modes) all.push_back({input, &row, mode});
    }
  }
  return all;
}

std::string caseName(const testing::TestParamInfo<ConversionCase>& info) {
  return std::string(info.param.input.name) + "_" + std::string(info.param.row->name) + "_" + info.param.mode.name;
}

class InputFormats : public testing::TestWithParam<ConversionCase> {
 protected:
  // Converts `input` (a name in the test's directory) into `folder`; the
  // output's bytes, empty when the run failed.
  std::string convert(const std::string& input, const std::string& folder) {
    const ConversionCase& c = GetParam();
    std::filesystem::create_directory(dir_.file(folder));
    // One base name for both outputs: C files name their arrays after it.
    const std::string output = folder + "/picture" + std::string(c.row->extension);
    std::vector<std::string> arguments{"-f", std::string(c.row->name)};
    arguments.insert(arguments.end(), c.mode.options.begin(), c.mode.options.end());
    arguments.insert(arguments.end(), {input, output});
    const RunResult r = runKorvanel(arguments, inDirectory(dir_));
    EXPECT_EQ(r.status, 0) << input << ": " << r.out << r.err;
    return r.status == 0 ? readFile(dir_.file(output)) : std::string();
  }

  TempDirectory dir_;
};

TEST_P(InputFormats, WriteWhatTheirReferenceDecodeWrites) {
  const std::string file = GetParam().input.file;
  const std::string data = std::string(KORVANEL_TEST_DATA) + "/";
  const std::string name = std::filesystem::path(file).filename().string();
  writeFile(dir_.file(name), readFile(data + file));
  writeFile(dir_.file("reference.png"), readFile(data + file.substr(0, file.rfind('.')) + ".ref.png"));
  const std::string fromFile = convert(name, "from-file");
  const std::string fromReference = convert("reference.png", "from-reference");
  ASSERT_FALSE(fromFile.empty());
  // Compared as a truth value: C files are long to print.
  EXPECT_TRUE(fromFile == fromReference) << file << " wrote " << fromFile.size() << " bytes, its reference "
                                         << fromReference.size();
}

INSTANTIATE_TEST_SUITE_P(EveryFormatAndMode, InputFormats, testing::ValuesIn(conversionCases()), caseName);

// A damaged file of each is refused with the fixed message, and the cause in
// the format's words on standard error.
TEST(InputFormatsDamaged, CutFilesAreRefusedWithTheirCause) {
  TempDirectory dir;
  const std::string data = std::string(KORVANEL_TEST_DATA) + "/";
  const struct {
    const char* file;
    const char* cause;
  } cases[] = {
      {"tga/pil-rgb24.tga", "TGA data ends early"},
      {"pnm/pil-p6.ppm", "PNM data ends early"},
      {"qoi/rgb.qoi", "QOI data ends early"},
  };
  for (const auto& c : cases) {
    std::string bytes = readFile(data + c.file);
    // The TGA's footer goes with the cut: its header still says TGA.
    bytes.resize(bytes.size() / 2);
    writeFile(dir.file("cut"), bytes);
    const RunResult r = runKorvanel({"cut", "out.png"}, inDirectory(dir));
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out, "GDI+ returned an error.\n") << c.file;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << c.file << ": " << r.err;
    EXPECT_FALSE(exists(dir.file("out.png")));
  }
}

}  // namespace
}  // namespace korvanel::clitest
