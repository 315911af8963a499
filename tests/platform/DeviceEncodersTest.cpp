// The raw RGB565 and C array encoders: the words and the alpha plane read back
// from their bytes, the C text to the character, and the array names.
#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "CodecTestSupport.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/Flat.h"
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
  // One byte a pixel in the order of words. It is filled even when the view carries no alpha, so a
  // test has to decide for itself whether these bytes belong in what it expects.
  std::vector<std::uint8_t> alpha;
  // Owns the bytes the view points into: height rows of stride bytes for the words, then height
  // rows of the alpha plane with a stride of its own.
  std::vector<std::uint8_t> storage;
  // Holds raw pointers into storage. Moving a Planes keeps them good because the vector hands over
  // its buffer, but a copy's view would still point at the first object's storage, which then has
  // to outlive it.
  ImageView view;
};

// Builds the same picture twice: tightly in words and alpha for the expected values, and spaced
// out in storage for the encoder to read. The stride is in bytes and has to be at least 2 * width,
// or the rows would overwrite each other.
Planes makePlanes(std::uint32_t width, std::uint32_t height, bool withAlpha, std::ptrdiff_t stride) {
  Planes p;
  p.width = width;
  p.height = height;
  // Makes the alpha rows wider than the pixels too, and never simply half the word stride. With a
  // stride of 12 it is 9, so a row of 5 pixels has 4 bytes of padding that must not turn up in the
  // output.
  const std::ptrdiff_t alphaStride = stride / 2 + 3;
  // The fill of 0xEE stays wherever no pixel is stored, so an encoder that copies padding produces
  // bytes that differ from the expected ones or a file of the wrong length.
  p.storage.assign(static_cast<std::size_t>(stride) * height + static_cast<std::size_t>(alphaStride) * height, 0xEE);
  std::uint8_t* alphaTop = p.storage.data() + static_cast<std::size_t>(stride) * height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The multiplication wraps in unsigned arithmetic and the cast keeps the low 16 bits. The
      // first pixel is 0x9E37, whose two bytes differ, so a swapped word shows.
      const auto word = static_cast<std::uint16_t>(0x9E37 * (y * width + x + 1) + y);
      // Also kept modulo 256: pixel (4, 2) has 31 * 4 + 7 * 2 = 138, while x = 9 in the top row
      // gives 279, stored as 23.
      const auto a = static_cast<std::uint8_t>(31 * x + 7 * y);
      p.words.push_back(word);
      p.alpha.push_back(a);
      std::uint8_t* w = p.storage.data() + y * stride + 2 * x;
      // The word is stored low byte first by hand, so the rows are little-endian whatever the byte
      // order of the machine running the test.
      w[0] = static_cast<std::uint8_t>(word);
      w[1] = static_cast<std::uint8_t>(word >> 8);
      alphaTop[y * alphaStride + x] = a;
    }
  }
  p.view = ImageView{width, height, Layout::kRgb565, stride, p.storage.data()};
  // Without this the alpha bytes still sit in storage but the view does not mention them; the
  // pointer in the view is what tells an encoder that there is an alpha plane.
  if (withAlpha) {
    p.view.alphaTop = alphaTop;
    p.view.alphaStride = alphaStride;
  }
  return p;
}

// One picture shape for the raw encoders. The stride is in bytes: OneRow has 7 pixels, 14 bytes of
// words, and a stride of 16, which leaves 2 bytes of padding.
struct SizeCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  std::ptrdiff_t stride;
  bool alpha;
};
// GoogleTest finds this by argument-dependent lookup and prints the case by its name; otherwise it
// would dump the bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class RawEncoderTest : public ::testing::TestWithParam<SizeCase> {};

