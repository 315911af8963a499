#include "platform/colour/Colour.h"

#include <dlfcn.h>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Cause.h"
#include "platform/Library.h"

namespace korvanel::platform {
namespace {

// ---- The profile's own tags, read without lcms2 ----

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
double s15Fixed16(const std::uint8_t* p) { return static_cast<std::int32_t>(be32(p)) / 65536.0; }
constexpr std::uint32_t signature(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

constexpr std::size_t kHeaderBytes = 128;

// The data colour space of a profile whose header and tag table hold (the
// size the header states, the tags inside it); 0 for anything else.
std::uint32_t colourSpaceOf(std::span<const std::uint8_t> p) {
  if (p.size() < kHeaderBytes + 4 || be32(p.data()) > p.size() || be32(p.data()) < kHeaderBytes + 4) return 0;
  if (be32(p.data() + 36) != signature("acsp")) return 0;
  return be32(p.data() + 16);
}

// A tag's bytes, empty when the profile has none or it lies outside the profile.
std::span<const std::uint8_t> tagOf(std::span<const std::uint8_t> p, std::uint32_t tag) {
  const std::size_t size = be32(p.data());
  const std::uint64_t count = be32(p.data() + kHeaderBytes);
  if (count > (size - kHeaderBytes - 4) / 12) return {};
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = p.data() + kHeaderBytes + 4 + 12 * i;
    if (be32(entry) != tag) continue;
    const std::uint64_t offset = be32(entry + 4), bytes = be32(entry + 8);
    if (offset + bytes > size || bytes < 8) return {};
    return p.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(bytes));
  }
  return {};
}

std::optional<std::array<double, 3>> xyzOf(std::span<const std::uint8_t> tag) {
  if (tag.size() < 20 || be32(tag.data()) != signature("XYZ ")) return std::nullopt;
  return std::array<double, 3>{s15Fixed16(tag.data() + 8), s15Fixed16(tag.data() + 12), s15Fixed16(tag.data() + 16)};
}

// A curv or para tone curve at x in [0, 1]; nullopt for another type or a
// damaged one.
std::optional<double> curveAt(std::span<const std::uint8_t> tag, double x) {
  if (tag.size() < 12) return std::nullopt;
  if (be32(tag.data()) == signature("curv")) {
    const std::uint64_t n = be32(tag.data() + 8);
    if (tag.size() < 12 + 2 * n) return std::nullopt;
    if (n == 0) return x;
    if (n == 1) return std::pow(x, be16(tag.data() + 12) / 256.0);
    const double at = x * static_cast<double>(n - 1);
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(at), static_cast<std::size_t>(n - 2));
    const double a = be16(tag.data() + 12 + 2 * i) / 65535.0, b = be16(tag.data() + 14 + 2 * i) / 65535.0;
    return a + (b - a) * (at - static_cast<double>(i));
  }
  if (be32(tag.data()) != signature("para")) return std::nullopt;
  static constexpr std::size_t kParameters[] = {1, 3, 4, 5, 7};
  const unsigned type = be16(tag.data() + 8);
  if (type > 4 || tag.size() < 12 + 4 * kParameters[type]) return std::nullopt;
  double q[7] = {0, 1, 0, 0, 0, 0, 0};  // g, a, b, c, d, e, f
  for (std::size_t i = 0; i < kParameters[type]; ++i) q[i] = s15Fixed16(tag.data() + 12 + 4 * i);
  const auto power = [&](double v) { return v > 0 ? std::pow(v, q[0]) : 0.0; };
  switch (type) {
    case 0:
      return power(x);
    case 1:
      return x >= -q[2] / q[1] ? power(q[1] * x + q[2]) : 0.0;
    case 2:
      return x >= -q[2] / q[1] ? power(q[1] * x + q[2]) + q[3] : q[3];
    case 3:
      return x >= q[4] ? power(q[1] * x + q[2]) : q[3] * x;
    default:
      return x >= q[4] ? power(q[1] * x + q[2]) + q[5] : q[3] * x + q[6];
  }
}

double srgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Within 1/400 of sRGB's curve everywhere: a curve of 2.2 is not sRGB's
// (it is 1/250 darker in the shadows), a table of sRGB's own is.
bool isSrgbCurve(std::span<const std::uint8_t> tag) {
  for (int i = 0; i <= 32; ++i) {
    const double x = i / 32.0;
    const std::optional<double> y = curveAt(tag, x);
    if (!y || std::abs(*y - srgbToLinear(x)) > 0.0025) return false;
  }
  return true;
}

// sRGB's colorants adapted to D50, as every sRGB profile states them to
// four places.
constexpr double kSrgbColorants[3][3] = {
    {0.4360747, 0.2225045, 0.0139322}, {0.3850649, 0.7168786, 0.0971045}, {0.1430804, 0.0606169, 0.7141733}};

// ---- PNG's colour chunks ----

// gAMA within 1 % of 1/2.2 and cHRM within 0.01 of sRGB's coordinates count
// as sRGB, as libpng counts them: writers store those for sRGB pictures.
bool pngChunksAreSrgb(const PngColourChunks& png) {
  if (png.gamma && (*png.gamma < 45000 || *png.gamma > 45910)) return false;
  if (png.chromaticities) {
    static constexpr std::uint32_t kSrgb[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    for (int i = 0; i < 8; ++i) {
      const std::int64_t d = std::int64_t{(*png.chromaticities)[static_cast<std::size_t>(i)]} - kSrgb[i];
      if (d > 1000 || d < -1000) return false;
    }
  }
  return true;
}

// Whether the file's profile fits its stored colours (a grey profile on grey
// pixels, an RGB one on RGB or grey ones, CMYK on CMYK); 0 when it has none
// that fits.
std::uint32_t fittingSpace(const FileFacts& facts) {
  const std::uint32_t space = colourSpaceOf(facts.iccProfile);
  const bool fits =
      (space == signature("RGB ") && (facts.colours == StoredColours::kRgb || facts.colours == StoredColours::kGrey)) ||
      (space == signature("GRAY") && facts.colours == StoredColours::kGrey) ||
      (space == signature("CMYK") && facts.colours == StoredColours::kCmyk);
  return fits ? space : 0;
}

// What the file's facts describe, in the order PNG ranks its chunks (a
// profile before sRGB, sRGB before gAMA and cHRM).
enum class Described { kSrgb, kProfile, kPngChunks };

Described describedBy(const FileFacts& facts) {
  if (const std::uint32_t space = fittingSpace(facts); space != 0) {
    return space != signature("CMYK") && isSrgbProfile(facts.iccProfile) ? Described::kSrgb : Described::kProfile;
  }
  if (!facts.iccProfile.empty() || facts.png.srgbIntent) return Described::kSrgb;
  if (!facts.png.gamma && !facts.png.chromaticities) return Described::kSrgb;
  return pngChunksAreSrgb(facts.png) ? Described::kSrgb : Described::kPngChunks;
}

// ---- lcms2, opened when a conversion needs it ----

struct Lcms {
  cmsHPROFILE (*openProfileFromMem)(const void*, cmsUInt32Number) = nullptr;
  cmsBool (*closeProfile)(cmsHPROFILE) = nullptr;
  cmsHPROFILE (*createSrgbProfile)() = nullptr;
  cmsHPROFILE (*createRgbProfile)(const cmsCIExyY*, const cmsCIExyYTRIPLE*, cmsToneCurve* const[3]) = nullptr;
  cmsToneCurve* (*buildGamma)(cmsContext, cmsFloat64Number) = nullptr;
  cmsToneCurve* (*buildParametricToneCurve)(cmsContext, cmsInt32Number, const cmsFloat64Number[]) = nullptr;
  void (*freeToneCurve)(cmsToneCurve*) = nullptr;
  cmsHTRANSFORM (*createTransform)(cmsHPROFILE, cmsUInt32Number, cmsHPROFILE, cmsUInt32Number, cmsUInt32Number,
                                   cmsUInt32Number) = nullptr;
  void (*doTransform)(cmsHTRANSFORM, const void*, void*, cmsUInt32Number) = nullptr;
  void (*deleteTransform)(cmsHTRANSFORM) = nullptr;
  cmsColorSpaceSignature (*getColorSpace)(cmsHPROFILE) = nullptr;
  cmsProfileClassSignature (*getDeviceClass)(cmsHPROFILE) = nullptr;

  bool loaded() const { return deleteTransform != nullptr; }
};

// Opened once, the first time a conversion is prepared, and kept open for
// the rest of the run.
const Lcms& lcms() {
  static const Lcms library = [] {
    Lcms l;
    void* handle = openLibrary("liblcms2.so.2");
    if (handle == nullptr) return l;
    Lcms bound;
    const bool all = bind(handle, bound.openProfileFromMem, "cmsOpenProfileFromMem") &&
                     bind(handle, bound.closeProfile, "cmsCloseProfile") &&
                     bind(handle, bound.createSrgbProfile, "cmsCreate_sRGBProfile") &&
                     bind(handle, bound.createRgbProfile, "cmsCreateRGBProfile") &&
                     bind(handle, bound.buildGamma, "cmsBuildGamma") &&
                     bind(handle, bound.buildParametricToneCurve, "cmsBuildParametricToneCurve") &&
                     bind(handle, bound.freeToneCurve, "cmsFreeToneCurve") &&
                     bind(handle, bound.createTransform, "cmsCreateTransform") &&
                     bind(handle, bound.doTransform, "cmsDoTransform") &&
                     bind(handle, bound.getColorSpace, "cmsGetColorSpace") &&
                     bind(handle, bound.getDeviceClass, "cmsGetDeviceClass") &&
                     bind(handle, bound.deleteTransform, "cmsDeleteTransform");
    return all ? bound : l;
  }();
  return library;
}

const Lcms* openLcms() {
  const Lcms& l = lcms();
  if (l.loaded()) return &l;
  setFailureCause("colour conversion needs liblcms2.so.2 (Debian's package liblcms2-2), which cannot be opened");
  return nullptr;
}

// A profile handle closed on every path.
class Profile {
 public:
  Profile(const Lcms& l, cmsHPROFILE handle) : lcms_(l), handle_(handle) {}
  ~Profile() {
    if (handle_ != nullptr) lcms_.closeProfile(handle_);
  }
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
  cmsHPROFILE get() const { return handle_; }

 private:
  const Lcms& lcms_;
  cmsHPROFILE handle_;
};

cmsHPROFILE openBytes(const Lcms& l, std::span<const std::uint8_t> bytes) {
  return l.openProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
}

// The profile PNG's gAMA and cHRM describe: their primaries and white
// (sRGB's when there is no cHRM) and a pure power curve (sRGB's when there
// is no gAMA).
cmsHPROFILE pngChunkProfile(const Lcms& l, const PngColourChunks& png) {
  std::array<std::uint32_t, 8> c = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
  if (png.chromaticities) c = *png.chromaticities;
  const auto xy = [&](std::size_t i) { return cmsCIExyY{c[i] / 100000.0, c[i + 1] / 100000.0, 1.0}; };
  const cmsCIExyY white = xy(0);
  const cmsCIExyYTRIPLE primaries = {xy(2), xy(4), xy(6)};
  static constexpr cmsFloat64Number kSrgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = png.gamma && *png.gamma != 0 ? l.buildGamma(nullptr, 100000.0 / *png.gamma)
                                                     : l.buildParametricToneCurve(nullptr, 4, kSrgbCurve);
  if (curve == nullptr) return nullptr;
  cmsToneCurve* const curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = l.createRgbProfile(&white, &primaries, curves);
  l.freeToneCurve(curve);
  return profile;
}

// The intent the source profile's header names, but absolute colorimetric,
// which would tint the picture with the source's paper white on a display
// that has its own white, is taken as relative colorimetric. Black-point
// compensation is asked for with every intent.
cmsUInt32Number intentOf(std::span<const std::uint8_t> profile) {
  if (profile.size() < kHeaderBytes) return INTENT_RELATIVE_COLORIMETRIC;
  const std::uint32_t intent = be32(profile.data() + 64);
  return intent == INTENT_PERCEPTUAL || intent == INTENT_SATURATION ? intent : INTENT_RELATIVE_COLORIMETRIC;
}

constexpr cmsUInt32Number kGreyInBgr = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);
constexpr cmsUInt32Number kGreyInBgra = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);

