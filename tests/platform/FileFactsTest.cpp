// What each codec reads of a file's facts (orientation, ICC profile, PNG's
// colour chunks, frames) from files built here: the stored pixels stay the
// same, and damaged or oversized facts are left out, never a failure.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "platform/formats/Codec.h"
#include "platform/codecs/Exif.h"

namespace korvanel::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::readFile;

// The builders below grow a buffer at its end through these helpers, so the order of calls is the
// order of bytes in the file.
void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
// The explicit size lets a literal carry zero bytes, its own terminator included, which a length
// taken from the text would lose.
void append(Bytes& to, const char* text, std::size_t size) { to.insert(to.end(), text, text + size); }
// Writes the low 16 bits of v and drops the rest. For 0x0112 that is 12 01 when little, 01 12 when
// big.
void put16(Bytes& to, std::uint32_t v, bool little) {
  const auto lo = static_cast<std::uint8_t>(v), hi = static_cast<std::uint8_t>(v >> 8);
  to.insert(to.end(), {little ? lo : hi, little ? hi : lo});
}
// Both the order of the halves and the order inside each half depend on the byte order: 0x01020304
// becomes 04 03 02 01 when little and 01 02 03 04 when big.
void put32(Bytes& to, std::uint32_t v, bool little) {
  put16(to, little ? v & 0xFFFF : v >> 16, little);
  put16(to, little ? v >> 16 : v & 0xFFFF, little);
}

// A TIFF structure as Exif holds it: the header, then the first directory
// with a Make tag before the orientation (so that the entry is found by its
// tag, not its place), and no next directory.
struct ExifSpec {
  // Tests fill this struct by position, as in {6} or {value, little}, so orientation and little
  // must stay the first two fields. The default 6 is a quarter turn clockwise, which a reader that
  // ignores the entry cannot return by accident.
  std::uint32_t orientation = 6;
  bool little = true;
  // Changes just the offset stated in the header; exifBlock still writes the directory at byte 8,
  // so another value points the reader at the wrong place.
  std::uint32_t directory = 8;  // the first directory's offset
  std::uint32_t type = 3;       // SHORT
};

// Builds 38 bytes: the header at 0, the entry count at 8, Make at 10, orientation at 22 and the
// next directory's offset at 34. Within the orientation entry the type is at 24, the count at 26
// and the value at 30. The tests that cut the block rely on these places, so a change here moves
// their limits.
Bytes exifBlock(const ExifSpec& s) {
  Bytes b;
  append(b, s.little ? "II" : "MM", 2);
  put16(b, 42, s.little);
  put32(b, s.directory, s.little);
  put16(b, 2, s.little);
  put16(b, 0x010F, s.little);  // Make: ASCII, 4 bytes, inline
  put16(b, 2, s.little);
  put32(b, 4, s.little);
  // The size of 4 takes in the terminator, which fills the entry's four-byte value field exactly.
  append(b, "Kor", 4);
  put16(b, 274, s.little);
  put16(b, s.type, s.little);
  put32(b, 1, s.little);
  // A SHORT sits at the front of the four-byte value field in either byte order, so the two zero
  // bytes of padding come after it.
  put16(b, s.orientation, s.little);
  put16(b, 0, s.little);
  put32(b, 0, s.little);
  return b;
}

// JPEG's APP1 segment needs this prefix before the TIFF header, while PNG's eXIf chunk holds the
// bare block. The WebP tests use both forms.
Bytes withExifPrefix(const Bytes& tiff) {
  Bytes b;
  // Six bytes: four letters, the zero written in the literal and the literal's own terminator.
  append(b, "Exif\0", 6);
  append(b, tiff);
  return b;
}

// ---- The Exif reader alone ----

struct IgnoredExif {
  // Becomes the last part of the test's name, so it must be unique within the suite and made of
  // letters, digits or underscores.
  std::string name;
  Bytes exif;
};
// GoogleTest finds this overload by the argument's type and prints the case's name in place of its
// raw bytes.
void PrintTo(const IgnoredExif& c, std::ostream* os) { *os << c.name; }

class ExifIgnoredTest : public ::testing::TestWithParam<IgnoredExif> {};

