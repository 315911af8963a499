// Colours converted from the profile a file carries, one case for each place
// a profile can come from, against lcms2's own conversion of the same
// decoded pixels. Every fixture is made here: the profiles with lcms2 (a
// Display P3 like Apple's, a grey gamma 2.2, a small CMYK printer), the
// files with the formats' own libraries or by their chunks.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "../support/PngFixture.h"
#include "platform/colour/Colour.h"
#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"

namespace korvanel::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Profiles ----

Bytes saved(cmsHPROFILE profile) {
  // Called without a buffer, cmsSaveProfileToMem only reports the size; the second call fills the
  // vector. The handle is closed here, so a caller gives its profile up and must not use it
  // afterwards.
  cmsUInt32Number size = 0;
  EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
  Bytes bytes(size);
  EXPECT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
  cmsCloseProfile(profile);
  return bytes;
}

constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
// Parameters g, a, b, c, d of lcms2's parametric curve type 4: (a*x + b)^g from d upwards and c*x
// below it. At x = 1, a + b is 1, so white stays 1; at the joint, 0.04045 / 12.92 gives about
// 0.00313.
constexpr cmsFloat64Number kSrgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};

// Takes over the curve and frees it, so each call needs a freshly built one. One curve serves all
// three channels; lcms2 writes its own copy into the profile, which is why it can be freed before
// the profile is saved.
Bytes rgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  cmsToneCurve* const curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&kD65, &primaries, curves);
  cmsFreeToneCurve(curve);
  return saved(profile);
}

// The x, y pairs of red, green and blue. Blue is the same as sRGB's, so the two spaces differ in
// red and green alone.
constexpr cmsCIExyYTRIPLE kP3 = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
constexpr cmsCIExyYTRIPLE kSrgbPrimaries = {{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}};

// P3's primaries under sRGB's own curve: what sets this profile apart from sRGB is its colorants,
// which the recognition test below relies on.
Bytes displayP3() { return rgbProfile(kP3, cmsBuildParametricToneCurve(nullptr, 4, kSrgbCurve)); }

Bytes greyGamma22() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return saved(profile);
}

// A printer's CMYK as a table to Lab: the inks as plain subtractive
// primaries over sRGB, on a 5-point grid.
Bytes cmykPrinter() {
  // The two profiles are needed only to build the transform, so they are closed at once. The
  // transform itself must live until the table has been sampled.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  // The version has to be set before the tag is written, because lcms2 picks the tag's stored type
  // by it: from version 4 on a pipeline goes out as lutAtoBType. TYPE_Lab_16 is the version 4
  // encoding of Lab too, so the table's numbers match.
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
  // Five grid points for each of four inks make 5^4 = 625 nodes, each holding three Lab values.
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
  // Called once for each node, with ink amounts from 0 (none) to 65535 (full). Full cyan alone
  // gives RGB 0, 1, 1; full black makes k 0 and so RGB 0, 0, 0 whatever the other inks are. It
  // captures nothing, since lcms2 takes a plain function pointer, and gets the transform through
  // the last argument. Returning 0 would stop the sampling.
  const auto sample = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* transform) -> cmsInt32Number {
    const double k = 1 - in[3] / 65535.0;
    const double rgb[3] = {(1 - in[0] / 65535.0) * k, (1 - in[1] / 65535.0) * k, (1 - in[2] / 65535.0) * k};
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), rgb, out, 1);
    return TRUE;
  };
  cmsStageSampleCLut16bit(table, sample, toLab, 0);
  // lutAtoBType needs curves around the table: identities.
  cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  // Inserting a stage hands it to the pipeline, so the table is freed with the pipeline and not by
  // itself.
  cmsPipelineInsertStage(pipeline, cmsAT_END, table);
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  // The profile keeps its own copy of the pipeline, which can then be freed. With only a
  // device-to-Lab table written, colours can be converted from this profile but not to it.
  cmsWriteTag(p, cmsSigAToB0Tag, pipeline);
  cmsPipelineFree(pipeline);
  cmsDeleteTransform(toLab);
  return saved(p);
}

