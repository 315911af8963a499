// The raw RGB565 and C array encoders: the words and the alpha plane read back
// from their bytes, the C text to the character, and the array names.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "platform/Codec.h"
#include "platform/codecs/ChunkWriter.h"

namespace korvanel::platform {
namespace {

using testing::VectorSink;

// Words and alpha in rows with garbage padding after each, as bitmaps over a
// caller's rows hold them.
struct Planes {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint16_t> words;  // width * height, top row first
  std::vector<std::uint8_t> alpha;
  std::vector<std::uint8_t> storage;
  ImageView view;
};

Planes makePlanes(std::uint32_t width, std::uint32_t height, bool withAlpha, std::ptrdiff_t stride) {
  Planes p;
  p.width = width;
  p.height = height;
  const std::ptrdiff_t alphaStride = stride / 2 + 3;
  p.storage.assign(static_cast<std::size_t>(stride) * height + static_cast<std::size_t>(alphaStride) * height, 0xEE);
  std::uint8_t* alphaTop = p.storage.data() + static_cast<std::size_t>(stride) * height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto word = static_cast<std::uint16_t>(0x9E37 * (y * width + x + 1) + y);
      const auto a = static_cast<std::uint8_t>(31 * x + 7 * y);
      p.words.push_back(word);
      p.alpha.push_back(a);
      std::uint8_t* w = p.storage.data() + y * stride + 2 * x;
      w[0] = static_cast<std::uint8_t>(word);
      w[1] = static_cast<std::uint8_t>(word >> 8);
      alphaTop[y * alphaStride + x] = a;
    }
  }
  p.view = ImageView{width, height, Layout::kRgb565, stride, p.storage.data()};
  if (withAlpha) {
    p.view.alphaTop = alphaTop;
    p.view.alphaStride = alphaStride;
  }
  return p;
}