TEST_P(ExifIgnoredTest, StatesNoTurn) { EXPECT_EQ(exifOrientation(GetParam().exif), Orientation::kIdentity); }

// Takes its argument by value, so the caller's block stays whole. A size beyond the block would
// pad it with zeros instead of cutting it.
Bytes cut(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

// Orientation values run from 1 to 8, so 0 and 9 are the nearest ones outside. NotAShort declares
// a LONG, yet in little-endian order its four bytes 06 00 00 00 still read as 6, so the type
// itself has to be checked. CutInsideTheEntry keeps the value's two bytes at 30 and 31 but not the
// padding after them, and an incomplete entry must not count. CutInTheHeader is one byte short of
// the eight-byte header.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExifIgnoredTest,
    ::testing::Values(IgnoredExif{"Empty", {}}, IgnoredExif{"ValueZero", exifBlock({0})},
                      IgnoredExif{"ValueNine", exifBlock({9})},
                      IgnoredExif{"NotAShort", exifBlock({.orientation = 6, .type = 4})},
                      // The entry's value field ends two bytes past the block.
                      IgnoredExif{"CutInsideTheEntry", cut(exifBlock({6}), 32)},
                      IgnoredExif{"CutInTheHeader", cut(exifBlock({6}), 7)},
                      IgnoredExif{"DirectoryOutsideTheBlock", exifBlock({.orientation = 6, .directory = 0xFFFFFF00})},
                      IgnoredExif{"DirectoryInsideTheHeader", exifBlock({.orientation = 6, .directory = 4})},
                      IgnoredExif{"MixedByteOrderMark",
                                  [] {
                                    Bytes b = exifBlock({6});
                                    // Gives the mark "IM", which is neither byte order, though the
                                    // rest of the block is sound little-endian data.
                                    b[1] = 'M';
                                    return b;
                                  }()}),
    [](const ::testing::TestParamInfo<IgnoredExif>& info) { return info.param.name; });

// A block cut at every length reads no byte past its end (the sanitizer
// build watches) and never states a turn it does not hold whole.
TEST(ExifOrientation, EveryCutOfTheBlock) {
  const Bytes whole = exifBlock({6});
  for (std::size_t size = 0; size < whole.size(); ++size) {
    // The copy owns exactly size bytes. A view into the whole block would let a read past the cut
    // land in valid memory and go unnoticed.
    const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    const Orientation o = exifOrientation(part);
    // The orientation entry ends at byte 34, so from there on the turn is known even though the
    // next directory's offset, bytes 34 to 37, is cut or absent.
    EXPECT_EQ(o, size >= 34 ? Orientation::kRotate90Cw : Orientation::kIdentity) << size;
  }
}

// ---- JPEG ----

// A small grey picture, as a plain JPEG writer stores it.
Bytes greyJpeg() { return readFile("jpeg/blocks-gray.jpg"); }

struct Segment {
  std::uint8_t marker;
  Bytes body;
};

// The JPEG with these segments right after SOI.
Bytes jpegWith(const std::vector<Segment>& segments) {
  const Bytes plain = greyJpeg();
  // The first two bytes are the SOI marker, which has to stay in front of the inserted segments.
  Bytes file(plain.begin(), plain.begin() + 2);
  for (const Segment& s : segments) {
    file.push_back(0xFF);
    file.push_back(s.marker);
    // A JPEG segment's length is big-endian and counts its own two bytes but not the marker: a
    // 28-byte body is stored as 30. The field has 16 bits, so a body may hold at most 65533 bytes.
    put16(file, static_cast<std::uint32_t>(s.body.size() + 2), false);
    append(file, s.body);
  }
  file.insert(file.end(), plain.begin() + 2, plain.end());
  return file;
}

Segment app1(const Bytes& tiff) { return {0xE1, withExifPrefix(tiff)}; }
// Lays out an APP2 body as the ICC convention has it: a 12-byte signature with its zero, the
// part's number counted from 1, the number of parts, then the data. Nothing checks the two
// numbers, so that tests can state wrong ones.
Segment iccPart(unsigned sequence, unsigned count, const Bytes& part) {
  Bytes body;
  append(body, "ICC_PROFILE", 12);
  body.push_back(static_cast<std::uint8_t>(sequence));
  body.push_back(static_cast<std::uint8_t>(count));
  append(body, part);
  return {0xE2, body};
}

