// --profile through the real executable: the notice a file in another
// colour space gets without it, what ignore and srgb do to the output (whole
// and streamed), a panel's own profile and the profiles refused, and lcms2
// opened only when a picture needs it. The conversions themselves are
// checked against lcms2 in the platform's tests.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace korvanel::clitest {
namespace {

std::string saved(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
  std::string bytes(size, '\0');
  EXPECT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
  cmsCloseProfile(profile);
  return bytes;
}

// Display P3 as Apple's: P3's primaries, D65, sRGB's curve.
std::string displayP3() {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
  const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
  cmsToneCurve* const curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &p3, curves);
  cmsFreeToneCurve(curve);
  return saved(profile);
}

// A measured panel's: wider greens than sRGB, a plain 2.2 curve.
std::string panelProfile() {
  const cmsCIExyY white = {0.3100, 0.3280, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.650, 0.335, 1}, {0.220, 0.700, 1}, {0.148, 0.058, 1}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* const curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return saved(profile);
}

std::string greyProfile() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return saved(profile);
}

void putBe32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}

// The PNG with an iCCP chunk after IHDR (the profile stored, deflate's
// stored blocks in a zlib stream, as compress level 0 makes them).
std::string withIccp(const std::string& pngFile, const std::string& profile) {
  std::string stream = "\x78\x01";
  for (std::size_t at = 0; at < profile.size() || at == 0; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, profile.size() - at);
    const bool last = at + n >= profile.size();
    stream.push_back(static_cast<char>(last ? 1 : 0));
    stream.push_back(static_cast<char>(n & 0xFF));
    stream.push_back(static_cast<char>(n >> 8));
    stream.push_back(static_cast<char>(~n & 0xFF));
    stream.push_back(static_cast<char>((~n >> 8) & 0xFF));
    stream.append(profile, at, n);
    if (last) break;
  }
  std::uint32_t a = 1, b = 0;
  for (const char c : profile) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  putBe32(stream, b << 16 | a);
  const std::string body = std::string("icc\0\0", 5) + stream;
  std::string chunk;
  putBe32(chunk, static_cast<std::uint32_t>(body.size()));
  chunk += "iCCP" + body;
  // CRC-32 of type and data.
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 4; i < chunk.size(); ++i) {
    crc ^= static_cast<std::uint8_t>(chunk[i]);
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
  }
  putBe32(chunk, ~crc);
  return pngFile.substr(0, 33) + chunk + pngFile.substr(33);
}

// Saturated colours and greys, so any conversion shows.
Pixels colourful() {
  Pixels p{16, 8, 3, {}};
  for (unsigned i = 0; i < 16 * 8; ++i) {
    p.bytes.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? 250 : i * 7));
    p.bytes.push_back(static_cast<std::uint8_t>(i % 3 == 1 ? 240 : i * 3));
    p.bytes.push_back(static_cast<std::uint8_t>(i % 3 == 2 ? 230 : 255 - i * 2));
  }
  return p;
}

class ColourRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(writePng(dir.file("plain.png"), colourful()));
    const std::string plain = readFile(dir.file("plain.png"));
    writeFile(dir.file("p3.png"), withIccp(plain, displayP3()));
    writeFile(dir.file("srgb.png"), withIccp(plain, saved(cmsCreate_sRGBProfile())));
    writeFile(dir.file("panel.icc"), panelProfile());
  }
  RunResult run(std::vector<std::string> arguments, RunOptions options = {}) {
    if (options.workingDirectory.empty()) options.workingDirectory = dir.path();
    return runKorvanel(arguments, options);
  }
  TempDirectory dir;
};

const std::string kNotice =
    "Korvanel: p3.png: the file's colours are in a profile other than sRGB; --profile srgb converts them\n";