// Encodes one view in both byte orders and rebuilds each word from its two bytes. The size is
// checked first, which also keeps the indexing below within the output: 5 x 3 pixels take 30
// bytes, or 45 with alpha.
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
    // The shift binds tighter than the bitwise or, so the second byte is moved up before the two
    // are joined. For 0x9E37 the little-endian file holds 0x37, 0x9E and the big-endian one 0x9E,
    // 0x37.
    EXPECT_EQ(le.bytes[2 * i] | le.bytes[2 * i + 1] << 8, p.words[i]) << "word " << i;
    EXPECT_EQ(be.bytes[2 * i] << 8 | be.bytes[2 * i + 1], p.words[i]) << "word " << i;
  }
  if (c.alpha) {
    // The alpha plane starts after all the words, at 2 * pixels, and must be the same in both
    // files because single bytes have no order to swap.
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

// A view's top is the first row of the picture, not the lowest address. An encoder has to step by
// the signed stride from there and may not assume that rows follow each other upwards in memory.
TEST(RawEncoder, BottomUpRowsAreWrittenTopRowFirst) {
  Planes p = makePlanes(3, 2, false, 8);
  // The same pixels seen through a negative stride: rows swap places.
  ImageView flipped = p.view;
  // The second stored row starts at byte 8, so it becomes the top one, and a step of -8 leads back
  // to byte 0 for the other.
  flipped.top = p.storage.data() + 8;
  flipped.stride = -8;
  VectorSink out;
  ASSERT_EQ(encodeRaw565Le(flipped, out), CodecStatus::kOk);
  // Six bytes of the second stored row, then six of the first. Bytes 6, 7, 14 and 15 are padding
  // and are left out.
  const std::vector<std::uint8_t> expected = {p.storage[8],  p.storage[9],  p.storage[10], p.storage[11],
                                              p.storage[12], p.storage[13], p.storage[0],  p.storage[1],
                                              p.storage[2],  p.storage[3],  p.storage[4],  p.storage[5]};
  EXPECT_EQ(out.bytes, expected);
}

// Runs the six encoders through the same three refusals. The picture is tall so that output is
// still due long after the sink has refused: the raw form alone is 5 * 40000 * 3 = 600000 bytes
// against the 1000 given to the sink.
TEST(DeviceEncoders, RefuseWhatIsNotWordsAndStopWhenTheSinkRefuses) {
  const Planes p = makePlanes(5, 40000, true, 12);
  // Each lambda has a type of its own; the unary plus turns it into a plain function pointer, so
  // that the braced list has a single element type to loop over.
  for (auto encode : {+[](const ImageView& v, ByteSink& s) { return encodeRaw565Le(v, s); },
                      +[](const ImageView& v, ByteSink& s) { return encodeRaw565Be(v, s); },
                      +[](const ImageView& v, ByteSink& s) { return encodeCArray(v, s, EncoderContext{"x"}); },
                      +[](const ImageView& v, ByteSink& s) { return encodeCArraySwapped(v, s, EncoderContext{"x"}); },
                      +[](const ImageView& v, ByteSink& s) { return encodeLvglBin(v, s); },
                      +[](const ImageView& v, ByteSink& s) { return encodeLvglC(v, s, EncoderContext{"x"}); }}) {
    VectorSink refusing(1000);
    EXPECT_EQ(encode(p.view, refusing), CodecStatus::kWriteFailed);
    EXPECT_TRUE(refusing.refused);
    // An encoder has to stop at the first refusal. Carrying on and reporting the failure only at
    // the end would return the same status but be caught here.
    EXPECT_EQ(refusing.offeredAfterRefusal, 0u);
    // Only the layout changes, while the pointers and strides stay valid, so the refusal can come
    // from nothing but the layout.
    ImageView colours = p.view;
    colours.layout = Layout::kBgr24;
    VectorSink out;
    EXPECT_EQ(encode(colours, out), CodecStatus::kUnsupported);
    // A picture without rows is refused as well, not written as an empty file. Both refusals share
    // one sink, so the check after them covers both: not even a header may go out before the view
    // has been checked.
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
  // A request for exactly the buffer's size is the largest that is granted; one byte more is the
  // first that is not.
  ASSERT_NE(writer.reserve(kChunkSize), nullptr);
  EXPECT_EQ(writer.reserve(kChunkSize + 1), nullptr);
  // The refusal sticks: one byte would fit, but after a failed request the writer grants nothing
  // more. Flush then reports the failure, and the chunk reserved first does not reach the sink
  // either.
  EXPECT_EQ(writer.reserve(1), nullptr);
  EXPECT_FALSE(writer.flush());
  EXPECT_TRUE(sink.bytes.empty());
}

// Compares the generated header character by character in three forms: plain, with swapped words,
// and with an alpha plane. Any change to the encoder's wording or spacing has to be repeated here.
TEST(CArrayEncoder, WritesTheWholeTextAsExpected) {
  // 13 words: one full line of twelve, then the last without a comma.
  std::vector<std::uint8_t> storage;
  for (unsigned i = 0; i < 13; ++i) {
    // Words 0 to 11 come out as 0x0000, 0x1111 up to 0xBBBB. The last one would be 0xCCCC; it is
    // 0xABCD because a word of two equal bytes looks the same swapped.
    const unsigned word = i == 12 ? 0xABCD : i * 0x1111;
    storage.push_back(static_cast<std::uint8_t>(word));
    storage.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  storage.insert(storage.end(), {0xEE, 0xEE});  // padding of the odd row
  // 13 alpha values and 5 bytes of padding, matching the alpha stride of 18 set further down. The
  // values step by 20, so the last is 240, written as 0xF0.
  std::vector<std::uint8_t> alpha(18, 0xEE);
  for (unsigned i = 0; i < 13; ++i) alpha[i] = static_cast<std::uint8_t>(i * 20);
  ImageView view{13, 1, Layout::kRgb565, 28, storage.data()};

  VectorSink plain;
  ASSERT_EQ(encodeCArray(view, plain, EncoderContext{"logo"}), CodecStatus::kOk);
  // The text up to the end of the word array, which the plain form and the one with alpha must
  // share exactly. They part only in what follows it.
  const std::string head =
      "#ifndef KORVANEL_logo_H\n"
      "#define KORVANEL_logo_H\n"
      "\n"
      "#include <stdint.h>\n"
      "\n"
      "/* In program memory (flash) on AVR. KORVANEL_IMAGE_ATTRIBUTE may place the arrays elsewhere:\n"
      "   a section, an alignment, as a GCC attribute. */\n"
      "#ifdef __AVR__\n"
      "#include <avr/pgmspace.h>\n"
      "#define KORVANEL_PROGMEM PROGMEM\n"
      "#else\n"
      "#define KORVANEL_PROGMEM\n"
      "#endif\n"
      "#ifndef KORVANEL_IMAGE_ATTRIBUTE\n"
      "#define KORVANEL_IMAGE_ATTRIBUTE\n"
      "#endif\n"
      "\n"
      "#define logo_WIDTH 13\n"
      "#define logo_HEIGHT 1\n"
      "\n"
      "static const KORVANEL_PROGMEM KORVANEL_IMAGE_ATTRIBUTE uint16_t logo[logo_WIDTH * logo_HEIGHT] = {\n"
      "  0x0000, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999, 0xAAAA, 0xBBBB,\n"
      "  0xABCD\n"
      "};\n";
  EXPECT_EQ(std::string(plain.bytes.begin(), plain.bytes.end()), head + "\n#endif\n");

  VectorSink swapped;
  // Only the last value can prove the swap: 0xABCD must read 0xCDAB, while the twelve before it
  // are the same in either order.
  ASSERT_EQ(encodeCArraySwapped(view, swapped, EncoderContext{"logo"}), CodecStatus::kOk);
  const std::string swappedText(swapped.bytes.begin(), swapped.bytes.end());
  EXPECT_NE(swappedText.find("  0x0000, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999, "
                             "0xAAAA, 0xBBBB,\n  0xCDAB\n};\n"),
            std::string::npos)
      << swappedText;

  // The same view, now with an alpha plane. Its array goes between the word array and the closing
  // #endif, and its 13 values stay on one line, where the words break after twelve.
  view.alphaTop = alpha.data();
  view.alphaStride = 18;
  VectorSink withAlpha;
  ASSERT_EQ(encodeCArray(view, withAlpha, EncoderContext{"logo"}), CodecStatus::kOk);
  EXPECT_EQ(std::string(withAlpha.bytes.begin(), withAlpha.bytes.end()),
            head +
                "\n"
                "static const KORVANEL_PROGMEM KORVANEL_IMAGE_ATTRIBUTE uint8_t logo_alpha[logo_WIDTH * logo_HEIGHT] = "
                "{\n"
                "  0x00, 0x14, 0x28, 0x3C, 0x50, 0x64, 0x78, 0x8C, 0xA0, 0xB4, 0xC8, 0xDC, 0xF0\n"
                "};\n"
                "\n#endif\n");
}

// 35 words fill lines of 12, 12 and 11 values, which never end where a picture row of 7 does. A
// value lost or doubled at either kind of boundary changes the list that is read back.
TEST(CArrayEncoder, ValuesReadBackAcrossRowsAndLines) {
  const Planes p = makePlanes(7, 5, true, 16);
  VectorSink out;
  ASSERT_EQ(encodeCArray(p.view, out, EncoderContext{"x"}), CodecStatus::kOk);
  const std::string text(out.bytes.begin(), out.bytes.end());
  // The declaration of the alpha array splits the text, so each half can be searched for
  // hexadecimal values without mixing the two arrays.
  const std::size_t second = text.find("uint8_t x_alpha[");
  ASSERT_NE(second, std::string::npos);
  const auto valuesIn = [](const std::string& part) {
    std::vector<unsigned> values;
    // Takes up to four digits after each 0x. An alpha value has only two, and stoul stops at the
    // comma or line end behind them, so one loop reads both arrays.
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

// Gives two characters even for zero, since the string is built from a list of characters and not
// from a terminated one. 0x1234 becomes 0x34, 0x12; bits above the sixteenth are dropped by the
// casts.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// The planes as the raw little-endian file holds them: words, then alpha.
std::string rawBytes(const Planes& p, bool withAlpha) {
  // Built from the tight copies, not from storage, so padding can't slip into the expected bytes.
  // The flag is needed because the alpha vector is filled for every Planes.
  std::string bytes;
  for (const std::uint16_t w : p.words) bytes += le16(w);
  if (withAlpha) bytes.append(p.alpha.begin(), p.alpha.end());
  return bytes;
}

// The file is 12 bytes of header and then what the raw little-endian encoder would write. The
// stride in the header is that of the file, 7 * 2 = 14, not the 16 of the view in memory.
TEST(LvglBinEncoder, HeaderThenTheRawBytes) {
  for (const bool alpha : {false, true}) {
    const Planes p = makePlanes(7, 5, alpha, 16);
    VectorSink out;
    ASSERT_EQ(encodeLvglBin(p.view, out), CodecStatus::kOk);
    // Magic 0x19, RGB565 (0x12) or RGB565A8 (0x14), flags 0, width, height,
    // stride of the words, reserved 0: all little-endian.
    const std::string header = std::string{0x19, alpha ? '\x14' : '\x12'} + le16(0) + le16(7) + le16(5) + le16(14) +
                               le16(0);
    EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), header + rawBytes(p, alpha)) << alpha;
  }
}

// The stride is the tighter limit on width: 32767 * 2 = 65534 still fits in 16 bits, 32768 * 2 =
// 65536 does not, though the width itself would. Height is limited only by its own field, at
// 65535.
TEST(LvglEncoders, RefuseSizesTheHeaderCannotHold) {
  // Width, height and stride (2 bytes a pixel) are 16-bit fields.
  for (const auto& [width, height, fits] : {std::tuple{32767u, 1u, true}, std::tuple{32768u, 1u, false},
                                            std::tuple{1u, 65535u, true}, std::tuple{1u, 65536u, false}}) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 2, 0);
    const ImageView view{width, height, Layout::kRgb565, static_cast<std::ptrdiff_t>(width) * 2, pixels.data()};
    VectorSink bin;
    VectorSink c;
    EXPECT_EQ(encodeLvglBin(view, bin), fits ? CodecStatus::kOk : CodecStatus::kUnsupported) << width << "x" << height;
    EXPECT_EQ(encodeLvglC(view, c, EncoderContext{"x"}), fits ? CodecStatus::kOk : CodecStatus::kUnsupported);
  }
}

// The colour format byte 0x1B tells a reader that the high byte of each word comes first; the
// header's own fields stay little-endian whatever the option says.
TEST(LvglBinEncoder, SwappedWordsAreRgb565SwappedAndHaveNoAlphaForm) {
  const Planes p = makePlanes(7, 5, false, 16);
  EncoderParameters swapped;
  swapped.swappedWords = true;
  VectorSink out;
  ASSERT_EQ(encodeLvglBin(p.view, out, swapped), CodecStatus::kOk);
  std::string words;
  for (const std::uint16_t w : p.words) words += std::string{static_cast<char>(w >> 8), static_cast<char>(w & 0xFF)};
  const std::string header = std::string{0x19, 0x1B} + le16(0) + le16(7) + le16(5) + le16(14) + le16(0);
  EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), header + words);

  // LVGL 9 has no swapped RGB565A8: refused with the reason, in both forms.
  const Planes withAlpha = makePlanes(7, 5, true, 16);
  VectorSink bin;
  VectorSink c;
  // Empties the stored cause first, so the text found below must come from this call and can't be
  // left over from an earlier one.
  clearFailureCause();
  EXPECT_EQ(encodeLvglBin(withAlpha.view, bin, swapped), CodecStatus::kUnsupported);
  EXPECT_NE(std::string(lastFailureCause()).find("no RGB565A8 with swapped words"), std::string::npos)
      << lastFailureCause();
  EXPECT_EQ(encodeLvglC(withAlpha.view, c, EncoderContext{"x", swapped}), CodecStatus::kUnsupported);
  // The refusal has to come before the first byte is written, or a caller would be left with a
  // header and no picture.
  EXPECT_TRUE(bin.bytes.empty());
  EXPECT_TRUE(c.bytes.empty());
}