// Two halves of seven bytes. The 14 bytes together are far shorter than a real ICC header, so the
// tests that expect them back also require the codecs to hand a profile on without parsing it.
const Bytes kProfileStart = {'a', 'c', 's', 'p', 0, 1, 2};
const Bytes kProfileEnd = {3, 4, 0xFF, 0xD9, 'e', 'n', 'd'};  // an EOI's bytes inside: only data
Bytes wholeProfile() {
  Bytes b = kProfileStart;
  append(b, kProfileEnd);
  return b;
}

// The ASSERT lines leave this helper before memcmp when sizes or layouts differ, since the byte
// count comes from the first image alone. They end the helper, not the calling test. The pixels
// are compared as one run, which takes rows to be stored without padding.
void expectSamePixels(const DecodedImage& a, const DecodedImage& b) {
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  ASSERT_EQ(a.layout, b.layout);
  EXPECT_EQ(std::memcmp(a.pixels.data(), b.pixels.data(), std::size_t{a.width} * a.height * bytesPerPixel(a.layout)),
            0);
}

TEST(JpegFacts, EachOfTheEightOrientationsInBothByteOrders) {
  for (const bool little : {true, false}) {
    for (std::uint32_t value = 1; value <= 8; ++value) {
      DecodedImage image;
      ASSERT_EQ(decodeJpeg(jpegWith({app1(exifBlock({value, little}))}), image), CodecStatus::kOk);
      // The cast holds the Orientation enum to Exif's own numbering, so renumbering the
      // enumerators breaks this test.
      EXPECT_EQ(image.facts.orientation, static_cast<Orientation>(value)) << value << (little ? " II" : " MM");
    }
  }
}

TEST(JpegFacts, ExifOrientationInBothByteOrdersAndAProfileInTwoParts) {
  DecodedImage plain;
  ASSERT_EQ(decodeJpeg(greyJpeg(), plain), CodecStatus::kOk);
  EXPECT_EQ(plain.facts.orientation, Orientation::kIdentity);
  EXPECT_TRUE(plain.facts.iccProfile.empty());
  EXPECT_EQ(plain.facts.frameCount, 1u);
  for (const bool little : {true, false}) {
    // The parts out of order, with an XMP APP1 before the Exif one.
    Bytes xmp;
    // 28 characters of the XMP namespace and one zero. It shares the APP1 marker with Exif, so a
    // reader that stops at the first APP1 would miss the orientation.
    append(xmp, "http://ns.adobe.com/xap/1.0/\0", 29);
    const Bytes file =
        jpegWith({{0xE1, xmp}, iccPart(2, 2, kProfileEnd), app1(exifBlock({6, little})), iccPart(1, 2, kProfileStart)});
    DecodedImage image;
    ASSERT_EQ(decodeJpeg(file, image), CodecStatus::kOk);
    EXPECT_EQ(image.facts.orientation, Orientation::kRotate90Cw);
    EXPECT_EQ(image.facts.iccProfile, wholeProfile());
    // The turn is reported, not applied: the pixels must match those of the file without any added
    // segments.
    expectSamePixels(image, plain);
  }
}

struct JpegProfileCase {
  std::string name;
  std::vector<Segment> segments;
  bool kept;
};
void PrintTo(const JpegProfileCase& c, std::ostream* os) { *os << c.name; }

class JpegProfileTest : public ::testing::TestWithParam<JpegProfileCase> {};

// Parts are judged as jpeg_read_icc_profile judges them; a profile it would
// not return is left out and the picture still decodes.
TEST_P(JpegProfileTest, KeptOnlyWhenEveryPartAgrees) {
  DecodedImage image;
  ASSERT_EQ(decodeJpeg(jpegWith(GetParam().segments), image), CodecStatus::kOk);
  // A refused profile must come back empty, not as the parts that did arrive.
  EXPECT_EQ(image.facts.iccProfile, GetParam().kept ? wholeProfile() : Bytes{});
  EXPECT_FALSE(image.pixels.empty());
}

