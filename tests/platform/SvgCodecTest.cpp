// The SVG reader against rsvg-convert's own drawings of the fixtures (the
// same librsvg and cairo, written by cairo as straight-alpha PNG): equal to
// the byte, at the document's own size and at a size a sink asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"

namespace korvanel::platform {
namespace {

using testing::dataPath;
using testing::readFile;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The largest difference of any B, G, R, A byte against a straight-alpha
// RGBA reference; -1 when the sizes differ.
int largestDifference(const DecodedImage& image, const testing::ReferencePng& reference) {
  // A layout other than kBgra32 also gives -1. The callers compare the result with 0, so a wrong
  // size or layout fails the test just as a wrong colour does, and the loop below can rely on four
  // bytes a pixel.
  if (image.width != reference.width || image.height != reference.height || image.layout != Layout::kBgra32) return -1;
  int largest = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.row(y) + x * 4;
      const std::uint8_t* q = reference.pixel(x, y);
      // The image holds B, G, R, A and the reference R, G, B, A, so indexes 0 and 2 are crossed.
      // The bytes promote to int before the subtraction, so a difference may be negative and needs
      // the abs below.
      const int d[4] = {p[0] - q[2], p[1] - q[1], p[2] - q[0], p[3] - q[3]};
      for (int v : d) largest = std::max(largest, std::abs(v));
    }
  }
  return largest;
}

testing::ReferencePng reference(const std::string& relative) {
  testing::ReferencePng png;
  // EXPECT rather than ASSERT, because an ASSERT macro can't be used in a function that returns a
  // value. After a failed decode the test goes on with whatever png holds and is already marked as
  // failed.
  EXPECT_TRUE(testing::decodeWithLibpng(readFile(relative), png)) << relative;
  return png;
}

struct OwnSizeCase {
  const char* name;
  const char* svg;
  const char* png;  // rsvg-convert FILE.svg -o FILE.png
};
// GoogleTest finds this overload by its argument type and shows the SVG's file name in failure
// messages instead of the bytes of three pointers.
void PrintTo(const OwnSizeCase& c, std::ostream* os) { *os << c.svg; }

class SvgOwnSize : public ::testing::TestWithParam<OwnSizeCase> {};

TEST_P(SvgOwnSize, EqualsRsvgConvert) {
  DecodedImage image;
  ASSERT_EQ(decodeSvg(readFile(std::string("svg/") + GetParam().svg), image), CodecStatus::kOk) << lastFailureCause();
  EXPECT_EQ(largestDifference(image, reference(std::string("svg/") + GetParam().png)), 0);
}

// The lambda turns the name field into the last part of the test name, so names must be unique in
// the list and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, SvgOwnSize,
                         ::testing::Values(OwnSizeCase{"WidthAndHeight", "icon.svg", "icon.png"},
                                           OwnSizeCase{"ViewBoxOnlyAfterBomAndComment", "viewbox.svg", "viewbox.png"}),
                         [](const ::testing::TestParamInfo<OwnSizeCase>& info) { return info.param.name; });

// Asks for a drawing and keeps the rows it is given.
class DrawingSink : public RowSink {
 public:
  explicit DrawingSink(std::optional<Drawing> drawing) : drawing_(drawing) {}
  // Records the document's own size as the decoder reports it, then answers with the drawing given
  // to the constructor. An empty answer leaves the decoder to draw at the own size.
  std::optional<Drawing> drawAt(std::uint32_t width, std::uint32_t height) override {
    ownWidth = width;
    ownHeight = height;
    return drawing_;
  }
  CodecStatus begin(std::uint32_t width, std::uint32_t height, Layout layout, const FileFacts&) override {
    // The image takes the size the decoder announces here, which is the asked drawing's size and
    // not the one recorded in drawAt. row() writes into this buffer, so begin must come first.
    return allocateImage(image, width, height, layout);
  }
  CodecStatus row(const std::uint8_t* pixels) override {
    // The counter is the index of the next row and, at the end, the number of rows received, so
    // rows must arrive from the top down. The length copied fits a layout of four bytes a pixel.
    std::memcpy(image.row(rows++), pixels, std::size_t{image.width} * 4);
    return CodecStatus::kOk;
  }
  DecodedImage image;
  std::uint32_t ownWidth = 0, ownHeight = 0, rows = 0;