// lcms2's conversion of B, G, R (or grey, or CMYK) pixels to sRGB or the
// target, with the intent Korvanel takes from the profile's header and
// black-point compensation.
Bytes lcmsConverted(const Bytes& source, cmsUInt32Number inFormat, const Bytes& pixels, std::size_t count,
                    cmsUInt32Number outFormat, const Bytes& target = {}) {
  // An empty source or target stands for sRGB, so the same helper serves files without a profile
  // and conversions to a panel.
  cmsHPROFILE from = source.empty() ? cmsCreate_sRGBProfile()
                                    : cmsOpenProfileFromMem(source.data(), static_cast<cmsUInt32Number>(source.size()));
  cmsHPROFILE to = target.empty() ? cmsCreate_sRGBProfile()
                                  : cmsOpenProfileFromMem(target.data(), static_cast<cmsUInt32Number>(target.size()));
  // The intent comes from the source's header, or is relative colorimetric for the built-in sRGB.
  // Absolute colorimetric is replaced by relative, so the source's white lands on the target's
  // white.
  const cmsUInt32Number header = source.empty() ? INTENT_RELATIVE_COLORIMETRIC : cmsGetHeaderRenderingIntent(from);
  const cmsUInt32Number intent = header == INTENT_ABSOLUTE_COLORIMETRIC ? INTENT_RELATIVE_COLORIMETRIC : header;
  cmsHTRANSFORM t = cmsCreateTransform(from, inFormat, to, outFormat, intent, cmsFLAGS_BLACKPOINTCOMPENSATION);
  EXPECT_NE(t, nullptr);
  // Sized in whole pixels: 32 pixels as TYPE_BGR_8 take 32 * 1 * 3 = 96 bytes. T_BYTES is 0 for
  // lcms2's double formats, so the output format has to be an integer one.
  Bytes out(count * T_BYTES(outFormat) * (T_CHANNELS(outFormat) + T_EXTRA(outFormat)));
  // EXPECT_NE does not end the function, so a missing transform is stepped round here. The result
  // is then all zeros and both profiles are still closed.
  if (t != nullptr) cmsDoTransform(t, pixels.data(), out.data(), static_cast<cmsUInt32Number>(count));
  if (t != nullptr) cmsDeleteTransform(t);
  cmsCloseProfile(from);
  cmsCloseProfile(to);
  return out;
}

// ---- Pictures and files ----

// 8x4 pixels, B, G, R: primaries, secondaries, greys, black and white,
// skin and sky, and a ramp.
Bytes patches() {
  Bytes p;
  const std::uint8_t rgb[][3] = {{255, 0, 0},     {0, 255, 0},   {0, 0, 255},     {0, 255, 255},
                                 {255, 0, 255},   {255, 255, 0}, {0, 0, 0},       {255, 255, 255},
                                 {128, 128, 128}, {32, 32, 32},  {224, 172, 105}, {110, 160, 220},
                                 {200, 30, 60},   {20, 120, 40}, {250, 240, 10},  {5, 10, 200}};
  // The first sixteen pixels are the table as it stands; the next sixteen are the same colours
  // XORed with i * 5, at most 155, so it fits a byte. Pixel 16 has shade 80 and turns red 255, 0,
  // 0 into 175, 80, 80, stored as 80, 80, 175.
  for (int i = 0; i < 32; ++i) {
    const std::uint8_t* c = rgb[i % 16];
    const auto shade = static_cast<std::uint8_t>(i < 16 ? 0 : i * 5);
    p.insert(p.end(), {static_cast<std::uint8_t>(c[2] ^ shade), static_cast<std::uint8_t>(c[1] ^ shade),
                       static_cast<std::uint8_t>(c[0] ^ shade)});
  }
  return p;
}
// The size of every picture here. The loops that count to 32 depend on the product, so change them
// together.
constexpr std::uint32_t kWidth = 8, kHeight = 4;

using pngfixture::putBe32;

Bytes pngChunk(const char* type, const Bytes& body) {
  Bytes c;
  // The 12 bytes around a body are four each for its length, its type and its CRC.
  c.reserve(body.size() + 12);  // also keeps GCC 12's -Wstringop-overflow from a false alarm
  pngfixture::appendChunk(c, type, body);
  return c;
}