struct SizeCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::ptrdiff_t stride;
  bool alpha;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class RawEncoderTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RawEncoderTest, BothByteOrdersReadBackAsTheWordsThenTheAlpha) {
  const SizeCase& c = GetParam();
  const Planes p = makePlanes(c.width, c.height, c.alpha, c.stride);
  VectorSink le;
  VectorSink be;
  ASSERT_EQ(encodeRaw565Le(p.view, le), CodecStatus::kOk);
  ASSERT_EQ(encodeRaw565Be(p.view, be), CodecStatus::kOk);
  const std::size_t pixels = std::size_t{c.width} * c.height;
  ASSERT_EQ(le.bytes.size(), pixels * (c.alpha ? 3 : 2));
  ASSERT_EQ(be.bytes.size(), le.bytes.size());
  for (std::size_t i = 0; i < pixels; ++i) {
    EXPECT_EQ(le.bytes[2 * i] | le.bytes[2 * i + 1] << 8, p.words[i]) << "word " << i;
    EXPECT_EQ(be.bytes[2 * i] << 8 | be.bytes[2 * i + 1], p.words[i]) << "word " << i;
  }
  if (c.alpha) {
    const std::vector<std::uint8_t> leAlpha(le.bytes.begin() + 2 * pixels, le.bytes.end());
    const std::vector<std::uint8_t> beAlpha(be.bytes.begin() + 2 * pixels, be.bytes.end());
    EXPECT_EQ(leAlpha, p.alpha);
    EXPECT_EQ(beAlpha, p.alpha);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RawEncoderTest,
    ::testing::Values(SizeCase{"OnePixel", 1, 1, 4, false}, SizeCase{"OnePixelWithAlpha", 1, 1, 4, true},
                      SizeCase{"OneColumn", 1, 6, 4, true}, SizeCase{"OneRow", 7, 1, 16, true},
                      SizeCase{"OddWidth", 5, 3, 12, false}, SizeCase{"OddWidthWithAlpha", 5, 3, 12, true},
                      SizeCase{"WideStride", 4, 4, 24, true},
                      // A big-endian row longer than one chunk of the writer.
                      SizeCase{"RowWiderThanAChunk", 200001, 1, 400004, true}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(RawEncoder, BottomUpRowsAreWrittenTopRowFirst) {
  Planes p = makePlanes(3, 2, false, 8);
  // The same pixels seen through a negative stride: rows swap places.
  ImageView flipped = p.view;
  flipped.top = p.storage.data() + 8;
  flipped.stride = -8;
  VectorSink out;
  ASSERT_EQ(encodeRaw565Le(flipped, out), CodecStatus::kOk);
  const std::vector<std::uint8_t> expected = {p.storage[8],  p.storage[9],  p.storage[10], p.storage[11],
                                              p.storage[12], p.storage[13], p.storage[0],  p.storage[1],
                                              p.storage[2],  p.storage[3],  p.storage[4],  p.storage[5]};
  EXPECT_EQ(out.bytes, expected);
}

TEST(DeviceEncoders, RefuseWhatIsNotWordsAndStopWhenTheSinkRefuses) {
  const Planes p = makePlanes(5, 40000, true, 12);
  for (auto encode : {+[](const ImageView& v, ByteSink& s) { return encodeRaw565Le(v, s); },
                      +[](const ImageView& v, ByteSink& s) { return encodeRaw565Be(v, s); },
                      +[](const ImageView& v, ByteSink& s) { return encodeCArray(v, s, EncoderContext{"x"}); }}) {
    VectorSink refusing(1000);
    EXPECT_EQ(encode(p.view, refusing), CodecStatus::kWriteFailed);
    EXPECT_TRUE(refusing.refused);
    EXPECT_EQ(refusing.offeredAfterRefusal, 0u);
    ImageView colours = p.view;
    colours.layout = Layout::kBgr24;
    VectorSink out;
    EXPECT_EQ(encode(colours, out), CodecStatus::kUnsupported);
    ImageView empty = p.view;
    empty.height = 0;
    EXPECT_EQ(encode(empty, out), CodecStatus::kUnsupported);
    EXPECT_TRUE(out.bytes.empty());
  }
}

// The chunk buffer the device encoders write through: a request larger than
// the buffer is refused (it would be written past the end), and nothing
// after it is written either.
TEST(ChunkWriter, RefusesARequestLargerThanItsBuffer) {
  VectorSink sink;
  ChunkWriter writer(sink);
  ASSERT_TRUE(writer.ready());
  ASSERT_NE(writer.reserve(kChunkSize), nullptr);
  EXPECT_EQ(writer.reserve(kChunkSize + 1), nullptr);
  EXPECT_EQ(writer.reserve(1), nullptr);
  EXPECT_FALSE(writer.flush());
  EXPECT_TRUE(sink.bytes.empty());
}

TEST(CArrayEncoder, WritesTheWholeTextAsExpected) {
  // 13 words: one full line of twelve, then the last without a comma.
  std::vector<std::uint8_t> storage;
  for (unsigned i = 0; i < 13; ++i) {
    const unsigned word = i == 12 ? 0xABCD : i * 0x1111;
    storage.push_back(static_cast<std::uint8_t>(word));
    storage.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  storage.insert(storage.end(), {0xEE, 0xEE});  // padding of the odd row
  std::vector<std::uint8_t> alpha(18, 0xEE);
  for (unsigned i = 0; i < 13; ++i) alpha[i] = static_cast<std::uint8_t>(i * 20);
  ImageView view{13, 1, Layout::kRgb565, 28, storage.data()};

  VectorSink plain;
  ASSERT_EQ(encodeCArray(view, plain, EncoderContext{"logo"}), CodecStatus::kOk);
  const std::string words =
      "#include <stdint.h>\n"
      "\n"
      "#define logo_WIDTH 13\n"
      "#define logo_HEIGHT 1\n"
      "\n"
      "static const uint16_t logo[logo_WIDTH * logo_HEIGHT] = {\n"
      "  0x0000, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999, 0xAAAA, 0xBBBB,\n"
      "  0xABCD\n"
      "};\n";
  EXPECT_EQ(std::string(plain.bytes.begin(), plain.bytes.end()), words);

  view.alphaTop = alpha.data();
  view.alphaStride = 18;
  VectorSink withAlpha;
  ASSERT_EQ(encodeCArray(view, withAlpha, EncoderContext{"logo"}), CodecStatus::kOk);
  EXPECT_EQ(std::string(withAlpha.bytes.begin(), withAlpha.bytes.end()),
            words +
                "\n"
                "static const uint8_t logo_alpha[logo_WIDTH * logo_HEIGHT] = {\n"
                "  0x00, 0x14, 0x28, 0x3C, 0x50, 0x64, 0x78, 0x8C, 0xA0, 0xB4, 0xC8, 0xDC, 0xF0\n"
                "};\n");
}

TEST(CArrayEncoder, ValuesReadBackAcrossRowsAndLines) {
  const Planes p = makePlanes(7, 5, true, 16);
  VectorSink out;
  ASSERT_EQ(encodeCArray(p.view, out, EncoderContext{"x"}), CodecStatus::kOk);
  const std::string text(out.bytes.begin(), out.bytes.end());
  const std::size_t second = text.find("static const uint8_t x_alpha[");
  ASSERT_NE(second, std::string::npos);
  const auto valuesIn = [](const std::string& part) {
    std::vector<unsigned> values;
    for (std::size_t at = part.find("0x"); at != std::string::npos; at = part.find("0x", at + 2)) {
      values.push_back(static_cast<unsigned>(std::stoul(part.substr(at + 2, 4), nullptr, 16)));
    }
    return values;
  };
  const std::vector<unsigned> words = valuesIn(text.substr(0, second));
  const std::vector<unsigned> alpha = valuesIn(text.substr(second));
  EXPECT_EQ(words, std::vector<unsigned>(p.words.begin(), p.words.end()));
  EXPECT_EQ(alpha, std::vector<unsigned>(p.alpha.begin(), p.alpha.end()));
}

struct NameCase {
  const char* name;
  std::string baseName;
  std::string identifier;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class CArrayNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(CArrayNameTest, IsAnIdentifierNoHeaderTakes) {
  EXPECT_EQ(cArrayName(GetParam().baseName), GetParam().identifier);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CArrayNameTest,
    ::testing::Values(NameCase{"Plain", "logo", "logo"}, NameCase{"MixedCase", "Logo_2x", "Logo_2x"},
                      NameCase{"Punctuation", "my-logo v2", "my_logo_v2"},
                      NameCase{"LeadingDigit", "9patch", "_9patch"},
                      NameCase{"LeadingPunctuation", "-x", "_x"},
                      NameCase{"Empty", "", "image"},
                      NameCase{"Utf8CharacterIsOneUnderscore", "caf\xC3\xA9", "caf_"},
                      NameCase{"FourByteCharacter", "a\xF0\x9F\x98\x80z", "a_z"},
                      NameCase{"BytesThatAreNoUtf8", "a\x80\xFFz", "a__z"},
                      NameCase{"CKeyword", "int", "int_"}, NameCase{"CppKeyword", "class", "class_"},
                      NameCase{"C23Keyword", "bool", "bool_"},
                      NameCase{"StdintType", "uint16_t", "uint16_t_"},
                      NameCase{"StdintMacro", "UINT16_MAX", "UINT16_MAX_"},
                      NameCase{"NameWhoseWidthIsAStdintMacro", "INT8", "INT8_"},
                      NameCase{"KeywordPrefixIsFine", "interior", "interior"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvanel::platform