 private:
  std::optional<Drawing> drawing_;
};

TEST(SvgCodec, DrawsAtTheSizeTheSinkAsksForAsRsvgConvertDoes) {
  // Stretched as rsvg-convert -w 50 -h 20 stretches it; and twice its size.
  for (const auto& [drawing, png] : {std::pair{Drawing{50, 20, 0, 0, 50 / 40.0, 20 / 30.0}, "svg/icon-50x20.png"},
                                     std::pair{Drawing{80, 60, 0, 0, 2, 2}, "svg/icon-80x60.png"}}) {
    // The icon is 40x30. A 50x20 drawing therefore scales x by 50 / 40 = 1.25 and y by 20 / 30 =
    // 0.667, which distorts it, while 80x60 scales both by 2.
    DrawingSink sink(drawing);
    ASSERT_EQ(decodeSvgRows(readFile("svg/icon.svg"), sink), CodecStatus::kOk) << lastFailureCause();
    // The own size stays 40x30 in both rounds, whatever drawing the sink answers with.
    EXPECT_EQ(sink.ownWidth, 40u);
    EXPECT_EQ(sink.ownHeight, 30u);
    // The rows delivered follow the drawing, 20 or 60, and not the document's 30.
    EXPECT_EQ(sink.rows, drawing.height);
    EXPECT_EQ(largestDifference(sink.image, reference(png)), 0) << png;
  }
}

TEST(SvgCodec, DrawsOnlyTheWindowASinkShows) {
  // Twice the size, its centre 60x60 (a cover crop): rsvg-convert's 80x60
  // from x = 10.
  DrawingSink sink(Drawing{60, 60, -10, 0, 2, 2});
  // At scale 2 the page is 80x60. The offset of -10 moves it left, so column 0 of the window shows
  // column 10 of the page and column 59 shows column 69; ten columns fall away on either side.
  ASSERT_EQ(decodeSvgRows(readFile("svg/icon.svg"), sink), CodecStatus::kOk);
  const testing::ReferencePng full = reference("svg/icon-80x60.png");
  // Stops the test before the loop reads 60 pixels from a narrower row.
  ASSERT_EQ(sink.image.width, 60u);
  int largest = 0;
  for (std::uint32_t y = 0; y < 60; ++y) {
    for (std::uint32_t x = 0; x < 60; ++x) {
      const std::uint8_t* p = sink.image.row(y) + x * 4;
      const std::uint8_t* q = full.pixel(x + 10, y);
      // 2 - c turns the B, G, R order of the image into the reference's R, G, B: c = 0 compares
      // blue with q[2]. Alpha sits at index 3 in both and is compared apart.
      for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(p[c] - q[2 - c]));
      largest = std::max(largest, std::abs(p[3] - q[3]));
    }
  }
  EXPECT_EQ(largest, 0);
}

TEST(SvgCodec, WithoutAnAnswerTheSinkGetsTheOwnSize) {
  DrawingSink sink(std::nullopt);
  ASSERT_EQ(decodeSvgRows(readFile("svg/icon.svg"), sink), CodecStatus::kOk);
  EXPECT_EQ(largestDifference(sink.image, reference("svg/icon.png")), 0);
}