// A PNG of the pixels (channels 1 grey, 3 RGB, 4 RGBA; rows as stored,
// already R, G, B order) with these chunks before its image data.
Bytes png(const Bytes& rows, unsigned channels, const std::vector<Bytes>& chunks) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  putBe32(ihdr, kWidth);
  putBe32(ihdr, kHeight);
  // Eight bits a sample, then the colour type: 0 for grey, 2 for RGB, 6 for RGBA. The three zeros
  // are the compression method, the filter method and no interlacing.
  ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(channels == 1 ? 0 : channels == 3 ? 2 : 6), 0, 0, 0});
  const Bytes h = pngChunk("IHDR", ihdr);
  file.insert(file.end(), h.begin(), h.end());
  // PNG wants the colour chunks ahead of IDAT, so they go in straight after IHDR, in the order
  // given.
  for (const Bytes& c : chunks) file.insert(file.end(), c.begin(), c.end());
  Bytes raw;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    // Each row starts with its filter type, 0 for none. An RGB row is thus 1 + 8 * 3 = 25 bytes,
    // and the four rows make 100.
    raw.push_back(0);
    raw.insert(raw.end(), rows.begin() + y * kWidth * channels, rows.begin() + (y + 1) * kWidth * channels);
  }
  Bytes packed(compressBound(static_cast<uLong>(raw.size())));
  uLongf size = static_cast<uLongf>(packed.size());
  EXPECT_EQ(compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  // compress sets size to what it really wrote, which is less than the bound the buffer was made
  // for; without the cut the chunk would carry stray bytes after the zlib stream.
  packed.resize(size);
  for (const Bytes& c : {pngChunk("IDAT", packed), pngChunk("IEND", {})}) file.insert(file.end(), c.begin(), c.end());
  return file;
}