// Low half first, so 1536, which is 0x600, becomes the bytes 00 06 00 00.
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// LVGL's RLE decoder (lv_rle_decompress, src/libs/rle/lv_rle.c) in blocks of
// two bytes, to read back what the encoder wrote; its end rules too: a last
// block may reach past the end by less than a block, a literal one then
// copying what fits and a repeated one leaving its last block unwritten.
// Empty on any other overrun.
std::string lvglRleDecode(const std::string& in, std::size_t outSize) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto ctrl = static_cast<unsigned char>(in[i++]);
    // Bit 7 of the control byte picks the kind, literal or repeated, and the other seven bits
    // count blocks. One control byte can therefore cover at most 127 blocks, or 254 bytes.
    const std::size_t blocks = ctrl & 0x7F;
    if (ctrl & 0x80) {
      // The literal bytes must all be present in the input, also when the data ends inside the
      // last block. For 45 bytes of data, 23 literal blocks bring 46 bytes, and the extra one is
      // cut off on return.
      if (i + 2 * blocks > in.size() || out.size() + 2 * blocks > outSize + 2) return {};
      out += in.substr(i, 2 * blocks);
      i += 2 * blocks;
    } else {
      if (i + 2 > in.size() || out.size() + 2 * blocks > outSize + 2) return {};
      // A repeated run that reaches past the end loses its last block. With 45 bytes expected, 23
      // repeated blocks yield only 44, so the text comes back short and the comparison fails. This
      // is why the encoder must put an odd last byte in a literal block.
      const bool last = out.size() + 2 * blocks > outSize;
      for (std::size_t k = 0; k < blocks - (last ? 1 : 0); ++k) out += in.substr(i, 2);
      i += 2;
    }
  }
  // Cuts what a literal block brought beyond the end. Output that is too short is not filled up,
  // so the caller's comparison notices it.
  return out.substr(0, std::min(out.size(), outSize));
}