// The straight colours are cairo's premultiplied ones, un-premultiplied to
// the nearest (the equality with rsvg-convert's PNGs above holds the rule on
// every translucent pixel of the icon): a colour at alpha 1/255 comes back as
// what that alpha holds, a transparent pixel as transparent black.
TEST(SvgCodec, TransparencyAsDrawn) {
  // One pixel for each case: half-transparent, nearly transparent white, opaque, and a last one
  // that no rectangle covers.
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='1'>"
      "<rect width='1' height='1' fill='#c86432' fill-opacity='0.5'/>"
      "<rect x='1' width='1' height='1' fill='#ffffff' fill-opacity='0.004'/>"
      "<rect x='2' width='1' height='1' fill='#123456'/></svg>";
  DecodedImage image;
  ASSERT_EQ(decodeSvg(bytesOf(svg), image), CodecStatus::kOk);
  const std::uint8_t* p = image.row(0);
  // 0.5 * 255 = 127.5 may round either way, hence the tolerance of 1. The colours lose precision
  // too: 200 premultiplied by 128 / 255 is stored as 100, and 100 * 255 / 128 comes back as 199.
  EXPECT_NEAR(p[3], 128, 1);
  EXPECT_NEAR(p[2], 0xC8, 1);
  EXPECT_NEAR(p[1], 0x64, 1);
  EXPECT_NEAR(p[0], 0x32, 1);
  EXPECT_EQ(p[7], 1);  // 0.004 * 255 = 1.02
  // The AND of three bytes is 255 only when each of them is 255. White at alpha 1 is stored as 1,
  // and 1 * 255 / 1 restores the full 255.
  EXPECT_EQ(p[4] & p[5] & p[6], 255);
  // Pixel 2 starts at byte 8. At full alpha nothing is lost in premultiplying, so its colours must
  // match exactly.
  EXPECT_EQ(p[8], 0x56);
  EXPECT_EQ(p[10], 0x12);
  EXPECT_EQ(p[11], 255);
  EXPECT_EQ(p[12] | p[13] | p[14] | p[15], 0) << "the page is transparent black";
}

// Nothing outside the bytes is read: a picture beside the document (its
// relative name), the same by its absolute file name, and one over HTTP stay
// undrawn; the one in a data: URL is drawn.
TEST(SvgCodec, DrawsNothingFromOutsideTheInput) {
  const std::string beside = dataPath("svg/icon.png");
  // A 1x1 opaque red PNG.
  const std::string red =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";
  // Each picture has a column of its own, so the alpha of one pixel tells whether that picture was
  // drawn.
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
      "width='4' height='1'>"
      "<image x='0' width='1' height='1' xlink:href='icon.png'/>"
      "<image x='1' width='1' height='1' xlink:href='file://" +
      beside +
      "'/>"
      "<image x='2' width='1' height='1' xlink:href='http://127.0.0.1:9/x.png'/>"
      "<image x='3' width='1' height='1' preserveAspectRatio='none' "
      "xlink:href='data:image/png;base64," +
      red + "'/></svg>";
  DecodedImage image;
  ASSERT_EQ(decodeSvg(bytesOf(svg), image), CodecStatus::kOk) << lastFailureCause();
  const std::uint8_t* p = image.row(0);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(p[4 * x + 3], 0) << "pixel " << x << " was drawn from outside";
  // Pixel 3 starts at byte 12, with red at +2 and alpha at +3. It is the control: since this
  // picture does appear, the three empty pixels can't be explained by pictures not being drawn at
  // all.
  EXPECT_EQ(p[12 + 2], 255);
  EXPECT_EQ(p[12 + 3], 255) << "the data: URL is the input's own";
}

TEST(SvgCodec, SniffedFromTheBytes) {
  EXPECT_EQ(sniffFormat(bytesOf("<svg/>")), Codec::kSvg);
  // A byte order mark, white space and a comment may stand before the root element, and a double
  // hyphen inside the comment doesn't end it.
  EXPECT_EQ(sniffFormat(bytesOf("\xEF\xBB\xBF\n <!-- a -- b --> <svg width='1'>")), Codec::kSvg);
  // An XML declaration alone is enough for kSvg. Other kinds of XML are turned down later by
  // decodeSvg, as the NotSvg case below shows.
  EXPECT_EQ(sniffFormat(bytesOf("<?xml version='1.0'?>")), Codec::kSvg);
  EXPECT_EQ(sniffFormat(bytesOf("<!DOCTYPE svg PUBLIC")), Codec::kSvg);
  // The element name must end after "svg", and the next two lines show that a tag further inside,
  // or one behind an unclosed comment, doesn't count.
  EXPECT_EQ(sniffFormat(bytesOf("<svgx/>")), Codec::kUnknown);
  EXPECT_EQ(sniffFormat(bytesOf("<html><svg/></html>")), Codec::kUnknown);
  EXPECT_EQ(sniffFormat(bytesOf("<!-- never closed <svg/>")), Codec::kUnknown);
  EXPECT_EQ(sniffFormat(bytesOf("   ")), Codec::kUnknown);
}