TEST_F(ColourRunTest, AnotherSpaceIsNamedOnceAndKeptAsStored) {
  const RunResult plain = run({"plain.png", "plain-out.png"});
  ASSERT_EQ(plain.status, 0);
  const RunResult stored = run({"p3.png", "stored.png"});
  EXPECT_EQ(stored.status, 0);
  EXPECT_EQ(stored.out, "");
  EXPECT_EQ(stored.err, kNotice);
  EXPECT_EQ(readFile(dir.file("stored.png")), readFile(dir.file("plain-out.png")));
  // Streamed rows tell the same.
  const RunResult fitted = run({"-s", "8x4", "p3.png", "fitted.png"});
  EXPECT_EQ(fitted.status, 0);
  EXPECT_EQ(fitted.err, kNotice);
  // ignore says it is meant; an sRGB profile is no other space.
  const RunResult ignored = run({"--profile", "ignore", "p3.png", "ignored.png"});
  EXPECT_EQ(ignored.status, 0);
  EXPECT_EQ(ignored.err, "");
  EXPECT_EQ(readFile(dir.file("ignored.png")), readFile(dir.file("plain-out.png")));
  const RunResult srgb = run({"srgb.png", "srgb-out.png"});
  EXPECT_EQ(srgb.err, "");
  EXPECT_EQ(readFile(dir.file("srgb-out.png")), readFile(dir.file("plain-out.png")));
  ASSERT_EQ(run({"--profile", "srgb", "srgb.png", "srgb-converted.png"}).status, 0);
  EXPECT_EQ(readFile(dir.file("srgb-converted.png")), readFile(dir.file("plain-out.png")));
}

TEST_F(ColourRunTest, SrgbAndAPanelsProfileConvertWholeAndStreamed) {
  ASSERT_EQ(run({"p3.png", "stored.png"}).status, 0);
  ASSERT_EQ(run({"-s", "8x4", "p3.png", "stored-fitted.png"}).status, 0);
  for (const std::string& profile : {std::string("srgb"), std::string("panel.icc")}) {
    for (const bool fitted : {false, true}) {
      std::vector<std::string> arguments = {"--profile", profile, "p3.png", "out.png"};
      if (fitted) arguments.insert(arguments.begin(), {"-s", "8x4"});
      const RunResult r = run(arguments);
      EXPECT_EQ(r.status, 0) << profile << fitted;
      EXPECT_EQ(r.err, "") << profile << fitted;
      EXPECT_NE(readFile(dir.file("out.png")), readFile(dir.file(fitted ? "stored-fitted.png" : "stored.png")))
          << profile << fitted;
    }
  }
}