// With the options, LVGL 9's data: rows of the words padded with zeros to the
// stride, the alpha plane in rows of half of it, premultiplied words flagged,
// and compressed data behind its 12-byte header when that is smaller.
TEST(LvglBinEncoder, StrideAlignmentPadsEveryRowAndTheAlphaPlane) {
  const Planes p = makePlanes(7, 5, true, 16);
  EncoderParameters aligned;
  aligned.strideAlign = 32;
  VectorSink out;
  ASSERT_EQ(encodeLvglBin(p.view, out, aligned), CodecStatus::kOk);
  std::string data;
  for (std::uint32_t y = 0; y < 5; ++y) {
    for (std::uint32_t x = 0; x < 7; ++x) data += le16(p.words[y * 7 + x]);
    // 18 zero bytes after each row. The view's own padding is 0xEE, so copying whole rows from
    // memory would not pass for this.
    data += std::string(32 - 14, '\0');
  }
  for (std::uint32_t y = 0; y < 5; ++y) {
    data.append(p.alpha.begin() + y * 7, p.alpha.begin() + y * 7 + 7);
    data += std::string(16 - 7, '\0');
  }
  // The stride field has to hold the padded 32; with 14 a reader would start each row after the
  // first in the wrong place.
  const std::string header = std::string{0x19, 0x14} + le16(0) + le16(7) + le16(5) + le16(32) + le16(0);
  EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), header + data);
}

