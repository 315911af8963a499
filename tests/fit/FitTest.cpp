#include "fit/Fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvanel::fit {
namespace {

// ---- Geometry -------------------------------------------------------------

struct GeometryCase {
  const char* name;
  FitRequest request;
  unsigned sourceWidth, sourceHeight;
  Placement expected;
};

void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

FitRequest sized(unsigned width, unsigned height, FitMode mode = FitMode::Contain) {
  FitRequest r;
  r.width = width;
  r.height = height;
  r.mode = mode;
  return r;
}

// canvas w, h; picture left, top, w, h; crop left, top, w, h (source pixels).
const GeometryCase kGeometry[] = {
    {"ContainWidePadsTopAndBottom", sized(320, 240), 400, 100, {320, 240, 0, 80, 320, 80, 0, 0, 400, 100}},
    {"ContainTallPadsLeftAndRight", sized(320, 240), 100, 400, {320, 240, 130, 0, 60, 240, 0, 0, 100, 400}},
    {"ContainSameAspectFillsAll", sized(320, 240), 640, 480, {320, 240, 0, 0, 320, 240, 0, 0, 640, 480}},
    {"CoverWideCropsTheSidesEvenly", sized(320, 240, FitMode::Cover), 400, 100,
     {320, 240, 0, 0, 320, 240, 400.0 / 3, 0, 400.0 / 3, 100}},
    {"CoverTallCropsTopAndBottomEvenly", sized(320, 240, FitMode::Cover), 300, 400,
     {320, 240, 0, 0, 320, 240, 0, 87.5, 300, 225}},
    {"FillStretches", sized(320, 240, FitMode::Fill), 400, 100, {320, 240, 0, 0, 320, 240, 0, 0, 400, 100}},
    {"InsideHasNoPad", sized(320, 240, FitMode::Inside), 400, 100, {320, 80, 0, 0, 320, 80, 0, 0, 400, 100}},
    {"WidthOnlyKeepsAspect", sized(320, 0, FitMode::Cover), 400, 100, {320, 80, 0, 0, 320, 80, 0, 0, 400, 100}},
    {"HeightOnlyKeepsAspect", sized(0, 240), 400, 100, {960, 240, 0, 0, 960, 240, 0, 0, 400, 100}},
    // 7 * 3 / 5 = 4.2 rounds to 4; the odd pad splits 1 above, 2 below.
    {"OddSizes", sized(7, 7), 5, 3, {7, 7, 0, 1, 7, 4, 0, 0, 5, 3}},
    {"OneByOneTarget", sized(1, 1), 1000, 10, {1, 1, 0, 0, 1, 1, 0, 0, 1000, 10}},
    {"OneByOneCover", sized(1, 1, FitMode::Cover), 30, 10, {1, 1, 0, 0, 1, 1, 10, 0, 10, 10}},
    {"ThinSideNeverZero", sized(100, 0), 100000, 10, {100, 1, 0, 0, 100, 1, 0, 0, 100000, 10}},
    {"EnlargesSmallPicture", sized(320, 240), 4, 3, {320, 240, 0, 0, 320, 240, 0, 0, 4, 3}},
    // None: whole pixels at their own size; an odd pad or crop leaves its
    // odd pixel on the right or at the bottom.
    {"NoneSmallerIsPaddedAround", sized(7, 5, FitMode::None), 4, 2, {7, 5, 1, 1, 4, 2, 0, 0, 4, 2}},
    {"NoneLargerShowsTheCentre", sized(4, 3, FitMode::None), 9, 8, {4, 3, 0, 0, 4, 3, 2, 2, 4, 3}},
    {"NoneOddCropOfOnePixel", sized(4, 4, FitMode::None), 5, 4, {4, 4, 0, 0, 4, 4, 0, 0, 4, 4}},
    {"NoneNarrowerButTaller", sized(10, 4, FitMode::None), 5, 9, {10, 4, 2, 0, 5, 4, 0, 2, 5, 4}},
    {"NoneSameSize", sized(6, 6, FitMode::None), 6, 6, {6, 6, 0, 0, 6, 6, 0, 0, 6, 6}},
    {"NoneLargeOnOneByOne", sized(1, 1, FitMode::None), 1000, 11, {1, 1, 0, 0, 1, 1, 499, 5, 1, 1}},
    // Scale-down: a picture within the size is not enlarged; a larger one is
    // contained.
    {"ScaleDownSmallerKeepsItsSize", sized(320, 240, FitMode::ScaleDown), 4, 3, {320, 240, 158, 118, 4, 3, 0, 0, 4, 3}},
    {"ScaleDownExactlyTheSize", sized(5, 3, FitMode::ScaleDown), 5, 3, {5, 3, 0, 0, 5, 3, 0, 0, 5, 3}},
    {"ScaleDownLargerIsContained", sized(320, 240, FitMode::ScaleDown), 400, 100,
     {320, 240, 0, 80, 320, 80, 0, 0, 400, 100}},
    // Taller only: 5x9 into 7x7 is 3.89 rounded to 4 wide.
    {"ScaleDownOneSideLarger", sized(7, 7, FitMode::ScaleDown), 5, 9, {7, 7, 1, 0, 4, 7, 0, 0, 5, 9}},
};

class GeometryTest : public testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTest, PlacesThePicture) {
  const GeometryCase& c = GetParam();
  const Placement p = placePicture(c.request, c.sourceWidth, c.sourceHeight);
  const Placement& e = c.expected;
  EXPECT_EQ(p.canvasWidth, e.canvasWidth);
  EXPECT_EQ(p.canvasHeight, e.canvasHeight);
  EXPECT_EQ(p.left, e.left);
  EXPECT_EQ(p.top, e.top);
  EXPECT_EQ(p.width, e.width);
  EXPECT_EQ(p.height, e.height);
  EXPECT_NEAR(p.cropLeft, e.cropLeft, 1e-9);
  EXPECT_NEAR(p.cropTop, e.cropTop, 1e-9);
  EXPECT_NEAR(p.cropWidth, e.cropWidth, 1e-9);
  EXPECT_NEAR(p.cropHeight, e.cropHeight, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Modes, GeometryTest, testing::ValuesIn(kGeometry),
                         [](const testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

// A side that follows the aspect is held to the largest side in the
// placement, and told as it would be, so that a run can refuse it.
TEST(Geometry, AFollowingSideIsToldBeforeItIsHeldToTheLargestSide) {
  EXPECT_EQ(followingSide(sized(100, 0), 2, 3000), 150000u);
  EXPECT_EQ(placePicture(sized(100, 0), 2, 3000).height, kMaxSide);
  EXPECT_EQ(followingSide(sized(0, 44), 3000, 2), 66000u);
  EXPECT_EQ(placePicture(sized(0, 44), 3000, 2).width, kMaxSide);
  EXPECT_EQ(followingSide(sized(100, 0), 100000, 10), 1u) << "never below one pixel";
  EXPECT_EQ(followingSide(sized(100, 0), 2, 3), placePicture(sized(100, 0), 2, 3).height);
  EXPECT_EQ(followingSide(sized(320, 240, FitMode::Inside), 2, 3000), 0u) << "both sides given";
}

// A picture drawn as drawingFor says is placed as it is: over many sizes and
// every mode that scales, placing the drawn size gives the same canvas and
// rectangle with nothing cropped, so the fitter only copies it.
TEST(Geometry, ADrawnPictureIsAlreadyPlaced) {
  const unsigned sizes[] = {1, 2, 3, 7, 48, 99, 240, 320, 333, 1023, 6000};
  for (const FitMode mode : {FitMode::Contain, FitMode::Cover, FitMode::Fill, FitMode::Inside, FitMode::ScaleDown}) {
    for (const unsigned w : sizes) {
      for (const unsigned h : sizes) {
        for (const auto& [W, H] : {std::pair{320u, 240u}, std::pair{48u, 0u}, std::pair{0u, 7u}, std::pair{7u, 3u}}) {
          SCOPED_TRACE(testing::Message() << int(mode) << " " << w << "x" << h << " to " << W << "x" << H);
          const FitRequest request = sized(W, H, mode);
          DrawnPlacement d;
          if (!drawingFor(request, w, h, d)) {
            EXPECT_TRUE((mode == FitMode::ScaleDown && w <= W && h <= H) || followingSide(request, w, h) > kMaxSide)
                << "only a picture placed at its own size, or one that a run refuses";
            continue;
          }
          const Placement asked = placePicture(request, w, h);
          const Placement drawn = placePicture(request, d.width, d.height);
          EXPECT_EQ(d.width, asked.width);
          EXPECT_EQ(d.height, asked.height);
          EXPECT_EQ(drawn.canvasWidth, asked.canvasWidth);
          EXPECT_EQ(drawn.canvasHeight, asked.canvasHeight);
          EXPECT_EQ(drawn.left, asked.left);
          EXPECT_EQ(drawn.top, asked.top);
          EXPECT_EQ(drawn.width, d.width);
          EXPECT_EQ(drawn.height, d.height);
          EXPECT_EQ(drawn.cropWidth, d.width);
          EXPECT_EQ(drawn.cropHeight, d.height);
          // The source's own raster covers the drawing, centred where cropped.
          EXPECT_LE(d.left, 0);
          EXPECT_NEAR(d.left * 2 + w * d.scaleX, d.width, 1e-6);
          EXPECT_NEAR(d.top * 2 + h * d.scaleY, d.height, 1e-6);
        }
      }
    }
  }
  DrawnPlacement d;
  EXPECT_FALSE(drawingFor(sized(20, 20, FitMode::None), 40, 30, d)) << "none never scales";
  EXPECT_FALSE(drawingFor(sized(100, 0), 2, 3000, d)) << "a following side beyond the largest";
}

// Over many sizes: the canvas is what was asked for (inside: at most that),
// the picture lies within it, and where the aspect is kept it is kept to
// within one pixel of the rounding.
TEST(Geometry, SizesExactAndAspectWithinOnePixel) {
  const unsigned sizes[] = {1, 2, 3, 7, 48, 99, 240, 320, 333, 480, 800, 1023, 4000, 6000};
  for (const FitMode mode :
       {FitMode::Contain, FitMode::Cover, FitMode::Fill, FitMode::Inside, FitMode::None, FitMode::ScaleDown}) {
    for (const unsigned w : sizes) {
      for (const unsigned h : sizes) {
        for (const auto& [W, H] : {std::pair{320u, 240u}, std::pair{48u, 48u}, std::pair{1u, 1u}, std::pair{7u, 3u}}) {
          const Placement p = placePicture(sized(W, H, mode), w, h);
          SCOPED_TRACE(testing::Message() << int(mode) << " " << w << "x" << h << " to " << W << "x" << H);
          if (mode == FitMode::Inside) {
            EXPECT_LE(p.canvasWidth, W);
            EXPECT_LE(p.canvasHeight, H);
            EXPECT_TRUE(p.canvasWidth == W || p.canvasHeight == H);
          } else {
            EXPECT_EQ(p.canvasWidth, W);
            EXPECT_EQ(p.canvasHeight, H);
          }
          EXPECT_LE(p.left + p.width, p.canvasWidth);
          EXPECT_LE(p.top + p.height, p.canvasHeight);
          EXPECT_GE(p.width, 1u);
          EXPECT_GE(p.height, 1u);
          if (mode == FitMode::None || (mode == FitMode::ScaleDown && w <= W && h <= H)) {
            // Whole pixels, unscaled: as much of the picture as the size shows.
            EXPECT_EQ(p.width, std::min(w, W));
            EXPECT_EQ(p.height, std::min(h, H));
            EXPECT_EQ(p.cropWidth, p.width);
            EXPECT_EQ(p.cropHeight, p.height);
            EXPECT_EQ(p.left * 2 + p.width + (W - p.width) % 2, W);
            EXPECT_EQ(p.cropLeft * 2 + p.cropWidth + (w - p.width) % 2, w);
          } else if (mode == FitMode::ScaleDown) {
            // Shrunk as contain shrinks it.
            const Placement contained = placePicture(sized(W, H, FitMode::Contain), w, h);
            EXPECT_EQ(p.width, contained.width);
            EXPECT_EQ(p.height, contained.height);
            EXPECT_EQ(p.left, contained.left);
            EXPECT_EQ(p.top, contained.top);
          }
          if (mode == FitMode::Contain || mode == FitMode::Inside) {
            // The exact height for the picture's width is within one pixel
            // (or the side was clamped to one pixel).
            const double exactHeight = static_cast<double>(p.width) * h / w;
            const double exactWidth = static_cast<double>(p.height) * w / h;
            EXPECT_TRUE(std::abs(exactHeight - p.height) <= 1 || std::abs(exactWidth - p.width) <= 1 ||
                        p.height == 1 || p.width == 1);
          }
          if (mode == FitMode::Cover) {
            // The shown part has the canvas's aspect and is centred.
            EXPECT_NEAR(p.cropWidth * H, p.cropHeight * W, 1e-6 * w * h);
            EXPECT_NEAR(p.cropLeft * 2 + p.cropWidth, w, 1e-9 * w);
            EXPECT_NEAR(p.cropTop * 2 + p.cropHeight, h, 1e-9 * h);
          }
        }
      }
    }
  }
}

// ---- Transparency laid onto a colour ----------------------------------------

TEST(LayOnColour, MixesInCodeValuesRounded) {
  EXPECT_EQ(layOnColour(200, 0, 32), 32) << "transparent: the background";
  EXPECT_EQ(layOnColour(200, 255, 32), 200) << "opaque: the colour";
  // (200 * 128 + 32 * 127) / 255 = 116.83: rounded down; (255 * 64 + 128 * 191) / 255 = 159.88: up.
  EXPECT_EQ(layOnColour(200, 128, 32), 116);
  EXPECT_EQ(layOnColour(255, 64, 128), 160);
  // Half alpha over black is the code value halved (not the light halved, 186).
  EXPECT_EQ(layOnColour(255, 128, 0), 128);
  for (unsigned c = 0; c < 256; c += 15) {
    for (unsigned b = 0; b < 256; b += 17) {
      for (unsigned a = 0; a < 256; ++a) {
        const double exact = (c * a + b * (255.0 - a)) / 255;
        ASSERT_LE(std::abs(layOnColour(c, a, b) - exact), 0.5) << c << " " << a << " " << b;
      }
    }
  }
}

// ---- Resampling -----------------------------------------------------------

// Source rows: blue, green, red (and alpha) per pixel, as decoders give them.
struct Source {
  unsigned width, height, channels;
  std::vector<std::uint8_t> bytes;
  std::uint8_t* at(unsigned x, unsigned y) { return &bytes[(std::size_t{y} * width + x) * channels]; }
};

Source makeSource(unsigned width, unsigned height, unsigned channels,
                  const std::function<void(unsigned x, unsigned y, std::uint8_t* bgra)>& paint) {
  Source s{width, height, channels, std::vector<std::uint8_t>(std::size_t{width} * height * channels)};
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) paint(x, y, s.at(x, y));
  }
  return s;
}

FittedPicture fitSource(const Source& s, const FitRequest& request, bool preShrink = true) {
  PictureFitter fitter(request, s.width, s.height, s.channels == 4, preShrink);
  for (unsigned y = 0; y < s.height; ++y) fitter.addRow(&s.bytes[std::size_t{y} * s.width * s.channels]);
  return fitter.finish();
}

// Red, green, blue of the fitted picture at (x, y).
std::array<int, 3> rgbAt(const FittedPicture& f, int x, int y) {
  int r, g, b;
  f.colour.getPixel(x, y, r, g, b);
  return {r, g, b};
}

TEST(Resampling, FineCheckerboardAtHalfSizeIsMidGreyInLight) {
  const Source board = makeSource(64, 64, 3, [](unsigned x, unsigned y, std::uint8_t* p) {
    std::fill_n(p, 3, (x + y) % 2 ? 255 : 0);
  });
  for (const bool preShrink : {true, false}) {
    const FittedPicture f = fitSource(board, sized(32, 32, FitMode::Fill), preShrink);
    ASSERT_EQ(f.colour.width, 32);
    // The outermost pixels are left out: beyond the edges the edge pixel
    // repeats, which unbalances the pattern there.
    for (int y = 1; y < 31; ++y) {
      for (int x = 1; x < 31; ++x) {
        // Half the light is sRGB 187.5; averaging code values would give 128.
        for (const int v : rgbAt(f, x, y)) ASSERT_NEAR(v, 188, 1) << x << "," << y << (preShrink ? " streamed" : " whole");
      }
    }
  }
}

TEST(Resampling, FlatColourStaysExactWhenReducedOrEnlarged) {
  const Source flat = makeSource(10, 7, 3, [](unsigned, unsigned, std::uint8_t* p) {
    p[0] = 50, p[1] = 100, p[2] = 200;
  });
  for (const auto& [w, h] : {std::pair{33u, 21u}, std::pair{3u, 2u}, std::pair{1u, 1u}, std::pair{10u, 7u}}) {
    const FittedPicture f = fitSource(flat, sized(w, h, FitMode::Fill));
    ASSERT_EQ(f.colour.width, static_cast<int>(w));
    ASSERT_EQ(f.colour.height, static_cast<int>(h));
    EXPECT_TRUE(f.alpha.empty());
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) EXPECT_EQ(rgbAt(f, int(x), int(y)), (std::array<int, 3>{200, 100, 50}));
    }
  }
}