// The source's profile and the conversion's formats, then the transform.
// inks: the CMYK form of the rows (TYPE_CMYK_8 or its inverted form), or 0.
CodecStatus prepare(const ColourTarget& target, const FileFacts& facts, Layout layout, cmsUInt32Number inks,
                    void*& transform) {
  transform = nullptr;
  const Described described = inks != 0 ? Described::kProfile : describedBy(facts);
  if (described == Described::kSrgb && target.profile.empty()) return CodecStatus::kOk;
  const Lcms* l = openLcms();
  if (l == nullptr) return CodecStatus::kUnsupported;

  const bool embedded = described == Described::kProfile;
  Profile source(*l, embedded                             ? openBytes(*l, facts.iccProfile)
                     : described == Described::kPngChunks ? pngChunkProfile(*l, facts.png)
                                                          : l->createSrgbProfile());
  // A profile lcms2 cannot read, or whose space is not what its header said,
  // is no profile: the colours are taken as sRGB's.
  const cmsColorSpaceSignature expected = inks != 0 ? cmsSigCmykData
                                          : colourSpaceOf(facts.iccProfile) == signature("GRAY") && embedded
                                              ? cmsSigGrayData
                                              : cmsSigRgbData;
  if (source.get() == nullptr || l->getColorSpace(source.get()) != expected) {
    if (inks != 0 || !embedded) return CodecStatus::kOk;
    FileFacts plain = facts;
    plain.iccProfile.clear();
    return prepare(target, plain, layout, 0, transform);
  }
  Profile output(*l, target.profile.empty() ? l->createSrgbProfile() : openBytes(*l, target.profile));
  if (output.get() == nullptr) return CodecStatus::kOutOfMemory;

  const bool alpha = layout == Layout::kBgra32;
  const cmsUInt32Number out = alpha ? TYPE_BGRA_8 : TYPE_BGR_8;
  const cmsUInt32Number in = inks != 0 ? inks : expected == cmsSigGrayData ? (alpha ? kGreyInBgra : kGreyInBgr) : out;
  const cmsUInt32Number intent = embedded ? intentOf(facts.iccProfile) : INTENT_RELATIVE_COLORIMETRIC;
  transform = l->createTransform(source.get(), in, output.get(), out, intent, cmsFLAGS_BLACKPOINTCOMPENSATION);
  if (transform == nullptr) {
    // The profiles hold no way between them: the colours stay as stored.
    return CodecStatus::kOk;
  }
  return CodecStatus::kOk;
}

}  // namespace