// Part numbers start at 1, so 0 of 1 and 2 of 1 both fall outside the range. PartRepeated holds
// both halves and is still refused because number 1 occurs twice. In CountsDisagree one part says
// 2 and the other 3. OtherApp2 has the right marker but not the ICC signature.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegProfileTest,
    ::testing::Values(
        JpegProfileCase{"OnePart", {iccPart(1, 1, wholeProfile())}, true},
        JpegProfileCase{"TwoPartsInOrder", {iccPart(1, 2, kProfileStart), iccPart(2, 2, kProfileEnd)}, true},
        JpegProfileCase{"SecondPartMissing", {iccPart(1, 2, kProfileStart)}, false},
        JpegProfileCase{"PartRepeated",
                        {iccPart(1, 2, kProfileStart), iccPart(1, 2, kProfileStart), iccPart(2, 2, kProfileEnd)},
                        false},
        JpegProfileCase{"CountsDisagree", {iccPart(1, 2, kProfileStart), iccPart(2, 3, kProfileEnd)}, false},
        JpegProfileCase{"SequenceZero", {iccPart(0, 1, wholeProfile())}, false},
        JpegProfileCase{"SequencePastTheCount", {iccPart(2, 1, wholeProfile())}, false},
        JpegProfileCase{"OtherApp2", {{0xE2, {'M', 'P', 'F', 0, 1, 2}}}, false}),
    [](const ::testing::TestParamInfo<JpegProfileCase>& info) { return info.param.name; });

TEST(JpegFacts, DamagedExifIsIgnoredAndThePictureDecodes) {
  DecodedImage plain;
  ASSERT_EQ(decodeJpeg(greyJpeg(), plain), CodecStatus::kOk);
  // The cut at 30 ends just where the orientation value would begin, and the directory offset
  // 0x10000 lies far past the block's 38 bytes. The last two blocks are whole but state values
  // outside 1 to 8.
  for (const Bytes& exif :
       {cut(exifBlock({6}), 30), exifBlock({.orientation = 6, .directory = 0x10000}), exifBlock({9}), exifBlock({0})}) {
    DecodedImage image;
    ASSERT_EQ(decodeJpeg(jpegWith({app1(exif)}), image), CodecStatus::kOk);
    EXPECT_EQ(image.facts.orientation, Orientation::kIdentity);
    expectSamePixels(image, plain);
  }
}

// The row sink is told the facts in begin, before the first row.
struct FactsSink : RowSink {
  CodecStatus begin(std::uint32_t, std::uint32_t, Layout, const FileFacts& facts) override {
    orientation = facts.orientation;
    // Keeps a copy so that the test can compare the profile after decoding has returned.
    profile = facts.iccProfile;
    // Stays 0 when begin comes first; a begin that follows some rows, or a second one after them,
    // leaves the count of those rows here.
    rowsBeforeBegin = rows;
    begun = true;
    return CodecStatus::kOk;
  }
  CodecStatus row(const std::uint8_t*) override {
    ++rows;
    return CodecStatus::kOk;
  }
  // Needed beside rowsBeforeBegin, which is also 0 when begin was not called at all.
  bool begun = false;
  unsigned rows = 0, rowsBeforeBegin = 0;
  Orientation orientation = Orientation::kIdentity;
  Bytes profile;
};

TEST(JpegFacts, TheRowSinkHasThemBeforeTheFirstRow) {
  FactsSink sink;
  ASSERT_EQ(decodeJpegRows(jpegWith({app1(exifBlock({8, false})), iccPart(1, 1, wholeProfile())}), sink),
            CodecStatus::kOk);
  ASSERT_TRUE(sink.begun);
  EXPECT_EQ(sink.rowsBeforeBegin, 0u);
  DecodedImage whole;
  ASSERT_EQ(decodeJpeg(greyJpeg(), whole), CodecStatus::kOk);
  // The sink gets the stored rows. Orientation 8 is a quarter turn, yet the number of rows is
  // still the untouched picture's height.
  EXPECT_EQ(sink.rows, whole.height);
  EXPECT_EQ(sink.orientation, Orientation::kRotate90Ccw);
  EXPECT_EQ(sink.profile, wholeProfile());
}