// <use> of a group of ten <use> of ..., nine levels: 10^9 rectangles.
std::string nestedUses() {
  std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
      "width='10' height='10'><defs><rect id='g0' width='1' height='1'/>";
  // Each level refers ten times to the one before it, so g1 draws 10 rectangles, g2 100 and g9
  // 10^9, while the text holds just 90 references in its groups.
  for (int level = 1; level <= 9; ++level) {
    svg += "<g id='g" + std::to_string(level) + "'>";
    for (int i = 0; i < 10; ++i) svg += "<use xlink:href='#g" + std::to_string(level - 1) + "'/>";
    svg += "</g>";
  }
  return svg + "</defs><use xlink:href='#g9'/></svg>";
}

std::string nestedGroups(int depth) {
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>";
  // The tags are balanced, so the depth alone can be the reason for a refusal.
  for (int i = 0; i < depth; ++i) svg += "<g>";
  for (int i = 0; i < depth; ++i) svg += "</g>";
  return svg + "</svg>";
}

std::vector<testing::FailCase> failCases() {
  const std::vector<std::uint8_t> icon = readFile("svg/icon.svg");
  // WiderThanCairo has 40000 * 2 = 80000 pixels, far fewer than HugeViewport, so it tests the
  // limit on a side and not the one on the area.
  return {
      {"CutInTheMiddle", std::vector<std::uint8_t>(icon.begin(), icon.begin() + static_cast<long>(icon.size() / 2)),
       CodecStatus::kCorrupt, "the XML ends inside an element"},
      {"NotWellFormed", bytesOf("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect></svg>"),
       CodecStatus::kCorrupt},
      {"NoSize", bytesOf("<svg xmlns='http://www.w3.org/2000/svg'><rect width='4' height='4'/></svg>"),
       CodecStatus::kUnsupported, "neither a width and height nor a viewBox"},
      {"ZeroWidth", bytesOf("<svg xmlns='http://www.w3.org/2000/svg' width='0' height='4'/>"), CodecStatus::kCorrupt},
      {"HugeViewport", bytesOf("<svg xmlns='http://www.w3.org/2000/svg' width='100000' height='100000'/>"),
       CodecStatus::kTooLarge, "10^10 pixels, above the pixel limit, refused before drawing"},
      {"HugeViewBox", bytesOf("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1e30 1e30'/>"),
       CodecStatus::kTooLarge},
      {"WiderThanCairo", bytesOf("<svg xmlns='http://www.w3.org/2000/svg' width='40000' height='2'/>"),
       CodecStatus::kTooLarge, "cairo draws at most 32767 pixels a side"},
      {"UseNestedNineDeep", bytesOf(nestedUses()), CodecStatus::kCorrupt,
       "librsvg stops at half a million referenced elements"},
      {"GroupsNestedTooDeep", bytesOf(nestedGroups(100000)), CodecStatus::kCorrupt, "libxml2's depth limit"},
      {"NotSvg", bytesOf("<?xml version='1.0'?><html/>"), CodecStatus::kCorrupt, "an XML document of another kind"},
      {"NotText", bytesOf("\x89PNG\r\n"), CodecStatus::kNotThisFormat},
  };
}

class SvgMustFail : public ::testing::TestWithParam<testing::FailCase> {};

TEST_P(SvgMustFail, Refused) {
  // A cause left by an earlier decode would otherwise satisfy the hasFailureCause check below.
  clearFailureCause();
  DecodedImage image;
  EXPECT_EQ(decodeSvg(GetParam().file, image), GetParam().expected) << lastFailureCause();
  EXPECT_TRUE(image.pixels.empty());
  // A file of another format isn't required to leave a cause; the other refusals are.
  if (GetParam().expected != CodecStatus::kNotThisFormat) {
    EXPECT_TRUE(hasFailureCause());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SvgMustFail, ::testing::ValuesIn(failCases()), testing::failCaseName);

}  // namespace
}  // namespace korvanel::platform