// The conversion lcms2 makes of a matrix-and-curves RGB profile to sRGB,
// done in one pass of integer arithmetic: each 8-bit value to linear light
// by the profile's curve, times the column of the matrix (the source's
// colorants, then sRGB's inverse) it meets, looked up whole (14 fractional
// bits), summed for each output channel, and back to 8 bits by sRGB's curve
// from a table of 2^14 steps (a fifth of a code value in the deepest
// shadows). Both profiles' colorants are adapted to D50, so this is
// relative colorimetric; with black at zero in both, black-point
// compensation changes nothing, and such a profile has no other intent.
// lcms2's own 8-bit path for these profiles does the same in fixed point,
// pixel by pixel through its generic formatters, at a third of the speed.
struct ColourConversion::MatrixShaper {
  static constexpr int kBits = 14;
  static constexpr std::int32_t kOne = 1 << kBits;
  // term[out][in][value]: output channel (R, G, B) by input channel, with
  // the rounding of the sum in the red input's terms.
  std::int32_t term[3][3][256];
  std::uint8_t encode[kOne + 1];

  void convert(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, unsigned step) const {
    // Local pointers: every byte stored could alias the tables' members,
    // which the compiler would otherwise read again for each pixel.
    const std::int32_t(*const t)[3][256] = term;
    const std::uint8_t* const back = encode;
    const auto encoded = [back](std::int32_t v) {
      v >>= kBits;
      v = v < 0 ? 0 : v;
      return back[v > kOne ? kOne : v];
    };
    for (std::uint32_t x = 0; x < width; ++x, in += step, out += step) {
      // B, G, R in memory.
      const unsigned b = in[0], g = in[1], r = in[2];
      const std::uint8_t red = encoded(t[0][0][r] + t[0][1][g] + t[0][2][b]);
      const std::uint8_t green = encoded(t[1][0][r] + t[1][1][g] + t[1][2][b]);
      const std::uint8_t blue = encoded(t[2][0][r] + t[2][1][g] + t[2][2][b]);
      out[0] = blue;
      out[1] = green;
      out[2] = red;
    }
  }
};