TEST(LvglBinEncoder, PremultipliedWordsAsLvglMultipliesThem) {
  // Alpha 255 keeps a word, 0 clears it, 128 halves each field rounding down.
  std::vector<std::uint8_t> storage = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x45, 0x8A, 255, 0, 128, 128};
  ImageView view{4, 1, Layout::kRgb565, 8, storage.data()};
  view.alphaTop = storage.data() + 8;
  view.alphaStride = 4;
  // Full alpha needs a case of its own: 31 * 255 >> 8 is 30, so plain multiplying would darken an
  // opaque white word, which is expected back unchanged as 0xFFFF.
  EncoderParameters premultiplied;
  premultiplied.premultiplied = true;
  VectorSink out;
  // The third word is white at alpha 128: red 31 * 128 >> 8 = 15, green 63 * 128 >> 8 = 31, blue
  // 15, together 0x7BEF. Flag bit 0 marks the words as multiplied, and the alpha plane itself is
  // written as it was.
  ASSERT_EQ(encodeLvglBin(view, out, premultiplied), CodecStatus::kOk);
  // 0x8A45: red 17, green 18, blue 5; times 128, >> 8: 8, 9, 2.
  const std::string expected = std::string{0x19, 0x14} + le16(0x0001) + le16(4) + le16(1) + le16(8) + le16(0) +
                               le16(0xFFFF) + le16(0) + le16(0x7BEF) + le16(8 << 11 | 9 << 5 | 2) +
                               std::string{'\xFF', 0, '\x80', '\x80'};
  EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), expected);
}

struct RleCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  bool alpha;
  unsigned runEvery;  // pixels 0, runEvery, ... start a new colour; 1: every pixel differs
};
void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

class LvglRleTest : public ::testing::TestWithParam<RleCase> {};

// Encodes the picture once plain and once with RLE, then expects the decoded RLE data to equal the
// plain file's data. The plain form is the reference, so the expected bytes need not be built by
// hand.
TEST_P(LvglRleTest, LvglsDecoderReadsBackTheData) {
  const RleCase& c = GetParam();
  // Three bytes a pixel whether or not the case uses alpha: first the words without padding, then
  // the alpha plane, which the view points at only when asked to.
  std::vector<std::uint8_t> storage(std::size_t{c.width} * c.height * 3);
  for (std::size_t i = 0; i < std::size_t{c.width} * c.height; ++i) {
    const std::size_t colour = c.runEvery == 1 ? i : i / c.runEvery;
    // Neighbouring colours differ by 7 in the low byte, so with runEvery 1 no two words in a row
    // are equal and RLE finds nothing to shorten.
    storage[2 * i] = static_cast<std::uint8_t>(colour * 7);
    storage[2 * i + 1] = static_cast<std::uint8_t>(colour * 13 + 1);
    // Alpha switches between 0 and 255 with each new colour, so the alpha plane has runs of as
    // many bytes as the words have pixels.
    storage[std::size_t{c.width} * c.height * 2 + i] = static_cast<std::uint8_t>(colour & 1 ? 255 : 0);
  }
  ImageView view{c.width, c.height, Layout::kRgb565, static_cast<std::ptrdiff_t>(c.width) * 2, storage.data()};
  if (c.alpha) {
    view.alphaTop = storage.data() + std::size_t{c.width} * c.height * 2;
    view.alphaStride = c.width;
  }
  VectorSink plain;
  VectorSink packed;
  EncoderParameters rle;
  rle.compression = LvglCompression::kRle;
  ASSERT_EQ(encodeLvglBin(view, plain), CodecStatus::kOk);
  ASSERT_EQ(encodeLvglBin(view, packed, rle), CodecStatus::kOk);
  // Skips the 12 header bytes, which are not compressed and differ between the two files in their
  // flags.
  const std::string data(plain.bytes.begin() + 12, plain.bytes.end());
  const std::string file(packed.bytes.begin(), packed.bytes.end());
  if (c.runEvery == 1) {
    // Nothing repeats: written as it was, flags clear.
    EXPECT_EQ(file, std::string(plain.bytes.begin(), plain.bytes.end()));
    return;
  }
  // The flags follow the magic and the colour format, so their low byte is at index 2. When it is
  // set, a second header of 12 bytes stands before the data: method, compressed size and unpacked
  // size, 4 bytes each.
  ASSERT_EQ(file[2], 0x08) << "COMPRESSED";
  EXPECT_EQ(file.substr(12, 4), le32(1)) << "RLE";
  const std::string compressed = file.substr(24);
  EXPECT_EQ(file.substr(16, 4), le32(static_cast<std::uint32_t>(compressed.size())));
  EXPECT_EQ(file.substr(20, 4), le32(static_cast<std::uint32_t>(data.size())));
  // Counts the second header as well: compression has to save more than the 12 bytes it adds, or
  // the plain form is written.
  EXPECT_LT(file.size(), plain.bytes.size());
  EXPECT_EQ(lvglRleDecode(compressed, data.size()), data);
}

// A run of 100000 is longer than any of these pictures, which makes them one colour throughout.
// Runs of 200 equal words don't fit in a count of at most 127 and have to be split, for example
// into 127 and 73.
INSTANTIATE_TEST_SUITE_P(
    Runs, LvglRleTest,
    ::testing::Values(RleCase{"OneColour", 300, 3, false, 100000}, RleCase{"OneColourWithAlpha", 301, 3, true, 100000},
                      RleCase{"RunsOfThree", 50, 7, false, 3}, RleCase{"RunsOfTwoWithAlpha", 51, 7, true, 2},
                      RleCase{"RunsLongerThan127", 1000, 1, true, 200},
                      // An odd count of bytes: the last one in a literal block of its own.
                      RleCase{"OddDataSize", 5, 3, true, 5}, RleCase{"NothingRepeats", 300, 2, false, 1}),
    [](const ::testing::TestParamInfo<RleCase>& info) { return std::string(info.param.name); });