// ---- PNG ----

Bytes chunk(const char* type, const Bytes& body) {
  Bytes c;
  put32(c, static_cast<std::uint32_t>(body.size()), false);
  append(c, type, 4);
  append(c, body);
  // PNG's CRC covers the type and the body but not the length, hence the start at byte 4 and the
  // four extra bytes. For a four-byte body it runs over 8 bytes of the chunk's 16.
  const uLong crc = crc32(0, c.data() + 4, static_cast<uInt>(body.size() + 4));
  put32(c, static_cast<std::uint32_t>(crc), false);
  return c;
}

// A 3x2 RGB picture (the plain path's kind), or with a palette (libspng's).
Bytes plainPng() {
  std::uint8_t pixels[3 * 2 * 3];
  // The largest value is 17 * 13 = 221, so nothing wraps and all 18 bytes differ; a swapped or
  // shifted pixel shows up in the comparison.
  for (std::size_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<std::uint8_t>(i * 13);
  testing::VectorSink sink;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns Bytes.
  EXPECT_EQ(encodePng(ImageView{3, 2, Layout::kBgr24, 9, pixels}, sink), CodecStatus::kOk);
  return sink.bytes;
}

// The PNG with chunks after IHDR and, after the image data, before IEND.
Bytes pngWith(const Bytes& png, const std::vector<Bytes>& early, const std::vector<Bytes>& late = {}) {
  // 33 bytes are the 8-byte signature and the IHDR chunk: 4 of length, 4 of type, 13 of data and 4
  // of CRC. The 12 bytes kept back at the end are IEND, which has no data. Early chunks thus come
  // before the image data, where PNG wants its colour chunks.
  Bytes file(png.begin(), png.begin() + 33);
  for (const Bytes& c : early) append(file, c);
  file.insert(file.end(), png.begin() + 33, png.end() - 12);
  for (const Bytes& c : late) append(file, c);
  file.insert(file.end(), png.end() - 12, png.end());
  return file;
}

Bytes be32Bytes(std::initializer_list<std::uint32_t> values) {
  Bytes b;
  for (const std::uint32_t v : values) put32(b, v, false);
  return b;
}

Bytes iccpBody(const Bytes& profile) {
  Bytes body;
  // Ten characters and the zero that ends the name, which puts the compression method at index 11.
  // The broken iCCP cases below count on that place.
  append(body, "Display P3\0", 11);
  body.push_back(0);  // zlib
  // compressBound gives the worst case, so compress has room. It then sets size to the bytes
  // really used, and the buffer is trimmed to that.
  Bytes packed(compressBound(static_cast<uLong>(profile.size())));
  uLongf size = static_cast<uLongf>(packed.size());
  EXPECT_EQ(compress(packed.data(), &size, profile.data(), static_cast<uLong>(profile.size())), Z_OK);
  packed.resize(size);
  append(body, packed);
  return body;
}

TEST(PngFacts, ColourChunksProfileAndExifAreCarried) {
  DecodedImage plain;
  ASSERT_EQ(decodePng(plainPng(), plain), CodecStatus::kOk);
  EXPECT_FALSE(plain.facts.png.srgbIntent || plain.facts.png.gamma || plain.facts.png.chromaticities);
  Bytes profile(3000);
  // The pattern repeats only after 251 bytes, so a profile put together from misplaced pieces
  // would hardly compare equal.
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 7 % 251);
  // PNG stores these values times 100000, white point first and then red, green and blue: 31270 is
  // 0.3127. The gamma 45455 in the file below is 0.45455 in the same way.
  const std::array<std::uint32_t, 8> p3 = {31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000};
  // The eXIf chunk goes behind the image data on purpose. The streamed check further down wants
  // its orientation in begin, so the decoder has to find it before handing out the first row.
  const Bytes file = pngWith(plainPng(),
                             {chunk("iCCP", iccpBody(profile)), chunk("sRGB", {1}), chunk("gAMA", be32Bytes({45455})),
                              chunk("cHRM", be32Bytes({p3[0], p3[1], p3[2], p3[3], p3[4], p3[5], p3[6], p3[7]}))},
                             {chunk("eXIf", exifBlock({6, false}))});
  DecodedImage image;
  ASSERT_EQ(decodePng(file, image), CodecStatus::kOk);
  EXPECT_EQ(image.facts.iccProfile, profile);
  EXPECT_EQ(image.facts.png.srgbIntent, 1);
  EXPECT_EQ(image.facts.png.gamma, 45455u);
  EXPECT_EQ(image.facts.png.chromaticities, p3);
  EXPECT_EQ(image.facts.orientation, Orientation::kRotate90Cw);
  expectSamePixels(image, plain);

  // Streamed: the same facts in begin.
  FactsSink sink;
  ASSERT_EQ(decodePngRows(file, sink), CodecStatus::kOk);
  EXPECT_EQ(sink.rowsBeforeBegin, 0u);
  EXPECT_EQ(sink.orientation, Orientation::kRotate90Cw);
  EXPECT_EQ(sink.profile, profile);
}

