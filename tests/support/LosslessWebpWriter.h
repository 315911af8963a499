// Lossless WebP streams written bit by bit, for files whose prefix-code
// groups cost libwebp far more memory than their pixels: an entropy image of
// one entry per 4x4 block, naming `groups` groups in turn, and every group
// five one-symbol codes, so that each group costs 6 bytes of the file and
// its pixels none. Block i is drawn in the colour of group i % groups:
// red = group >> 8, green = group & 0xff, blue = 0x40, opaque.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvanel::webpfixture {

class LosslessBitWriter {
 public:
  // count bits of value, least significant first (the format's order for
  // numbers).
  void put(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) bit((value >> i) & 1);
  }
  // A prefix code's bits: most significant first.
  void code(std::uint32_t value, unsigned length) {
    for (unsigned i = length; i-- > 0;) bit((value >> i) & 1);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void bit(std::uint32_t b) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (b << (used_ % 8)));
    ++used_;
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t used_ = 0;
};

// A code of the one symbol given, in its 8-bit form (0 to 255).
inline void oneSymbolCode(LosslessBitWriter& w, std::uint32_t symbol) {
  w.put(1, 1);  // simple
  w.put(0, 1);  // one symbol
  w.put(1, 1);  // written in 8 bits
  w.put(symbol, 8);
}

// A code giving symbols 0..255 eight bits each (symbol s is the code s): the
// code-length code has one symbol, "length 8", so each length costs no bits.
inline void eightBitCode(LosslessBitWriter& w) {
  w.put(0, 1);       // normal
  w.put(12 - 4, 4);  // 12 code-length code lengths: the 12th is length 8's
  for (int i = 0; i < 12; ++i) w.put(i == 11 ? 1 : 0, 3);
  w.put(1, 1);        // a count of lengths follows
  w.put(3, 3);        // ... in 2 + 2 * 3 = 8 bits
  w.put(256 - 2, 8);  // 256 lengths; the length codes, if any, are unused
}

// The stream after the VP8L header (what a lossless ALPH chunk holds after
// its header byte): no transform, no colour cache, entropy image of 4x4 blocks.
inline std::vector<std::uint8_t> manyGroupStream(std::uint32_t width, std::uint32_t height, std::uint32_t groups,
                                                 LosslessBitWriter w = {}) {
  w.put(0, 1);  // no transform
  w.put(0, 1);  // no colour cache
  w.put(1, 1);  // an entropy image follows
  w.put(0, 3);  // of 4x4 blocks
  const std::uint32_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
  // The entropy image: group numbers in its red and green.
  w.put(0, 1);      // no colour cache
  eightBitCode(w);  // green
  if (groups > 256) {
    eightBitCode(w);  // red
  } else {
    oneSymbolCode(w, 0);
  }
  oneSymbolCode(w, 0);  // blue
  oneSymbolCode(w, 0);  // alpha
  oneSymbolCode(w, 0);  // distance
  for (std::uint32_t i = 0; i < blocks; ++i) {
    const std::uint32_t group = i % groups;
    w.code(group & 0xff, 8);
    if (groups > 256) w.code(group >> 8, 8);
  }
  // The groups: green, red, blue, alpha, distance.
  for (std::uint32_t g = 0; g < groups; ++g) {
    oneSymbolCode(w, g & 0xff);
    oneSymbolCode(w, g >> 8);
    oneSymbolCode(w, 0x40);
    oneSymbolCode(w, 0xff);
    oneSymbolCode(w, 0);
  }
  // The pixels take no bits.
  return w.bytes();
}

inline void appendLe32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A RIFF WebP file of these chunks (four-character tag, payload).
inline std::string webpFile(const std::vector<std::pair<std::string, std::string>>& chunks) {
  std::string body = "WEBP";
  for (const auto& [tag, payload] : chunks) {
    body += tag;
    appendLe32(body, static_cast<std::uint32_t>(payload.size()));
    body += payload;
    if (payload.size() % 2 == 1) body.push_back('\0');
  }
  std::string file = "RIFF";
  appendLe32(file, static_cast<std::uint32_t>(body.size()));
  return file + body;
}

// A whole lossless WebP file of width x height (at most 16384 each).
inline std::string manyGroupWebp(std::uint32_t width, std::uint32_t height, std::uint32_t groups) {
  LosslessBitWriter header;
  header.put(0x2f, 8);  // signature
  header.put(width - 1, 14);
  header.put(height - 1, 14);
  header.put(0, 1);  // no alpha
  header.put(0, 3);  // version
  const std::vector<std::uint8_t> stream = manyGroupStream(width, height, groups, header);
  return webpFile({{"VP8L", std::string(stream.begin(), stream.end())}});
}

}  // namespace korvanel::webpfixture