namespace {

double srgbFromLinear(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

// Only for a profile lcms2 would take as matrix and curves: any table
// (A2B0, A2B1, A2B2) would be used before them.
std::unique_ptr<const ColourConversion::MatrixShaper> matrixShaperOf(std::span<const std::uint8_t> profile) {
  for (const char* table : {"A2B0", "A2B1", "A2B2", "D2B0", "D2B1", "D2B2"}) {
    const char name[5] = {table[0], table[1], table[2], table[3], 0};
    if (!tagOf(profile, signature(name)).empty()) return nullptr;
  }
  static constexpr std::uint32_t kColorants[3] = {signature("rXYZ"), signature("gXYZ"), signature("bXYZ")};
  static constexpr std::uint32_t kCurves[3] = {signature("rTRC"), signature("gTRC"), signature("bTRC")};
  constexpr std::int32_t kOne = ColourConversion::MatrixShaper::kOne;
  auto m = std::make_unique<ColourConversion::MatrixShaper>();
  double source[3][3];  // XYZ row by channel column
  std::int32_t linear[3][256];
  for (int c = 0; c < 3; ++c) {
    const std::optional<std::array<double, 3>> xyz = xyzOf(tagOf(profile, kColorants[c]));
    if (!xyz) return nullptr;
    for (int j = 0; j < 3; ++j) source[j][c] = (*xyz)[static_cast<std::size_t>(j)];
    const std::span<const std::uint8_t> curve = tagOf(profile, kCurves[c]);
    for (int i = 0; i < 256; ++i) {
      const std::optional<double> y = curveAt(curve, i / 255.0);
      if (!y || !std::isfinite(*y)) return nullptr;
      linear[c][i] = static_cast<std::int32_t>(std::lround(std::clamp(*y, 0.0, 1.0) * kOne));
    }
  }
  // sRGB's XYZ-to-RGB: the inverse of its colorants' matrix.
  double s[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) s[i][j] = kSrgbColorants[j][i];
  }
  const double det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                     s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                     s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
  double inverse[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
      inverse[i][j] = (s[a][c] * s[b][d] - s[a][d] * s[b][c]) / det;
    }
  }
  for (int i = 0; i < 3; ++i) {
    double row[3], magnitude = 0, sum = 0;
    std::int32_t coefficients[3], rounded = 0;
    for (int j = 0; j < 3; ++j) {
      row[j] = 0;
      for (int k = 0; k < 3; ++k) row[j] += inverse[i][k] * source[k][j];
      if (!std::isfinite(row[j])) return nullptr;
      magnitude += std::abs(row[j]);
      sum += row[j];
      coefficients[j] = static_cast<std::int32_t>(std::lround(row[j] * kOne));
      rounded += coefficients[j];
    }
    // A row's sum stays within 32 bits (2^28 for each unit); real spaces
    // need less than 3. Any other is lcms2's to convert.
    if (magnitude > 7.5) return nullptr;
    // A profile whose white is sRGB's (every row sums to 1) keeps greys grey
    // to the last bit: what rounding took from the row goes to its diagonal.
    if (std::abs(sum - 1) < 1e-3) coefficients[i] += kOne - rounded;
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 256; ++k) m->term[i][j][k] = coefficients[j] * linear[j][k] + (j == 0 ? kOne >> 1 : 0);
    }
  }
  for (int i = 0; i <= kOne; ++i) {
    m->encode[i] = static_cast<std::uint8_t>(std::lround(255 * srgbFromLinear(static_cast<double>(i) / kOne)));
  }
  return m;
}

}  // namespace