TEST(PngFacts, AnAnimationsFrameCount) {
  // The first value is the number of frames, the second the number of plays, where 0 means without
  // end. The file has no frame chunks, so the 5 can come only from this chunk.
  Bytes actl = be32Bytes({5, 0});
  DecodedImage image;
  ASSERT_EQ(decodePng(pngWith(plainPng(), {chunk("acTL", actl)}), image), CodecStatus::kOk);
  EXPECT_EQ(image.facts.frameCount, 5u);
}

struct IgnoredPngChunk {
  std::string name;
  Bytes chunk;
};
void PrintTo(const IgnoredPngChunk& c, std::ostream* os) { *os << c.name; }

class PngIgnoredTest : public ::testing::TestWithParam<IgnoredPngChunk> {};

// Each is passed over: the picture decodes as it does without it.
TEST_P(PngIgnoredTest, LeftOutAndThePictureDecodes) {
  DecodedImage plain, image;
  ASSERT_EQ(decodePng(plainPng(), plain), CodecStatus::kOk);
  ASSERT_EQ(decodePng(pngWith(plainPng(), {GetParam().chunk}), image), CodecStatus::kOk);
  EXPECT_TRUE(image.facts.iccProfile.empty());
  // Checks the facts a case does not touch as well, so a bad chunk cannot leak into another field.
  EXPECT_FALSE(image.facts.png.srgbIntent || image.facts.png.gamma || image.facts.png.chromaticities);
  EXPECT_EQ(image.facts.orientation, Orientation::kIdentity);
  expectSamePixels(image, plain);
}

Bytes withBadCrc(Bytes c) {
  // The chunk ends with its CRC, so flipping one bit here leaves the type and body intact.
  c.back() ^= 1;
  return c;
}

Bytes iccpNotInflating() {
  // The caller wraps this body with chunk afterwards, so the CRC matches the altered bytes and the
  // error shows up only when inflating.
  Bytes body = iccpBody(Bytes(100, 'x'));
  body[body.size() - 8] ^= 0x55;  // into the deflate data or its Adler-32
  return body;
}