// Swaps the first and third byte of each pixel, so it turns B, G, R into R, G, B and back again.
// The length must be a multiple of three.
Bytes rgbOf(const Bytes& bgr) {
  Bytes rgb = bgr;
  for (std::size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
  return rgb;
}

Bytes iccp(const Bytes& profile) {
  // The chunk starts with a profile name, here the single letter p, its closing zero and
  // compression method 0. The zlib stream follows directly.
  Bytes body = {'p', 0, 0};
  Bytes packed(compressBound(static_cast<uLong>(profile.size())));
  uLongf size = static_cast<uLongf>(packed.size());
  EXPECT_EQ(compress(packed.data(), &size, profile.data(), static_cast<uLong>(profile.size())), Z_OK);
  packed.resize(size);
  body.insert(body.end(), packed.begin(), packed.end());
  return pngChunk("iCCP", body);
}

// A JPEG of 3 (R, G, B) or 4 (CMYK, with libjpeg's Adobe marker) samples a
// pixel, quality 100.
Bytes jpeg(const Bytes& samples, int components) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = components;
  // The input colour space must be set before jpeg_set_defaults, which chooses the stored one from
  // it: RGB is stored as YCbCr, CMYK stays CMYK. Even at quality 100 the samples may shift a
  // little, so the tests compare with decoded pixels and not with what went in.
  cinfo.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < kHeight) {
    auto* row = const_cast<JSAMPLE*>(samples.data() + cinfo.next_scanline * kWidth * static_cast<unsigned>(components));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // jpeg_mem_dest allocates the buffer with malloc and leaves it to the caller. Destroying the
  // compressor does not release it, so it is copied and then freed by hand.
  Bytes file(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return file;
}

// The profile in APP2 markers right after SOI, cut into `parts` pieces that
// are written in the order given (sequence numbers from 1).
Bytes withApp2(const Bytes& jpegFile, const Bytes& profile, const std::vector<unsigned>& order) {
  // The first two bytes of a JPEG are SOI, which has to stay first; the markers go between it and
  // the rest.
  const std::size_t parts = order.size();
  Bytes file(jpegFile.begin(), jpegFile.begin() + 2);
  for (const unsigned sequence : order) {
    // Multiplying before dividing lets neighbouring pieces share their boundary, with no gap or
    // overlap. 500 bytes in three parts are cut at 0, 166, 333 and 500. The order must name each
    // number from 1 to its own length once, or part of the profile is lost.
    const std::size_t from = profile.size() * (sequence - 1) / parts, to = profile.size() * sequence / parts;
    Bytes body = {'I',
                  'C',
                  'C',
                  '_',
                  'P',
                  'R',
                  'O',
                  'F',
                  'I',
                  'L',
                  'E',
                  0,
                  static_cast<std::uint8_t>(sequence),
                  static_cast<std::uint8_t>(parts)};
    body.insert(body.end(), profile.begin() + static_cast<std::ptrdiff_t>(from),
                profile.begin() + static_cast<std::ptrdiff_t>(to));
    // A marker's length counts its own two bytes and is written high byte first. It has 16 bits,
    // so with the 14-byte heading a piece can hold at most 65519 bytes of the profile.
    const std::size_t length = body.size() + 2;
    file.insert(file.end(), {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    file.insert(file.end(), body.begin(), body.end());
  }
  file.insert(file.end(), jpegFile.begin() + 2, jpegFile.end());
  return file;
}

// The raw CMYK samples libjpeg decodes from a file.
Bytes jpegInks(const Bytes& file) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Set after the header is read, which fills in a default, and before decompression starts.
  // libjpeg hands Adobe's inks over as stored, without turning them round, so the caller has to
  // convert them as reversed CMYK.
  cinfo.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&cinfo);
  Bytes inks(std::size_t{kWidth} * kHeight * 4);
  while (cinfo.output_scanline < kHeight) {
    JSAMPLE* row = inks.data() + cinfo.output_scanline * kWidth * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return inks;
}

// An extended lossless WebP: VP8X with the ICC flag, ICCP, the image.
Bytes webp(const Bytes& bgr, const Bytes& profile) {
  std::uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeLosslessBGR(bgr.data(), kWidth, kHeight, kWidth * 3, &encoded);
  const Bytes simple(encoded, encoded + size);
  WebPFree(encoded);
  const auto le32 = [](Bytes& b, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  };
  const auto riff = [&](const char* tag, const Bytes& body) {
    Bytes c(tag, tag + 4);
    le32(c, static_cast<std::uint32_t>(body.size()));
    c.insert(c.end(), body.begin(), body.end());
    // RIFF chunks start at even offsets. An odd body gets a zero byte after it, which the length
    // just written does not count.
    if (body.size() % 2 != 0) c.push_back(0);
    return c;
  };
  Bytes body = {'W', 'E', 'B', 'P'};
  // 0x20 is the flag for an ICC profile. The canvas is stored as width - 1 and height - 1 in three
  // bytes each, low byte first, so 8 by 4 is written as 7 and 3.
  const Bytes vp8x = riff("VP8X", {0x20, 0, 0, 0, kWidth - 1, 0, 0, kHeight - 1, 0, 0});
  const Bytes icc = riff("ICCP", profile);
  body.insert(body.end(), vp8x.begin(), vp8x.end());
  body.insert(body.end(), icc.begin(), icc.end());
  // The encoder returns a complete file. Its first 12 bytes, RIFF, the length and WEBP, are
  // dropped, since this function writes its own; the image chunk stays as it was. ICCP has to come
  // before it.
  body.insert(body.end(), simple.begin() + 12, simple.end());
  Bytes file = {'R', 'I', 'F', 'F'};
  // The length covers WEBP and the chunks, not RIFF and the length field themselves.
  le32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

Bytes tiff(const Bytes& bgr, const Bytes& profile) {
  // The file is written to disk by name and read back. The process number in the name keeps test
  // processes that run at the same time from overwriting each other's file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("korvanel-colour-test-" + std::to_string(getpid()) + ".tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  // No bytes come back when the file can't be made, and the test then fails at its first decoding.
  if (tif == nullptr) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  // All rows go into one strip, which is why a single write of strip 0 holds the whole picture.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
  TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
  Bytes strip = rgbOf(bgr);
  TIFFWriteEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  // Closing writes out the directory with the tags, so it must come before the file is read.
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(path);
  return bytes;
}

// ---- One case for each source of a profile ----

struct SourceCase {
  // Also becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores, and no name twice.
  std::string name;
  // A function, so that the file is built inside the running test, where a failed EXPECT in a
  // helper is reported against that case.
  std::function<Bytes()> file;
  // lcms2's conversion of what the file decodes to as stored; null: the
  // conversion changes nothing.
  std::function<Bytes(const Bytes& file, const DecodedImage& stored)> expected;
};
// GoogleTest finds this by its name and argument and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

// Copies the pixels in one run, width * height * bytes a pixel, which takes the rows to follow
// each other without padding.
Bytes pixelsOf(const DecodedImage& image) {
  const std::uint8_t* p = image.pixels.data();
  return Bytes(p, p + std::size_t{image.width} * image.height * bytesPerPixel(image.layout));
}

// Through the profile, as lcms2 converts the decoded B, G, R pixels.
auto throughProfile(Bytes (*profile)()) {
  // Keeps only the function's address and makes the profile anew when the test asks for the
  // expected pixels. A lambda can be passed only if it captures nothing and is turned into a plain
  // function pointer.
  return [profile](const Bytes&, const DecodedImage& stored) {
    return lcmsConverted(profile(), TYPE_BGR_8, pixelsOf(stored), std::size_t{kWidth} * kHeight, TYPE_BGR_8);
  };
}

class ColourSourceTest : public ::testing::TestWithParam<SourceCase> {};

// Decodes the same file twice, without a target for the stored pixels and with a default one for
// the converted. The stored pixels feed lcms2, so both conversions start from the same numbers and
// any loss in the file format cancels out.
TEST_P(ColourSourceTest, ConvertedAsLcmsConvertsTheStoredPixels) {
  const SourceCase& c = GetParam();
  const Bytes file = c.file();
  DecodedImage stored, converted;
  ASSERT_EQ(decodeImage(file, stored), CodecStatus::kOk);
  const ColourTarget srgb;
  ASSERT_EQ(decodeImage(file, converted, false, Budget::current(), &srgb), CodecStatus::kOk);
  ASSERT_EQ(converted.width, kWidth);
  // The same layout before and after is what makes the byte-by-byte comparison below meaningful.
  ASSERT_EQ(converted.layout, stored.layout);
  const Bytes got = pixelsOf(converted);
  // Without an expected conversion the result must equal the stored pixels exactly; the tolerance
  // of one below does not apply.
  if (!c.expected) {
    EXPECT_FALSE(describesOtherColours(stored.facts));
    EXPECT_EQ(got, pixelsOf(stored));
    return;
  }
  EXPECT_TRUE(describesOtherColours(stored.facts));
  const Bytes want = c.expected(file, stored);
  ASSERT_EQ(got.size(), want.size());
  // lcms2's 8-bit transforms round on their own grid; ours may differ by one.
  int largest = 0;
  // Widened to int before subtracting, and gathered into one figure, so a wrong conversion gives a
  // single failure and not one for each byte.
  for (std::size_t i = 0; i < got.size(); ++i) largest = std::max(largest, std::abs(int{got[i]} - int{want[i]}));
  EXPECT_LE(largest, 1);
  // Makes sure the profile had a visible effect: a picture that came back as stored must not pass.
  EXPECT_NE(got, pixelsOf(stored)) << "nothing was converted";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ColourSourceTest,
    ::testing::Values(
        SourceCase{"JpegApp2", [] { return withApp2(jpeg(rgbOf(patches()), 3), displayP3(), {1}); },
                   throughProfile(displayP3)},
        // jpeg_read_icc_profile joins the parts by their numbers, not their places.
        SourceCase{"JpegApp2InThreePartsOutOfOrder",
                   [] {
                     // The second third of the profile comes first in the file and the first third
                     // last; joined by place, the bytes would not form a profile.
                     return withApp2(jpeg(rgbOf(patches()), 3), displayP3(), {2, 3, 1});
                   },
                   throughProfile(displayP3)},
        SourceCase{"PngIccp", [] { return png(rgbOf(patches()), 3, {iccp(displayP3())}); }, throughProfile(displayP3)},
        // Linear light in P3's primaries: a profile built from the chunks.
        SourceCase{"PngGamaAndChrm",
                   [] {
                     // Both chunks hold numbers times 100000. A gAMA of 100000 is an exponent of
                     // 1.0. cHRM lists white, red, green and blue as x, y pairs: 31270 and 32900
                     // are kD65's 0.3127 and 0.3290, and the rest are kP3's.
                     Bytes gama, chrm;
                     putBe32(gama, 100000);
                     for (const std::uint32_t v : {31270u, 32900u, 68000u, 32000u, 26500u, 69000u, 15000u, 6000u}) {
                       putBe32(chrm, v);
                     }
                     return png(rgbOf(patches()), 3, {pngChunk("gAMA", gama), pngChunk("cHRM", chrm)});
                   },
                   throughProfile([] { return rgbProfile(kP3, cmsBuildGamma(nullptr, 1.0)); })},
        // sRGB's chunk outranks gAMA and cHRM: nothing to do.
        SourceCase{"PngSrgbBesideAnotherGamma",
                   [] {
                     // The same linear gamma as in the case above, which would change the pixels
                     // if it were followed. The sRGB chunk's only byte is a rendering intent, 0.
                     Bytes gama;
                     putBe32(gama, 100000);
                     return png(rgbOf(patches()), 3, {pngChunk("sRGB", {0}), pngChunk("gAMA", gama)});
                   },
                   nullptr},
        SourceCase{"WebpIccp", [] { return webp(patches(), displayP3()); }, throughProfile(displayP3)},
        SourceCase{"TiffTag34675", [] { return tiff(patches(), displayP3()); }, throughProfile(displayP3)},
        // Adobe-inverted inks (libjpeg writes the Adobe marker) through a
        // CMYK profile's table, lcms2's way and ours alike.
        SourceCase{"CmykJpeg",
                   [] {
                     // Four ramps at different speeds, so the inks mix in many ways. The third
                     // wraps round: at i = 7, 7 * 37 = 259 is stored as 3.
                     Bytes inks;
                     for (int i = 0; i < 32; ++i) {
                       inks.insert(inks.end(),
                                   {static_cast<std::uint8_t>(i * 8), static_cast<std::uint8_t>(255 - i * 7),
                                    static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 3)});
                     }
                     return withApp2(jpeg(inks, 4), cmykPrinter(), {1});
                   },
                   [](const Bytes& file, const DecodedImage&) {
                     // The inks are decoded again from the file, since the stored picture is
                     // already B, G, R and they can't be had back from it. TYPE_CMYK_8_REV reads 0
                     // as full ink, as Adobe's files store it.
                     return lcmsConverted(cmykPrinter(), TYPE_CMYK_8_REV, jpegInks(file), std::size_t{kWidth} * kHeight,
                                          TYPE_BGR_8);
                   }},
        SourceCase{"GreyProfileOnAGreyPng",
                   [] {
                     Bytes grey;
                     for (int i = 0; i < 32; ++i) grey.push_back(static_cast<std::uint8_t>(i * 8));
                     return png(grey, 1, {iccp(greyGamma22())});
                   },
                   [](const Bytes&, const DecodedImage& stored) {
                     // A decoded grey pixel is three bytes of one value, so the first of each
                     // three gives back the grey sample that the one-channel profile needs.
                     Bytes grey;
                     const Bytes bgr = pixelsOf(stored);
                     for (std::size_t i = 0; i < bgr.size(); i += 3) grey.push_back(bgr[i]);
                     return lcmsConverted(greyGamma22(), TYPE_GRAY_8, grey, std::size_t{kWidth} * kHeight, TYPE_BGR_8);
                   }}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return info.param.name; });

// The alpha of an RGBA picture passes untouched; the colours are converted.
TEST(ColourConversion, AlphaPassesUntouched) {
  Bytes rgba;
  const Bytes rgb = rgbOf(patches());
  // i moves in steps of three, so pixel n gets alpha 15n + 1, cut to a byte. The 32 values all
  // differ, and pixel 17 gets 256, stored as 0: a fully transparent pixel is tested too.
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], static_cast<std::uint8_t>(i * 5 + 1)});
  }
  const Bytes file = png(rgba, 4, {iccp(displayP3())});
  DecodedImage stored, converted;
  ASSERT_EQ(decodeImage(file, stored), CodecStatus::kOk);
  const ColourTarget srgb;
  ASSERT_EQ(decodeImage(file, converted, false, Budget::current(), &srgb), CodecStatus::kOk);
  ASSERT_EQ(converted.layout, Layout::kBgra32);
  const Bytes before = pixelsOf(stored), after = pixelsOf(converted);
  // The colours are gathered without alpha, so lcms2 converts them as a plain B, G, R picture.
  Bytes bgr;
  for (std::size_t i = 0; i < before.size(); i += 4) {
    EXPECT_EQ(after[i + 3], before[i + 3]) << i;
    bgr.insert(bgr.end(), {before[i], before[i + 1], before[i + 2]});
  }
  const Bytes want = lcmsConverted(displayP3(), TYPE_BGR_8, bgr, std::size_t{kWidth} * kHeight, TYPE_BGR_8);
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Maps a byte of the three-byte picture to its place in the four-byte one: byte 7 is channel 1
    // of pixel 2, found at 2 * 4 + 1 = 9.
    EXPECT_NEAR(after[i / 3 * 4 + i % 3], want[i], 1) << i;
  }
}