bool isSrgbProfile(std::span<const std::uint8_t> profile) {
  const std::uint32_t space = colourSpaceOf(profile);
  if (space == signature("GRAY")) return isSrgbCurve(tagOf(profile, signature("kTRC")));
  if (space != signature("RGB ")) return false;
  static constexpr std::uint32_t kColorants[3] = {signature("rXYZ"), signature("gXYZ"), signature("bXYZ")};
  static constexpr std::uint32_t kCurves[3] = {signature("rTRC"), signature("gTRC"), signature("bTRC")};
  for (int i = 0; i < 3; ++i) {
    const std::optional<std::array<double, 3>> xyz = xyzOf(tagOf(profile, kColorants[i]));
    if (!xyz) return false;
    for (int j = 0; j < 3; ++j) {
      if (std::abs((*xyz)[static_cast<std::size_t>(j)] - kSrgbColorants[i][j]) > 0.0025) return false;
    }
    if (!isSrgbCurve(tagOf(profile, kCurves[i]))) return false;
  }
  return true;
}

bool describesOtherColours(const FileFacts& facts) { return describedBy(facts) != Described::kSrgb; }

ColourConversion::ColourConversion() = default;

ColourConversion::~ColourConversion() {
  if (transform_ != nullptr) lcms().deleteTransform(transform_);
}

ColourConversion::ColourConversion(ColourConversion&& other) noexcept
    : transform_(other.transform_), matrix_(std::move(other.matrix_)), pixelBytes_(other.pixelBytes_) {
  other.transform_ = nullptr;
}

ColourConversion& ColourConversion::operator=(ColourConversion&& other) noexcept {
  if (this != &other) {
    if (transform_ != nullptr) lcms().deleteTransform(transform_);
    transform_ = other.transform_;
    other.transform_ = nullptr;
    matrix_ = std::move(other.matrix_);
    pixelBytes_ = other.pixelBytes_;
  }
  return *this;
}

CodecStatus ColourConversion::forRows(const ColourTarget& target, const FileFacts& facts, Layout layout,
                                      ColourConversion& out) {
  out = ColourConversion();
  if (layout != Layout::kBgr24 && layout != Layout::kBgra32) return CodecStatus::kOk;
  // A CMYK file's rows are the decoder's to convert (forInks).
  if (facts.colours == StoredColours::kCmyk && fittingSpace(facts) != 0) return CodecStatus::kOk;
  out.pixelBytes_ = bytesPerPixel(layout);
  if (target.profile.empty() && describedBy(facts) == Described::kProfile &&
      colourSpaceOf(facts.iccProfile) == signature("RGB ")) {
    out.matrix_ = matrixShaperOf(facts.iccProfile);
    if (out.matrix_ != nullptr) return CodecStatus::kOk;
  }
  return prepare(target, facts, layout, 0, out.transform_);
}