// Words and alpha are all 0x5A here, so the whole 1536 bytes of data are one long repeat that LZ4
// shrinks well.
TEST(LvglBinEncoder, Lz4IsARawBlockOfTheDataWhenSmaller) {
  std::vector<std::uint8_t> flat(64 * 8 * 3, 0x5A);
  ImageView view{64, 8, Layout::kRgb565, 128, flat.data()};
  view.alphaTop = flat.data() + 64 * 8 * 2;
  view.alphaStride = 64;
  EncoderParameters lz4;
  lz4.compression = LvglCompression::kLz4;
  VectorSink packed;
  ASSERT_EQ(encodeLvglBin(view, packed, lz4), CodecStatus::kOk);
  const std::string file(packed.bytes.begin(), packed.bytes.end());
  ASSERT_EQ(file[2], 0x08);
  EXPECT_EQ(file.substr(12, 4), le32(2)) << "LZ4";
  EXPECT_EQ(file.substr(20, 4), le32(64 * 8 * 3));
  std::string decoded(64 * 8 * 3, '\0');
  // A raw LZ4 block carries no length of its own, so the compressed size is what remains after the
  // 24 header bytes. The call returns the number of bytes unpacked, or a negative value for a
  // malformed block.
  const int size = LZ4_decompress_safe(file.data() + 24, decoded.data(), static_cast<int>(file.size() - 24),
                                       static_cast<int>(decoded.size()));
  EXPECT_EQ(size, 64 * 8 * 3);
  EXPECT_EQ(decoded, std::string(64 * 8 * 3, '\x5A'));

  // Noise does not shrink: written as it is.
  std::uint32_t state = 12345;
  // The view points into this vector, so refilling it in place changes the picture for the encodes
  // that follow. The start value is fixed, which gives the same noise on every run.
  for (std::uint8_t& b : flat) {
    state = state * 1664525 + 1013904223;
    // Takes the top byte because the low bits of such a generator repeat quickly; the lowest one
    // merely alternates here, as multiplier and increment are both odd.
    b = static_cast<std::uint8_t>(state >> 24);
  }
  VectorSink noise;
  VectorSink plain;
  ASSERT_EQ(encodeLvglBin(view, noise, lz4), CodecStatus::kOk);
  ASSERT_EQ(encodeLvglBin(view, plain), CodecStatus::kOk);
  EXPECT_EQ(noise.bytes, plain.bytes);
}

// LVGL 8's file: the 32-bit header (colour format in bits 0-4, width from bit
// 10, height from bit 21), then each pixel's word in the order asked for and,
// with alpha, its alpha byte after it; row padding never written.
TEST(Lvgl8BinEncoder, HeaderThenEachPixelsWordAndAlpha) {
  // Covers all four combinations, since this format takes swapped words together with alpha, which
  // the LVGL 9 encoder refuses.
  for (const bool alpha : {false, true}) {
    for (const bool swap : {false, true}) {
      const Planes p = makePlanes(7, 5, alpha, 16);
      EncoderParameters parameters;
      parameters.swappedWords = swap;
      VectorSink out;
      ASSERT_EQ(encodeLvgl8Bin(p.view, out, parameters), CodecStatus::kOk);
      // For 7 x 5 without alpha this is 4 + 0x1C00 + 0xA00000 = 0xA01C04, stored as the bytes 04
      // 1C A0 00.
      const std::uint32_t header = (alpha ? 5u : 4u) | 7u << 10 | 5u << 21;
      std::string expected = le16(header & 0xFFFF) + le16(header >> 16);
      for (std::size_t i = 0; i < p.words.size(); ++i) {
        const std::string word = le16(p.words[i]);
        // Only the word is turned round. The alpha byte stays behind it, so each pixel takes 3
        // bytes and the file has 4 + 35 * 3 = 109.
        expected += swap ? std::string{word[1], word[0]} : word;
        if (alpha) expected += static_cast<char>(p.alpha[i]);
      }
      EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), expected) << "alpha " << alpha << " swap " << swap;
    }
  }
}

// Eleven bits hold at most 2047. Each side is tried at that limit and one past it, with the other
// side kept at 2, so a check that looks at only one of them fails.
TEST(Lvgl8Encoders, RefuseSidesOver2047WithTheCause) {
  // Width and height are 11-bit fields of the header.
  for (const auto& [width, height, fits] : {std::tuple{2047u, 2u, true}, std::tuple{2048u, 2u, false},
                                            std::tuple{2u, 2047u, true}, std::tuple{2u, 2048u, false}}) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 2, 0);
    const ImageView view{width, height, Layout::kRgb565, static_cast<std::ptrdiff_t>(width) * 2, pixels.data()};
    VectorSink bin;
    VectorSink c;
    clearFailureCause();
    EXPECT_EQ(encodeLvgl8Bin(view, bin), fits ? CodecStatus::kOk : CodecStatus::kUnsupported) << width << "x" << height;
    EXPECT_EQ(encodeLvgl8C(view, c, EncoderContext{"x"}), fits ? CodecStatus::kOk : CodecStatus::kUnsupported);
    if (!fits) {
      // Read after both encoders have run, so this is the cause as the C form left it. The text is
      // compared whole because it is what explains the refusal.
      EXPECT_STREQ(lastFailureCause(),
                   "an LVGL 8 image is at most 2047 pixels wide and 2047 high (its header keeps 11 bits each)");
      EXPECT_TRUE(bin.bytes.empty());
      EXPECT_TRUE(c.bytes.empty());
    }
  }
}