TEST(Resampling, ContainPadsWithTheBackgroundOrTransparency) {
  FitRequest request = sized(16, 16);
  request.background = {10, 20, 30};
  for (const unsigned channels : {3u, 4u}) {
    const Source white = makeSource(40, 10, channels, [](unsigned, unsigned, std::uint8_t* p) {
      std::fill_n(p, 3, 255);
    });
    Source s = white;
    if (channels == 4) {
      for (unsigned i = 0; i < 40 * 10; ++i) s.bytes[i * 4 + 3] = 255;
    }
    const FittedPicture f = fitSource(s, request);
    // 40x10 into 16x16: 16x4 at rows 6 to 9.
    ASSERT_EQ(f.colour.width, 16);
    ASSERT_EQ(f.colour.height, 16);
    for (int y = 0; y < 16; ++y) {
      const bool inside = y >= 6 && y < 10;
      for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(rgbAt(f, x, y), inside ? (std::array<int, 3>{255, 255, 255}) : (std::array<int, 3>{10, 20, 30}))
            << channels << " channels at " << x << "," << y;
        if (channels == 4) {
          EXPECT_EQ(f.alpha[std::size_t(y) * 16 + std::size_t(x)], inside ? 255 : 0);
        }
      }
    }
  }
}

// None copies the shown pixels exactly as stored, straight alpha included
// (resampling in linear light with alpha premultiplied would round them),
// and pads with the background, transparent where there is alpha.
TEST(Resampling, NoneCopiesWholePixelsExactly) {
  for (const unsigned channels : {3u, 4u}) {
    const Source s = makeSource(5, 3, channels, [channels](unsigned x, unsigned y, std::uint8_t* p) {
      p[0] = static_cast<std::uint8_t>(10 * x + 1);
      p[1] = static_cast<std::uint8_t>(50 * y + 3);
      p[2] = static_cast<std::uint8_t>(7 * x + 11 * y);
      if (channels == 4) p[3] = static_cast<std::uint8_t>(17 * (y * 5 + x));
    });
    FitRequest request = sized(7, 2, FitMode::None);
    request.background = {9, 8, 7};
    const FittedPicture f = fitSource(s, request);
    // 5x3 in 7x2: columns 1 to 5 show source columns 0 to 4, rows 0 and 1
    // source rows 0 and 1 (the odd row left out is the bottom one).
    ASSERT_EQ(f.colour.width, 7);
    ASSERT_EQ(f.colour.height, 2);
    ASSERT_EQ(f.alpha.size(), channels == 4 ? 14u : 0u);
    for (unsigned y = 0; y < 2; ++y) {
      for (unsigned x = 0; x < 7; ++x) {
        SCOPED_TRACE(testing::Message() << channels << " channels at " << x << "," << y);
        if (x == 0 || x == 6) {
          EXPECT_EQ(rgbAt(f, int(x), int(y)), (std::array<int, 3>{9, 8, 7}));
          if (channels == 4) {
            EXPECT_EQ(f.alpha[y * 7 + x], 0);
          }
          continue;
        }
        const std::uint8_t* in = &s.bytes[(std::size_t{y} * 5 + x - 1) * channels];
        EXPECT_EQ(rgbAt(f, int(x), int(y)), (std::array<int, 3>{in[2], in[1], in[0]}));
        if (channels == 4) {
          EXPECT_EQ(f.alpha[y * 7 + x], in[3]);
        }
      }
    }
  }
}