CodecStatus ColourConversion::forInks(const ColourTarget& target, const FileFacts& facts, bool inverted,
                                      ColourConversion& out) {
  out = ColourConversion();
  if (facts.colours != StoredColours::kCmyk || fittingSpace(facts) == 0) return CodecStatus::kOk;
  return prepare(target, facts, Layout::kBgr24, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, out.transform_);
}

void ColourConversion::convert(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) const {
  if (matrix_ != nullptr) {
    matrix_->convert(in, out, width, pixelBytes_);
  } else if (transform_ != nullptr) {
    lcms().doTransform(transform_, in, out, width);
  }
}

namespace {

constexpr unsigned kMaxColourThreads = 4;
// Below this many pixels a picture is converted on the calling thread.
constexpr std::uint64_t kPixelsPerThread = std::uint64_t{1} << 20;

}  // namespace

CodecStatus convertColours(const ColourTarget& target, DecodedImage& image) {
  ColourConversion conversion;
  if (const CodecStatus s = ColourConversion::forRows(target, image.facts, image.layout, conversion);
      s != CodecStatus::kOk || !conversion.active()) {
    return s;
  }
  const auto convertBand = [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) conversion.convert(image.row(y), image.row(y), image.width);
  };
  // lcms2's transforms may be used by several threads at once; so may ours.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  const unsigned limit = target.threads != nullptr ? target.threads->perConversion() : 0;
  unsigned threads = 1;
  if (pixels >= 2 * kPixelsPerThread) {
    threads = std::clamp(machineProcessors(), 1u, kMaxColourThreads);
    if (limit != 0) threads = std::min(threads, limit);
    threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, pixels / kPixelsPerThread));
  }
  std::vector<std::thread> helpers;
  const auto bandStart = [&](unsigned i) {
    return static_cast<std::uint32_t>(std::uint64_t{image.height} * i / threads);
  };
  unsigned started = 1;
  try {
    for (; started < threads; ++started) helpers.emplace_back(convertBand, bandStart(started), bandStart(started + 1));
  } catch (...) {
    // No more threads to be had: the rest is converted here.
  }
  convertBand(bandStart(0), bandStart(1));
  for (std::thread& t : helpers) t.join();
  if (started < threads) convertBand(bandStart(started), image.height);
  return CodecStatus::kOk;
}

CodecStatus checkProfileAsOutput(std::span<const std::uint8_t> profile) {
  const std::uint32_t space = colourSpaceOf(profile);
  if (space == 0) {
    setFailureCause("not an ICC profile");
    return CodecStatus::kCorrupt;
  }
  if (space != signature("RGB ")) {
    setFailureCause("not an RGB profile: a panel takes red, green and blue");
    return CodecStatus::kUnsupported;
  }
  const std::uint32_t deviceClass = be32(profile.data() + 12);
  if (deviceClass != signature("mntr") && deviceClass != signature("prtr") && deviceClass != signature("spac")) {
    setFailureCause("not a profile of a display, an output device or a colour space");
    return CodecStatus::kUnsupported;
  }
  const Lcms& l = lcms();
  if (!l.loaded()) return CodecStatus::kNotThisFormat;
  Profile output(l, openBytes(l, profile));
  if (output.get() == nullptr) {
    setFailureCause("an ICC profile that lcms2 cannot read");
    return CodecStatus::kCorrupt;
  }
  Profile srgb(l, l.createSrgbProfile());
  cmsHTRANSFORM transform = l.createTransform(srgb.get(), TYPE_BGR_8, output.get(), TYPE_BGR_8,
                                              INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
  if (transform == nullptr) {
    setFailureCause("a profile that colours cannot be converted to");
    return CodecStatus::kUnsupported;
  }
  l.deleteTransform(transform);
  return CodecStatus::kOk;
}

}  // namespace korvanel::platform
