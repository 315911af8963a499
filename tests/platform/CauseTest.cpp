// The cause a decoder gives with its failure: in the codec's own words where
// they are good, always matching the status it returns.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ReferenceImages.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/Flat.h"

namespace korvanel::platform {
namespace {

using testing::readFixture;
using Bytes = std::vector<std::uint8_t>;

// One damaged or unsupported file, with the decoder to run on it and the exact status and text it
// must yield. The bytes are held by value and are ready before the test body runs.
struct CauseCase {
  std::string name;
  std::function<CodecStatus(FileBytes, DecodedImage&)> decode;
  Bytes file;
  CodecStatus status;
  std::string cause;
};
void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

class DecoderCause : public ::testing::TestWithParam<CauseCase> {};

TEST_P(DecoderCause, NamesWhatWentWrong) {
  const CauseCase& c = GetParam();
  // Stops at a fixture that gave no bytes, rather than judging the decoder on an empty file.
  ASSERT_FALSE(c.file.empty());
  // The cause outlives the call that set it, so without this a text left by an earlier case could
  // satisfy the comparison.
  clearFailureCause();
  DecodedImage image;
  EXPECT_EQ(c.decode(c.file, image), c.status);
  EXPECT_EQ(std::string(lastFailureCause()), c.cause);
}

// These four wrappers share the signature CauseCase::decode expects, so the table can name them
// directly.
CodecStatus png(FileBytes file, DecodedImage& out) { return decodePng(file, out); }
CodecStatus jpeg(FileBytes file, DecodedImage& out) { return decodeJpeg(file, out); }
CodecStatus gif(FileBytes file, DecodedImage& out) { return decodeGif(file, out); }
CodecStatus bmp(FileBytes file, DecodedImage& out) { return decodeBmp(file, out); }

// Works on its own copy. keep must stay below the fixture's length, because resize would otherwise
// append zeros instead of cutting.
Bytes cut(Bytes bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

Bytes badIhdrCrc() {
  Bytes png = readFixture("png/basn2c08.png");
  // XOR with a nonzero value changes the byte whatever it was, and the header fields before it
  // stay intact.
  png[29] ^= 0x55;  // the IHDR's CRC: signature 8, length 4, type 4, data 13
  return png;
}

// Causes are compared whole, so rewording a message in a decoder means changing it here too. A
// failed checksum is expected as kCorrupt, a file cut short as kTruncated.
INSTANTIATE_TEST_SUITE_P(
    Codecs, DecoderCause,
    ::testing::Values(
        CauseCase{"PngBadIhdrCrc", png, badIhdrCrc(), CodecStatus::kCorrupt, "PNG CRC mismatch in IHDR"},
        CauseCase{"PngBadIdatCrc", png, readFixture("png/badcrc.png"), CodecStatus::kCorrupt,
                  "PNG CRC mismatch in IDAT"},
        CauseCase{"PngCut", png, cut(readFixture("png/basn2c08.png"), 100), CodecStatus::kTruncated,
                  "PNG data ends early"},
        CauseCase{"Jpeg12Bit", jpeg, readFixture("jpeg/monkey12.jpg"), CodecStatus::kUnsupported,
                  "unsupported: 12-bit JPEG"},
        CauseCase{"JpegCut", jpeg, cut(readFixture("jpeg/blocks-420.jpg"), 400), CodecStatus::kTruncated,
                  "JPEG data ends early"},
        CauseCase{"GifCut", gif, cut(readFixture("gif/treescap.gif"), 300), CodecStatus::kTruncated,
                  "GIF data ends early"},
        CauseCase{"BmpCut", bmp, cut(readFixture("bmp/pal8os2.bmp"), 400), CodecStatus::kTruncated,
                  "BMP data ends early"}),
    [](const ::testing::TestParamInfo<CauseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvanel::platform