TEST(Resampling, CoverShowsTheCentre) {
  // Thirds: red, green, blue. The centre third fills the square output; its
  // edges are touched by the filter's reach alike on both sides.
  const Source thirds = makeSource(300, 100, 3, [](unsigned x, unsigned, std::uint8_t* p) {
    p[0] = x >= 200 ? 255 : 0;
    p[1] = x >= 100 && x < 200 ? 255 : 0;
    p[2] = x < 100 ? 255 : 0;
  });
  const FittedPicture f = fitSource(thirds, sized(20, 20, FitMode::Cover));
  ASSERT_EQ(f.colour.width, 20);
  for (int y = 0; y < 20; ++y) {
    for (int x = 2; x < 18; ++x) EXPECT_EQ(rgbAt(f, x, y), (std::array<int, 3>{0, 255, 0})) << x << "," << y;
    const auto left = rgbAt(f, 0, y);
    const auto right = rgbAt(f, 19, y);
    EXPECT_GE(left[1], 240);
    EXPECT_EQ(left[0], right[2]);  // as much red on the left as blue on the right
    EXPECT_EQ(left[1], right[1]);
  }
}

TEST(Resampling, AlphaEdgesHaveNoDarkFringe) {
  // A white opaque disc on transparent black: filtering straight colours
  // would mix the black under the transparent pixels into the edge.
  const Source disc = makeSource(400, 400, 4, [](unsigned x, unsigned y, std::uint8_t* p) {
    const double dx = x + 0.5 - 200, dy = y + 0.5 - 200;
    const bool in = dx * dx + dy * dy <= 150.0 * 150.0;
    std::fill_n(p, 3, in ? 255 : 0);
    p[3] = in ? 255 : 0;
  });
  for (const auto& [w, h] : {std::pair{50u, 50u}, std::pair{37u, 37u}, std::pair{133u, 133u}}) {
    const FittedPicture f = fitSource(disc, sized(w, h, FitMode::Fill));
    unsigned edge = 0;
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) {
        const std::uint8_t a = f.alpha[std::size_t{y} * w + x];
        if (a == 0) continue;
        if (a < 255) ++edge;
        EXPECT_EQ(rgbAt(f, int(x), int(y)), (std::array<int, 3>{255, 255, 255})) << x << "," << y << " alpha " << int(a);
      }
    }
    EXPECT_GT(edge, w);  // the edge is soft, and was looked at
  }
}