// Every grey of a P3 picture is a grey of sRGB, to the last bit.
TEST(ColourConversion, GreysStayGrey) {
  Bytes ramp;
  // i * 255 / 31 runs from exactly 0 to exactly 255, so both ends of the scale are in the ramp and
  // can be checked after the loop.
  for (int i = 0; i < 32; ++i) ramp.insert(ramp.end(), 3, static_cast<std::uint8_t>(i * 255 / 31));
  for (const Bytes& profile : {displayP3(), rgbProfile(kP3, cmsBuildGamma(nullptr, 1.8))}) {
    DecodedImage converted;
    const ColourTarget srgb;
    ASSERT_EQ(decodeImage(png(ramp, 3, {iccp(profile)}), converted, false, Budget::current(), &srgb), CodecStatus::kOk);
    const Bytes got = pixelsOf(converted);
    // The three channels must be equal here, with no tolerance: a difference of one, allowed
    // elsewhere, would tint a grey.
    for (std::size_t i = 0; i < got.size(); i += 3) {
      EXPECT_EQ(got[i], got[i + 1]) << i;
      EXPECT_EQ(got[i + 1], got[i + 2]) << i;
    }
    EXPECT_EQ(got.front(), 0);
    EXPECT_EQ(got.back(), 255);
  }
}