// The same demands as on the LVGL 9 and raw encoders. 5 x 2000 pixels make 4 + 30000 bytes in
// binary form, far more than the 1000 given to the sink.
TEST(Lvgl8Encoders, RefuseWhatIsNotWordsAndStopWhenTheSinkRefuses) {
  const Planes p = makePlanes(5, 2000, true, 12);
  for (auto encode : {+[](const ImageView& v, ByteSink& s) { return encodeLvgl8Bin(v, s); },
                      +[](const ImageView& v, ByteSink& s) { return encodeLvgl8C(v, s, EncoderContext{"x"}); }}) {
    VectorSink refusing(1000);
    EXPECT_EQ(encode(p.view, refusing), CodecStatus::kWriteFailed);
    EXPECT_EQ(refusing.offeredAfterRefusal, 0u);
    ImageView colours = p.view;
    colours.layout = Layout::kBgr24;
    VectorSink out;
    EXPECT_EQ(encode(colours, out), CodecStatus::kUnsupported);
    EXPECT_TRUE(out.bytes.empty());
  }
}

// Compares the whole C source, including both ways of defining the descriptor. C++ has no nested
// designators such as .header.magic, so its branch fills a struct in a lambda; the extern
// declaration before it gives the const object external linkage there.
TEST(LvglCEncoder, WritesTheWholeTextAsExpected) {
  // Three pixels and their alpha: the alpha plane starts a line of its own.
  std::vector<std::uint8_t> storage = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xEE, 0xEE};
  std::vector<std::uint8_t> alpha = {0x00, 0x80, 0xFF, 0xEE};
  ImageView view{3, 1, Layout::kRgb565, 8, storage.data()};
  view.alphaTop = alpha.data();
  // Both planes have padding, two bytes and one byte of 0xEE. The text must hold neither, and its
  // stride must be 3 * 2 = 6, not the 8 of the view.
  view.alphaStride = 4;
  VectorSink out;
  ASSERT_EQ(encodeLvglC(view, out, EncoderContext{"logo"}), CodecStatus::kOk);
  EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()),
            "/* logo: 3 x 1 pixels, LVGL 9 image in RGB565A8. Use: LV_IMAGE_DECLARE(logo); "
            "lv_image_set_src(img, &logo); */\n"
            "\n"
            "#if defined(LV_LVGL_H_INCLUDE_SIMPLE)\n"
            "#include \"lvgl.h\"\n"
            "#else\n"
            "#include \"lvgl/lvgl.h\"\n"
            "#endif\n"
            "\n"
            "#if LVGL_VERSION_MAJOR < 9\n"
            "#error \"This image is for LVGL 9 or later (lv_image_dsc_t); the project's LVGL is older\"\n"
            "#endif\n"
            "\n"
            "#ifndef LV_ATTRIBUTE_MEM_ALIGN\n"
            "#define LV_ATTRIBUTE_MEM_ALIGN\n"
            "#endif\n"
            "#ifndef LV_ATTRIBUTE_LARGE_CONST\n"
            "#define LV_ATTRIBUTE_LARGE_CONST\n"
            "#endif\n"
            "#ifndef LV_ATTRIBUTE_LOGO\n"
            "#define LV_ATTRIBUTE_LOGO\n"
            "#endif\n"
            "\n"
            "static const LV_ATTRIBUTE_MEM_ALIGN LV_ATTRIBUTE_LARGE_CONST LV_ATTRIBUTE_LOGO uint8_t logo_map[] = {\n"
            "  0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A,\n"
            "  /* alpha, one byte a pixel */\n"
            "  0x00, 0x80, 0xFF\n"
            "};\n"
            "\n"
            "extern const lv_image_dsc_t logo;\n"
            "\n"
            "#ifdef __cplusplus\n"
            "const lv_image_dsc_t logo = [] {\n"
            "  lv_image_dsc_t dsc = {};\n"
            "  dsc.header.magic = LV_IMAGE_HEADER_MAGIC;\n"
            "  dsc.header.cf = LV_COLOR_FORMAT_RGB565A8;\n"
            "  dsc.header.flags = 0;\n"
            "  dsc.header.w = 3;\n"
            "  dsc.header.h = 1;\n"
            "  dsc.header.stride = 6;\n"
            "  dsc.data_size = sizeof(logo_map);\n"
            "  dsc.data = logo_map;\n"
            "  return dsc;\n"
            "}();\n"
            "#else\n"
            "const lv_image_dsc_t logo = {\n"
            "  .header.magic = LV_IMAGE_HEADER_MAGIC,\n"
            "  .header.cf = LV_COLOR_FORMAT_RGB565A8,\n"
            "  .header.flags = 0,\n"
            "  .header.w = 3,\n"
            "  .header.h = 1,\n"
            "  .header.stride = 6,\n"
            "  .data_size = sizeof(logo_map),\n"
            "  .data = logo_map,\n"
            "};\n"
            "#endif\n");
}