// The streamed path (blocks averaged as rows arrive, then the filter) against
// the filter alone over the whole picture.
TEST(Resampling, StreamedMatchesWholePictureResize) {
  const Source photo = makeSource(900, 600, 3, [](unsigned x, unsigned y, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.013) * std::cos(y * 0.021));
    p[1] = static_cast<std::uint8_t>((x * 255) / 899);
    p[2] = static_cast<std::uint8_t>(128 + 120 * std::sin((x + 2 * y) * 0.007));
  });
  for (const FitMode mode : {FitMode::Fill, FitMode::Cover, FitMode::Contain}) {
    const FittedPicture streamed = fitSource(photo, sized(64, 48, mode));
    const FittedPicture whole = fitSource(photo, sized(64, 48, mode), false);
    int worst = 0;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        const auto a = rgbAt(streamed, x, y);
        const auto b = rgbAt(whole, x, y);
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[c] - b[c]));
      }
    }
    EXPECT_LE(worst, 2) << int(mode);
  }
}

// What is held follows the output, not the source: a few times the output's
// pixels, whatever the photograph's size.
TEST(Resampling, HeldMemoryFollowsTheOutput) {
  for (const auto& [w, h] : {std::pair{6000u, 4000u}, std::pair{12000u, 8400u}, std::pair{40000u, 30000u}}) {
    for (const FitMode mode : {FitMode::Cover, FitMode::Contain}) {
      const PictureFitter fitter(sized(320, 240, mode), w, h, true);
      EXPECT_LE(fitter.heldPixels(), 320u * 240 * 64) << w;
      EXPECT_LT(fitter.heldBytes(), 100'000'000u) << w;
    }
  }
  // Enlarging holds the output.
  EXPECT_EQ(PictureFitter(sized(800, 480, FitMode::Fill), 80, 48, false).heldPixels(), 800u * 480);
}

