// A decoder's reading of a fixture against the reference decode an
// independent reader made of it (NAME.ref.png beside the fixture, written by
// tests/data/make-small-formats.py), pixel for pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ReferenceImages.h"
#include "pixels/Swizzle.h"
#include "platform/formats/Codec.h"

namespace korvanel::platform::testing {

struct ReferenceCase {
  const char* name;
  const char* file;  // under tests/data
  Layout layout;     // what the decoder gives: kBgra32 where the file has alpha
  // 5-bit colour fields: readers widen them each their own way, so the field
  // is recovered from the reference and widened as every narrow field is.
  bool fiveBitFields = false;
  // The reference reader takes no alpha from these files (Pillow's from a
  // 16-bit TGA's attribute bit): the colours alone are compared.
  bool colourOnly = false;
};
inline void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.file; }
inline std::string referenceCaseName(const ::testing::TestParamInfo<ReferenceCase>& info) { return info.param.name; }

inline void expectMatchesReference(CodecStatus (*decode)(FileBytes, DecodedImage&, const Budget&),
                                   const ReferenceCase& c) {
  const std::vector<std::uint8_t> file = readFixture(c.file);
  ASSERT_FALSE(file.empty()) << c.file;
  const std::string file_name(c.file);
  const Rgba want = loadPng(file_name.substr(0, file_name.rfind('.')) + ".ref.png");
  ASSERT_NE(want.width, 0u) << "no reference for " << c.file;
  DecodedImage image;
  ASSERT_EQ(decode(file, image, Budget::current()), CodecStatus::kOk);
  EXPECT_EQ(image.layout, c.layout);
  Rgba got = toRgba(image);
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  Rgba expected = want;
  if (c.fiveBitFields) {
    for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
      if (i % 4 != 3) expected.pixels[i] = pixels::widenBits((expected.pixels[i] * 31u + 127) / 255, 5);
    }
  }
  EXPECT_EQ(differingPixels(got, expected, 0, c.colourOnly), 0u) << c.file;
}

}  // namespace korvanel::platform::testing