// Every frame of an animation is converted: the first as the still picture
// is, each later one (drawn over the canvas as the file stores it) unlike
// its colours as stored.
TEST_F(ColourRunTest, EveryFrameOfAnAnimationIsConverted) {
  writeFile(dir.file("p3.apng"),
            withIccp(readFile(std::string(KORVANEL_TEST_DATA) + "/frames/apng-rules.png"), displayP3()));
  ASSERT_EQ(run({"--profile", "srgb", "-f", "raw565le", "p3.apng", "still.raw"}).status, 0);
  ASSERT_EQ(run({"--frames", "-f", "raw565le", "p3.apng", "stored.raw"}).status, 0);
  const RunResult r = run({"--frames", "--profile", "srgb", "-f", "raw565le", "p3.apng", "converted.raw"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string still = readFile(dir.file("still.raw"));
  const std::string stored = readFile(dir.file("stored.raw"));
  const std::string converted = readFile(dir.file("converted.raw"));
  ASSERT_FALSE(still.empty());
  ASSERT_EQ(converted.size(), stored.size());
  ASSERT_EQ(converted.size() % still.size(), 0u);
  ASSERT_GT(converted.size() / still.size(), 1u);
  EXPECT_EQ(converted.substr(0, still.size()), still);
  for (std::size_t at = 0; at < converted.size(); at += still.size()) {
    EXPECT_NE(converted.substr(at, still.size()), stored.substr(at, still.size())) << "frame " << at / still.size();
  }
}

// In a batch each file is converted as it is alone, and each file in
// another space is named once.
TEST_F(ColourRunTest, ABatchConvertsEveryFileAsAloneAndNamesEach) {
  ASSERT_EQ(run({"--profile", "srgb", "p3.png", "alone.png"}).status, 0);
  writeFile(dir.file("p3-copy.png"), readFile(dir.file("p3.png")));
  const RunResult converted = run({"--profile", "srgb", "-j", "2", "-o", "converted", "p3.png", "p3-copy.png"});
  EXPECT_EQ(converted.status, 0);
  EXPECT_EQ(converted.err, "");
  for (const char* name : {"converted/p3.png", "converted/p3-copy.png"}) {
    EXPECT_EQ(readFile(dir.file(name)), readFile(dir.file("alone.png"))) << name;
  }
  const RunResult stored = run({"-j", "2", "-o", "stored", "p3.png", "p3-copy.png", "plain.png"});
  EXPECT_EQ(stored.status, 0);
  EXPECT_NE(stored.err.find(kNotice), std::string::npos);
  EXPECT_NE(stored.err.find("Korvanel: p3-copy.png: the file's colours"), std::string::npos);
  EXPECT_EQ(stored.err.find("plain.png"), std::string::npos);
}

struct RefusedProfile {
  std::string name;
  std::string file;      // written as bad.icc when not empty
  std::string argument;  // --profile's value
  std::string message;
};
void PrintTo(const RefusedProfile& c, std::ostream* os) { *os << c.name; }

class RefusedProfileTest : public ::testing::TestWithParam<RefusedProfile> {};

TEST_P(RefusedProfileTest, IsACommandLineError) {
  const RefusedProfile& c = GetParam();
  TempDirectory dir;
  ASSERT_TRUE(writePng(dir.file("in.png"), colourful()));
  if (!c.file.empty()) writeFile(dir.file("bad.icc"), c.file);
  const RunResult r = runKorvanel({"--profile", c.argument, "in.png", "out.png"}, inDirectory(dir));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, c.message + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(dir.file("out.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedProfileTest,
    ::testing::Values(
        RefusedProfile{"Missing", "", "none.icc",
                       "Invalid profile \"none.icc\": the file cannot be read (valid values: srgb, ignore or an ICC "
                       "profile's file)"},
        RefusedProfile{"NotAProfile",
                       "P6 not an ICC profile at all, but long enough to be read as one: "
                       "one hundred and thirty-two bytes and then some more bytes to spare....",
                       "bad.icc", "Invalid profile \"bad.icc\": not an ICC profile"},
        RefusedProfile{"Grey", greyProfile(), "bad.icc",
                       "Invalid profile \"bad.icc\": not an RGB profile: a panel takes red, green and blue"},
        // Case counts: SRGB is a file's name.
        RefusedProfile{"SrgbInCapitals", "", "SRGB",
                       "Invalid profile \"SRGB\": the file cannot be read (valid values: srgb, ignore or an ICC "
                       "profile's file)"}),
    [](const ::testing::TestParamInfo<RefusedProfile>& info) { return info.param.name; });

// The dynamic loader's own record of the libraries it opens: lcms2 is not
// among them for a run that converts nothing, even of a file in another
// space, nor for one whose matrix profile is converted by the tool itself.
TEST_F(ColourRunTest, Lcms2IsOpenedOnlyWhenAConversionNeedsIt) {
  RunOptions traced;
  traced.environment = {"LC_ALL=C", "LD_DEBUG=files"};
  const auto opensLcms = [&](const std::vector<std::string>& arguments) {
    const RunResult r = run(arguments, traced);
    EXPECT_EQ(r.status, 0);
    return r.err.find("liblcms2.so.2") != std::string::npos;
  };
  EXPECT_FALSE(opensLcms({"p3.png", "out.png"}));
  EXPECT_FALSE(opensLcms({"--profile", "srgb", "plain.png", "out.png"}));
  EXPECT_FALSE(opensLcms({"--profile", "srgb", "p3.png", "out.png"}));
  EXPECT_TRUE(opensLcms({"--profile", "panel.icc", "p3.png", "out.png"}));
}

}  // namespace
}  // namespace korvanel::clitest