// Fitting the stored rows with a turn gives the turned picture's fit to the
// byte, for every turn, in every mode, with and without alpha: the blocks and
// the filter see the same picture, only summed in another order.
TEST(Resampling, TurnedAsSummedEqualsTheTurnedPictureFitted) {
  FitRequest flattened = sized(9, 7);
  flattened.flatten = true;
  flattened.background = {10, 200, 30};
  const std::pair<const char*, FitRequest> requests[] = {
      {"contain in blocks", sized(9, 7)},
      {"cover, cropped", sized(5, 9, FitMode::Cover)},
      {"fill, enlarged", sized(90, 70, FitMode::Fill)},
      {"inside, one side", sized(17, 0, FitMode::Inside)},
      {"none, padded", sized(80, 90, FitMode::None)},
      {"none, cropped", sized(20, 11, FitMode::None)},
      {"scale-down, as stored", sized(90, 90, FitMode::ScaleDown)},
      {"flattened", flattened},
  };
  for (const unsigned channels : {3u, 4u}) {
    const Source stored = makeSource(61, 37, channels, [channels](unsigned x, unsigned y, std::uint8_t* p) {
      const unsigned v = x * 7919u + y * 104729u + x * y * 31u;
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(x * 4 + y);
      if (channels == 4) p[3] = static_cast<std::uint8_t>(x < 5 ? 0 : v >> 4);
    });
    for (int turnValue = 1; turnValue <= 8; ++turnValue) {
      const auto turn = static_cast<reduce::Turn>(turnValue);
      const bool swap = reduce::swapsSides(turn);
      Source turned{swap ? stored.height : stored.width, swap ? stored.width : stored.height, channels, {}};
      turned.bytes.resize(stored.bytes.size());
      reduce::turnedRows(stored.bytes.data(), stored.width, stored.height, channels, turn, 0, turned.height,
                         turned.bytes.data());
      for (const auto& [name, request] : requests) {
        FitRequest r = request;
        if (channels == 3) r.flatten = false;
        const FittedPicture expected = fitSource(turned, r);
        PictureFitter fitter(r, turned.width, turned.height, channels == 4, true, turn);
        for (unsigned y = 0; y < stored.height; ++y) {
          fitter.addRow(&stored.bytes[std::size_t{y} * stored.width * channels]);
        }
        const FittedPicture got = fitter.finish();
        const std::string label = std::string(name) + ", turn " + std::to_string(turnValue) + ", " +
                                  std::to_string(channels) + " channels";
        ASSERT_EQ(got.colour.width, expected.colour.width) << label;
        ASSERT_EQ(got.colour.height, expected.colour.height) << label;
        const std::size_t bytes = std::size_t(expected.colour.width) * expected.colour.height * 3;
        EXPECT_TRUE(std::equal(got.colour.pixels.get(), got.colour.pixels.get() + bytes, expected.colour.pixels.get()))
            << label;
        EXPECT_EQ(got.alpha, expected.alpha) << label;
        EXPECT_EQ(got.pad, expected.pad) << label;
      }
    }
  }
}

TEST(Resampling, RowsMustAllArrive) {
  PictureFitter fitter(sized(4, 4), 8, 8, false);
  const std::vector<std::uint8_t> row(8 * 3, 0);
  for (int y = 0; y < 7; ++y) fitter.addRow(row.data());
  EXPECT_THROW(fitter.finish(), std::logic_error);
  fitter.addRow(row.data());
  EXPECT_THROW(fitter.addRow(row.data()), std::logic_error);
}

}  // namespace
}  // namespace korvanel::fit