// Converted to a panel's own profile: from sRGB when the file describes
// nothing, as lcms2 converts to it.
TEST(ColourConversion, ToAnOutputProfile) {
  // The file carries no colour chunk, so its pixels are taken as sRGB. The empty source in the
  // call to lcms2 below says the same, and the panel's profile is passed as the target.
  const ColourTarget panel{displayP3()};
  DecodedImage converted;
  ASSERT_EQ(decodeImage(png(rgbOf(patches()), 3, {}), converted, false, Budget::current(), &panel), CodecStatus::kOk);
  const Bytes want = lcmsConverted({}, TYPE_BGR_8, patches(), std::size_t{kWidth} * kHeight, TYPE_BGR_8, displayP3());
  const Bytes got = pixelsOf(converted);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1) << i;
}

// Any maker's sRGB profile is told by its colorants and curves, whatever it
// is called; nearby spaces are not sRGB.
TEST(ColourProfiles, SrgbIsRecognisedByWhatItSays) {
  EXPECT_TRUE(isSrgbProfile(saved(cmsCreate_sRGBProfile())));
  // A table of sRGB's curve, as many cameras store it.
  float table[1024];
  // Samples the curve at 1024 even steps. Entries up to 41 (41 / 1023 is about 0.0401) lie on the
  // straight part and the rest on the power part.
  for (int i = 0; i < 1024; ++i) {
    const double v = i / 1023.0;
    table[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  EXPECT_TRUE(isSrgbProfile(rgbProfile(kSrgbPrimaries, cmsBuildTabulatedToneCurveFloat(nullptr, 1024, table))));
  // sRGB's primaries with a pure 2.2 power, close to its curve but not the same. With P3 next,
  // which has the right curve and other primaries, each half of the check is tried on its own.
  EXPECT_FALSE(isSrgbProfile(rgbProfile(kSrgbPrimaries, cmsBuildGamma(nullptr, 2.2))));
  EXPECT_FALSE(isSrgbProfile(displayP3()));
  EXPECT_FALSE(isSrgbProfile(greyGamma22()));
  EXPECT_FALSE(isSrgbProfile(cmykPrinter()));
  EXPECT_FALSE(isSrgbProfile({}));
  // An embedded sRGB profile is no other colour space: no work, no notice.
  FileFacts facts;
  facts.iccProfile = saved(cmsCreate_sRGBProfile());
  EXPECT_FALSE(describesOtherColours(facts));
  facts.iccProfile = displayP3();
  EXPECT_TRUE(describesOtherColours(facts));
  // A grey profile on colour pixels fits nothing and is passed over.
  facts.iccProfile = greyGamma22();
  EXPECT_FALSE(describesOtherColours(facts));
  // The same profile counts once the file's pixels are said to be grey: the answer depends on the
  // profile and the stored colours together.
  facts.colours = StoredColours::kGrey;
  EXPECT_TRUE(describesOtherColours(facts));
}

// A damaged embedded profile is left out: the pixels are taken as sRGB.
TEST(ColourConversion, DamagedProfileLeavesThePixelsAsStored) {
  Bytes profile = displayP3();
  // The header still states the full length as well, so it no longer agrees with the bytes that
  // are there.
  profile.resize(profile.size() / 2);  // its tags now lie past its end
  const Bytes file = png(rgbOf(patches()), 3, {iccp(profile)});
  DecodedImage stored, converted;
  // A bad profile must not make the decoding fail, with a target or without one; only the colour
  // conversion is dropped.
  ASSERT_EQ(decodeImage(file, stored), CodecStatus::kOk);
  const ColourTarget srgb;
  ASSERT_EQ(decodeImage(file, converted, false, Budget::current(), &srgb), CodecStatus::kOk);
  EXPECT_EQ(pixelsOf(converted), pixelsOf(stored));
}

struct OutputProfileCase {
  std::string name;
  std::function<Bytes()> profile;
  CodecStatus status;
};
void PrintTo(const OutputProfileCase& c, std::ostream* os) { *os << c.name; }

class OutputProfileTest : public ::testing::TestWithParam<OutputProfileCase> {};

// kUnsupported is expected for a profile of an unsuitable kind, such as grey, CMYK or another
// class, and kCorrupt for bytes that can't be read as a profile.
TEST_P(OutputProfileTest, OnlyAnRgbProfileOfADevice) {
  EXPECT_EQ(checkProfileAsOutput(GetParam().profile()), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputProfileTest,
                         ::testing::Values(OutputProfileCase{"DisplayP3", displayP3, CodecStatus::kOk},
                                           OutputProfileCase{"Grey", greyGamma22, CodecStatus::kUnsupported},
                                           OutputProfileCase{"Cmyk", cmykPrinter, CodecStatus::kUnsupported},
                                           OutputProfileCase{"Empty", [] { return Bytes{}; }, CodecStatus::kCorrupt},
                                           OutputProfileCase{"NotAProfile",
                                                             [] { return testing::readFile("png/basn2c08.png"); },
                                                             CodecStatus::kCorrupt},
                                           OutputProfileCase{"AbstractClass",
                                                             [] {
                                                               Bytes p = displayP3();
                                                               // Bytes 12 to 15 of an ICC header name the profile's
                                                               // class. Nothing else is changed, so the colour
                                                               // space is still RGB and the class alone must cause
                                                               // the refusal.
                                                               std::memcpy(p.data() + 12, "abst", 4);
                                                               return p;
                                                             },
                                                             CodecStatus::kUnsupported},
                                           // Its header and tag table hold, its tags do not.
                                           OutputProfileCase{"CutShort",
                                                             [] {
                                                               Bytes p = displayP3();
                                                               p.resize(200);
                                                               // The first four bytes are the profile's size, high
                                                               // byte first. They are set to the new 200, so that a
                                                               // mismatch between the stated and the real length is
                                                               // not what gets it refused.
                                                               p[0] = 0, p[1] = 0, p[2] = 0, p[3] = 200;
                                                               return p;
                                                             },
                                                             CodecStatus::kCorrupt}),
                         [](const ::testing::TestParamInfo<OutputProfileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvanel::platform