// IccpCut leaves 8 bytes of the zlib stream after the 12 of name and method.
// IccpLargerThanTheBound is all zeros and packs very small, so the bound has to hold for the
// inflated size. Rendering intents run from 0 to 3, which makes 4 the first invalid one. ChrmShort
// has three of the eight values, 12 bytes in place of 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, PngIgnoredTest,
    ::testing::Values(
        IgnoredPngChunk{"IccpThatDoesNotInflate", chunk("iCCP", iccpNotInflating())},
        IgnoredPngChunk{"IccpCut", chunk("iCCP", cut(iccpBody(Bytes(100, 'x')), 20))},
        IgnoredPngChunk{"IccpWithoutAName", chunk("iCCP",
                                                  [] {
                                                    Bytes b = iccpBody(wholeProfile());
                                                    // Removes the ten letters and leaves the zero, so
                                                    // the name is empty while the rest of the body stays
                                                    // well formed.
                                                    b.erase(b.begin(), b.begin() + 10);
                                                    return b;
                                                  }())},
        IgnoredPngChunk{"IccpOtherCompression", chunk("iCCP",
                                                      [] {
                                                        Bytes b = iccpBody(wholeProfile());
                                                        b[11] = 1;
                                                        return b;
                                                      }())},
        IgnoredPngChunk{"IccpLargerThanTheBound", chunk("iCCP", iccpBody(Bytes(kMaxIccProfileBytes + 1, 0)))},
        IgnoredPngChunk{"SrgbWithBadCrc", withBadCrc(chunk("sRGB", {0}))},
        IgnoredPngChunk{"SrgbIntentFour", chunk("sRGB", {4})},
        IgnoredPngChunk{"GammaZero", chunk("gAMA", {0, 0, 0, 0})},
        IgnoredPngChunk{"ChrmShort", chunk("cHRM", be32Bytes({1, 2, 3}))},
        IgnoredPngChunk{"ExifValueNine", chunk("eXIf", exifBlock({9}))},
        IgnoredPngChunk{"ExifDirectoryOutside", chunk("eXIf", exifBlock({.orientation = 6, .directory = 4000}))}),
    [](const ::testing::TestParamInfo<IgnoredPngChunk>& info) { return info.param.name; });

// ---- WebP ----

// An extended file around a lossless bitstream: VP8X, then these chunks
// around the image's.
Bytes webpWith(const std::vector<std::pair<const char*, Bytes>>& before,
               const std::vector<std::pair<const char*, Bytes>>& after) {
  const Bytes simple = readFile("webp/gopher-doc.1bpp.lossless.webp");
  // The size is read from fixed places below, which hold only when the first chunk is a lossless
  // one.
  EXPECT_EQ(std::memcmp(simple.data() + 12, "VP8L", 4), 0);
  const std::uint32_t bits =
      simple[21] | std::uint32_t{simple[22]} << 8 | std::uint32_t{simple[23]} << 16 | std::uint32_t{simple[24]} << 24;
  // After the chunk header and a signature byte, the lossless header packs width - 1 in the low 14
  // bits and height - 1 in the next 14. VP8X repeats both as 24-bit values and must agree with
  // them.
  const std::uint32_t width = (bits & 0x3FFF) + 1, height = ((bits >> 14) & 0x3FFF) + 1;
  const auto riffChunk = [](const char* tag, const Bytes& body) {
    Bytes c;
    append(c, tag, 4);
    put32(c, static_cast<std::uint32_t>(body.size()), true);
    append(c, body);
    // RIFF chunks begin at even offsets. The padding byte is not counted in the size field written
    // before it.
    if (body.size() % 2 != 0) c.push_back(0);
    return c;
  };
  // Both flags are set whichever chunks are passed, so the calls below without a profile also have
  // the decoder accept a flag that has no ICCP chunk behind it.
  Bytes vp8x = {0x20 | 0x08, 0, 0, 0};  // ICC and EXIF flags
  for (const std::uint32_t side : {width - 1, height - 1}) {
    vp8x.insert(vp8x.end(), {static_cast<std::uint8_t>(side), static_cast<std::uint8_t>(side >> 8),
                             static_cast<std::uint8_t>(side >> 16)});
  }
  Bytes body;
  append(body, "WEBP", 4);
  append(body, riffChunk("VP8X", vp8x));
  for (const auto& [tag, b] : before) append(body, riffChunk(tag, b));
  // Byte 12 is where the image's chunk starts, after "RIFF", the size and "WEBP", so it is copied
  // with its own header.
  body.insert(body.end(), simple.begin() + 12, simple.end());
  for (const auto& [tag, b] : after) append(body, riffChunk(tag, b));
  Bytes file;
  append(file, "RIFF", 4);
  // The RIFF size counts from "WEBP" onward and leaves out the 8 bytes of tag and size.
  put32(file, static_cast<std::uint32_t>(body.size()), true);
  append(file, body);
  return file;
}