// Reads the bytes back out of the generated array and compares them with the raw file's, so the C
// form and the binary form are held to the same data: 70 bytes, or 105 with alpha.
TEST(LvglCEncoder, ArrayHoldsTheRawBytesAcrossRowsAndLines) {
  for (const bool alpha : {false, true}) {
    const Planes p = makePlanes(7, 5, alpha, 16);
    VectorSink out;
    ASSERT_EQ(encodeLvglC(p.view, out, EncoderContext{"x"}), CodecStatus::kOk);
    const std::string text(out.bytes.begin(), out.bytes.end());
    const std::size_t begin = text.find("x_map[] = {\n");
    const std::size_t end = text.find("};\n", begin);
    // Covers both searches: if the array's opening is not found, the search for its end starts
    // past the text and fails too.
    ASSERT_NE(end, std::string::npos);
    std::string bytes;
    // Stops at the end of the array, and also when nothing more is found, since npos is larger
    // than any position. The comment before the alpha values has no 0x in it and is passed over.
    for (std::size_t at = text.find("0x", begin); at < end; at = text.find("0x", at + 2)) {
      bytes += static_cast<char>(std::stoul(text.substr(at + 2, 2), nullptr, 16));
    }
    EXPECT_EQ(bytes, rawBytes(p, alpha));
    // The comma matters: without it the search for the plain format would also match RGB565A8,
    // which begins with the same letters.
    EXPECT_NE(text.find(alpha ? "LV_COLOR_FORMAT_RGB565A8" : "LV_COLOR_FORMAT_RGB565,"), std::string::npos);
  }
}

// A label for the test output, the name given to cArrayName, and the identifier it must return.
// The label has to be unique and made of letters and digits, as it becomes part of the test's
// name.
struct NameCase {
  const char* name;
  std::string baseName;
  std::string identifier;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class CArrayNameTest : public ::testing::TestWithParam<NameCase> {};

// The result must be usable as it stands in generated code, and so must the names built from it:
// INT8 is no macro, but INT8_WIDTH is one in stdint.h.
TEST_P(CArrayNameTest, IsAnIdentifierNoHeaderTakes) {
  EXPECT_EQ(cArrayName(GetParam().baseName), GetParam().identifier);
}

// Runs of other characters and underscores become one underscore, so "a -- b__c" gives a_b_c, and
// those at the end are dropped. A taken name or an unsuitable start gets img_ in front, and
// nothing left gives image. The string before "and" is split because a hexadecimal escape would
// swallow the a as another digit.
INSTANTIATE_TEST_SUITE_P(
    Names, CArrayNameTest,
    ::testing::Values(NameCase{"Plain", "logo", "logo"}, NameCase{"MixedCase", "Logo_2x", "Logo_2x"},
                      NameCase{"Punctuation", "my-logo v2", "my_logo_v2"},
                      NameCase{"RunsCollapse", "a -- b__c", "a_b_c"},
                      NameCase{"LeadingDigit", "9patch", "img_9patch"},
                      NameCase{"LeadingDigitAndSpace", "1st icon", "img_1st_icon"},
                      NameCase{"LeadingPunctuation", "-x", "img_x"},
                      NameCase{"LeadingUnderscoreCapital", "_Pragma", "img_Pragma"},
                      NameCase{"ReservedMacro", "__STDC__", "img_STDC"},
                      NameCase{"Empty", "", "image"}, NameCase{"NothingKept", "...", "image"},
                      NameCase{"Utf8CharacterAtTheEnd", "caf\xC3\xA9", "caf"},
                      NameCase{"Utf8CharactersAtBothEnds", "\xC3\xB1" "and\xC3\xBA", "img_and"},
                      NameCase{"FourByteCharacter", "a\xF0\x9F\x98\x80z", "a_z"},
                      NameCase{"BytesThatAreNoUtf8", "a\x80\xFFz", "a_z"},
                      NameCase{"CKeyword", "int", "img_int"}, NameCase{"CppKeyword", "class", "img_class"},
                      NameCase{"C23Keyword", "bool", "img_bool"},
                      NameCase{"GnuPredefinedLinux", "linux", "img_linux"},
                      NameCase{"GnuPredefinedUnix", "unix", "img_unix"},
                      NameCase{"StdintType", "uint16_t", "img_uint16_t"},
                      NameCase{"StdintMacro", "UINT16_MAX", "img_UINT16_MAX"},
                      NameCase{"NameWhoseWidthIsAStdintMacro", "INT8", "img_INT8"},
                      NameCase{"LvglName", "lv_obj", "img_lv_obj"}, NameCase{"LvglMacro", "LV_COLOR", "img_LV_COLOR"},
                      NameCase{"KeywordPrefixIsFine", "interior", "interior"},
                      NameCase{"CapitalsAreAMacrosSpelling", "LOGO", "img_LOGO"},
                      NameCase{"CapitalsWithDigits", "IMG_1234", "img_IMG_1234"},
                      NameCase{"OneCapitalAmongOthersIsFine", "LOGOs", "LOGOs"},
                      NameCase{"Main", "main", "img_main"}, NameCase{"CppNamespace", "std", "img_std"},
                      NameCase{"CLibraryFunction", "printf", "img_printf"},
                      NameCase{"CLibraryType", "va_list", "img_va_list"},
                      NameCase{"GnuLibraryFunction", "index", "img_index"},
                      NameCase{"LibraryPrefixIsFine", "indexed", "indexed"},
                      NameCase{"InttypesFormat", "PRIxPTR", "img_PRIxPTR"},
                      NameCase{"InttypesPrefixIsFine", "PRIdata", "PRIdata"},
                      NameCase{"AvrFlashFunction", "memcpy_P", "img_memcpy_P"},
                      NameCase{"AvrRegisterWithLowerCase", "Res0", "img_Res0"},
                      NameCase{"XmegaGroupConfiguration", "ADC_CH_GAIN_1X_gc", "img_ADC_CH_GAIN_1X_gc"},
                      NameCase{"XmegaVector", "USARTC0_RXC_vect", "img_USARTC0_RXC_vect"},
                      NameCase{"NameWhoseArrayIsLvgls", "lv", "img_lv"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvanel::platform