TEST(WebpFacts, ProfileAndExifChunksAreCarried) {
  DecodedImage plain, image;
  ASSERT_EQ(decodeWebp(readFile("webp/gopher-doc.1bpp.lossless.webp"), plain), CodecStatus::kOk);
  EXPECT_TRUE(plain.facts.iccProfile.empty());
  const Bytes profile = wholeProfile();  // odd-sized: the chunk is padded
  ASSERT_EQ(decodeWebp(webpWith({{"ICCP", profile}}, {{"EXIF", exifBlock({6, true})}}), image), CodecStatus::kOk);
  EXPECT_EQ(image.facts.iccProfile, profile);
  EXPECT_EQ(image.facts.orientation, Orientation::kRotate90Cw);
  EXPECT_EQ(image.facts.frameCount, 1u);
  expectSamePixels(image, plain);
  // Some writers keep JPEG's "Exif\0\0" before the TIFF header.
  ASSERT_EQ(decodeWebp(webpWith({}, {{"EXIF", withExifPrefix(exifBlock({3, false}))}}), image), CodecStatus::kOk);
  EXPECT_EQ(image.facts.orientation, Orientation::kRotate180);
  // The cut at 20 falls inside the Make entry, so the orientation entry is not reached and the
  // picture still decodes.
  ASSERT_EQ(decodeWebp(webpWith({}, {{"EXIF", cut(exifBlock({6}), 20)}}), image), CodecStatus::kOk);
  EXPECT_EQ(image.facts.orientation, Orientation::kIdentity);
}

TEST(WebpFacts, AnAnimationsFrameCount) {
  DecodedImage image;
  ASSERT_EQ(decodeWebp(readFile("webp/anim.webp"), image), CodecStatus::kOk);
  // Asks for more than one frame without fixing the fixture's exact number.
  EXPECT_GT(image.facts.frameCount, 1u);
}

// ---- TIFF ----

Bytes tiffWith(std::uint16_t orientation, const Bytes& profile) {
  // The process id keeps test processes that run side by side from writing the same file. Calls
  // within one process reuse the name, which works because each call removes its file before
  // returning.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("korvanel-facts-test-" + std::to_string(getpid()) + ".tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
  // Orientation 0 stands for leaving the tag out, so the decoder's default can be tested; an empty
  // profile does the same for its tag.
  if (orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  // TIFFSetField takes variable arguments and converts nothing, so the count needs the cast to the
  // 32-bit type libtiff reads for this tag.
  if (!profile.empty())
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
  // Two rows of two RGB pixels, 12 bytes, which fill the single strip that two rows per strip call
  // for.
  std::uint8_t strip[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  TIFFWriteEncodedStrip(tif, 0, strip, sizeof strip);
  // Closing writes the directory and flushes the file, so it has to come before the bytes are read
  // back.
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(path);
  return bytes;
}

TEST(TiffFacts, OrientationTagAndProfile) {
  DecodedImage plain, image;
  ASSERT_EQ(decodeTiff(tiffWith(0, {}), plain), CodecStatus::kOk);
  EXPECT_EQ(plain.facts.orientation, Orientation::kIdentity);
  EXPECT_TRUE(plain.facts.iccProfile.empty());
  EXPECT_EQ(plain.facts.frameCount, 0u);  // pages are not counted
  ASSERT_EQ(decodeTiff(tiffWith(6, wholeProfile()), image), CodecStatus::kOk);
  EXPECT_EQ(image.facts.orientation, Orientation::kRotate90Cw);
  EXPECT_EQ(image.facts.iccProfile, wholeProfile());
  // The picture is 2x2, so a quarter turn would not change its size; the twelve distinct sample
  // values are what would give it away.
  expectSamePixels(image, plain);
}

// ---- Formats without facts ----

TEST(FileFacts, GifDeclaresNoFrameCount) {
  DecodedImage image;
  const Bytes gif = {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0,    0,    0, 255, 255,
                     255, 0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 0x01, 0, 0x3B};
  ASSERT_EQ(decodeGif(gif, image), CodecStatus::kOk);
  // 0 means that the frames were not counted, as with TIFF pages, while a plain JPEG reports 1.
  EXPECT_EQ(image.facts.frameCount, 0u);
  EXPECT_EQ(image.facts.orientation, Orientation::kIdentity);
}

}  // namespace
}  // namespace korvanel::platform
