#include "platform/codecs/PngPlain.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pixels/Swizzle.h"
#include "platform/codecs/PngDeflate.h"

namespace korvanel::platform {
namespace {

constexpr std::size_t kIhdrEnd = 8 + 12 + 13;
// Filtered rows inflated at a time: large enough that ISA-L runs at full
// speed, small enough to stay in the cache.
constexpr std::size_t kBandBytes = std::size_t{256} << 10;

struct Span {
  const std::uint8_t* data;
  std::uint32_t size;
};

struct PlainHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;
  std::vector<Span> idats;  // the data of each IDAT chunk, in order
};

// Whether the file is a plain PNG, and where its image data is. Every chunk up
// to the end of the image data is whole; IHDR's and each IDAT's CRC is right;
// nothing but chunks the decoder passes over comes between them; and no
// second run of IDAT chunks follows before IEND.
bool readPlainHeader(FileBytes file, PlainHeader& header) {
  if (file.size() < kIhdrEnd + 12 || std::memcmp(file.data(), kPngSignature, sizeof kPngSignature) != 0) return false;
  const std::uint8_t* ihdr = file.data() + 8;
  if (bigEndian32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return false;
  if (chunkCrc(0, ihdr + 4, 17) != bigEndian32(ihdr + 21)) return false;
  header.width = bigEndian32(ihdr + 8);
  header.height = bigEndian32(ihdr + 12);
  if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFF || header.height > 0x7FFFFFFF) return false;
  // 8 bits, RGB or RGBA, deflate, filter method 0, not interlaced.
  if (ihdr[16] != 8 || (ihdr[17] != 2 && ihdr[17] != 6) || ihdr[18] != 0 || ihdr[19] != 0 || ihdr[20] != 0) {
    return false;
  }
  header.alpha = ihdr[17] == 6;

  bool dataEnded = false;
  for (std::size_t at = kIhdrEnd; file.size() - at >= 12;) {
    const std::uint32_t length = bigEndian32(file.data() + at);
    const std::uint8_t* type = file.data() + at + 4;
    if (length > 0x7FFFFFFF || length > file.size() - at - 12) {
      // Past the image data the decoder reads no further.
      if (dataEnded && std::memcmp(type, "IDAT", 4) != 0) break;
      return false;
    }
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (dataEnded) return false;
      if (chunkCrc(0, type, std::size_t{length} + 4) != bigEndian32(type + 4 + length)) return false;
      header.idats.push_back({type + 4, length});
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    } else if (!header.idats.empty()) {
      dataEnded = true;
    } else if (pngChunkNeeded(type)) {
      return false;  // PLTE, tRNS or an unknown critical chunk: libspng's to judge
    }
    at += 12 + std::size_t{length};
  }
  return !header.idats.empty();
}

inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes one row's filter in place; prev is the row above, already
// unfiltered (zeros above the first row). False for an unknown filter type.
bool unfilterRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, unsigned bpp) {
  switch (type) {
    case 0:
      return true;
    case 1:
      for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
      for (std::size_t i = bpp; i < n; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      for (std::size_t i = bpp; i < n; ++i) {
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
      }
      return true;
    default:
      return false;
  }
}

// The bits of the zlib stream from a point on: those the inflater has
// buffered, then the rest of its current input, then the chunks after it.
class BitCursor {
 public:
  BitCursor(const inflate_state& state, const std::vector<Span>& idats, std::size_t nextIdat)
      : bits_(state.read_in),
        count_(state.read_in_length),
        next_(state.next_in),
        avail_(state.avail_in),
        idats_(idats),
        nextIdat_(nextIdat) {}

  // The next n bits (at most 16), the first in the lowest; false when the
  // data ends before them.
  bool read(unsigned n, unsigned& value) {
    while (count_ < static_cast<int>(n)) {
      while (avail_ == 0) {
        if (nextIdat_ == idats_.size()) return false;
        next_ = idats_[nextIdat_].data;
        avail_ = idats_[nextIdat_].size;
        ++nextIdat_;
      }
      bits_ |= std::uint64_t{*next_++} << count_;
      --avail_;
      count_ += 8;
    }
    value = static_cast<unsigned>(bits_ & ((1u << n) - 1));
    bits_ >>= n;
    count_ -= static_cast<int>(n);
    return true;
  }

  int bitsBuffered() const { return count_; }

  // Whether nothing of the image data is left.
  bool atEnd() const {
    return count_ == 0 && avail_ == 0 &&
           std::all_of(idats_.begin() + static_cast<std::ptrdiff_t>(nextIdat_), idats_.end(),
                       [](const Span& s) { return s.size == 0; });
  }

 private:
  std::uint64_t bits_;
  int count_;
  const std::uint8_t* next_;
  std::uint32_t avail_;
  const std::vector<Span>& idats_;
  std::size_t nextIdat_;
};

// A prefix code given by its code lengths, as zlib's inflate judges it
// (inftrees.c): over-subscribed is refused; incomplete is refused, except for
// a literal/length or distance code whose only code is one of length 1 (its
// other code is refused when met, as by ISA-L); no code at all is allowed for
// distances (any distance is then refused when met), and never met for
// literals, which need an end-of-block code.
enum class CodeKind { kCodeLengths, kLiteralsAndLengths, kDistances };

bool codeAccepted(const std::uint8_t* lengths, std::size_t n, CodeKind kind) {
  unsigned count[16] = {};
  for (std::size_t i = 0; i < n; ++i) ++count[lengths[i]];
  unsigned longest = 15;
  while (longest > 0 && count[longest] == 0) --longest;
  // All zero: zlib takes the code lengths as read and stops at the missing
  // end-of-block code, or at the end of the data.
  if (longest == 0) return kind == CodeKind::kDistances;
  int left = 1;
  for (unsigned length = 1; length <= 15; ++length) {
    left = left * 2 - static_cast<int>(count[length]);
    if (left < 0) return false;
  }
  return left == 0 || (kind != CodeKind::kCodeLengths && longest == 1);
}

// Canonical decoding of a complete code, one bit at a time (only the code
// lengths of a header are read so).
class SlowCode {
 public:
  SlowCode(const std::uint8_t* lengths, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) ++count_[lengths[i]];
    unsigned offset[16] = {};
    for (unsigned length = 1; length < 15; ++length) offset[length + 1] = offset[length] + count_[length];
    for (std::size_t i = 0; i < n; ++i) {
      if (lengths[i] != 0) symbol_[offset[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
  }

  bool decode(BitCursor& bits, unsigned& symbol) const {
    unsigned code = 0, first = 0, index = 0;
    for (unsigned length = 1; length <= 15; ++length) {
      unsigned bit;
      if (!bits.read(1, bit)) return false;
      code |= bit;
      if (code - first < count_[length]) {
        symbol = symbol_[index + code - first];
        return true;
      }
      index += count_[length];
      first = (first + count_[length]) << 1;
      code <<= 1;
    }
    return false;
  }

 private:
  unsigned count_[16] = {};
  std::uint16_t symbol_[19] = {};
};

// Whether zlib's inflate takes the header of a dynamic block (its first
// three bits already read). ISA-L refuses every header this refuses but the
// incomplete codes, which it takes (and refuses only a code that is not
// there when it meets it): those are why each header is checked here.
bool dynamicHeaderAccepted(BitCursor& bits) {
  unsigned hlit, hdist, hclen;
  if (!bits.read(5, hlit) || !bits.read(5, hdist) || !bits.read(4, hclen)) return false;
  const unsigned literals = hlit + 257, distances = hdist + 1;
  if (literals > 286 || distances > 30) return false;
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::uint8_t codeLengths[19] = {};
  for (unsigned i = 0; i < hclen + 4; ++i) {
    unsigned length;
    if (!bits.read(3, length)) return false;
    codeLengths[kOrder[i]] = static_cast<std::uint8_t>(length);
  }
  if (!codeAccepted(codeLengths, 19, CodeKind::kCodeLengths)) return false;
  const SlowCode code(codeLengths, 19);

  std::uint8_t lengths[286 + 30] = {};
  const unsigned total = literals + distances;
  for (unsigned have = 0; have < total;) {
    unsigned symbol;
    if (!code.decode(bits, symbol)) return false;
    if (symbol < 16) {
      lengths[have++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    unsigned repeat, extra;
    std::uint8_t length = 0;
    if (symbol == 16) {
      if (have == 0 || !bits.read(2, extra)) return false;
      length = lengths[have - 1];
      repeat = 3 + extra;
    } else if (symbol == 17) {
      if (!bits.read(3, extra)) return false;
      repeat = 3 + extra;
    } else {
      if (!bits.read(7, extra)) return false;
      repeat = 11 + extra;
    }
    if (have + repeat > total) return false;
    std::memset(lengths + have, length, repeat);
    have += repeat;
  }
  if (lengths[256] == 0) return false;  // no end-of-block code
  return codeAccepted(lengths, literals, CodeKind::kLiteralsAndLengths) &&
         codeAccepted(lengths + literals, distances, CodeKind::kDistances);
}

// ISA-L's inflate over the IDAT chunks, as one zlib stream, stopped at the
// end of every deflate block so that the next block's header is checked
// before ISA-L reads it: each block is given to ISA-L as if it were the last
// (its final flag set in the inflater's bit buffer), the inflater ends there,
// and it is set going again with the window it needs (the last 32 KiB of the
// data, as a preset dictionary). The zlib header and the Adler-32 are checked
// here.
class ImageData {
 public:
  explicit ImageData(const std::vector<Span>& idats)
      : idats_(idats), state_(std::make_unique_for_overwrite<inflate_state>()) {
    isal_inflate_init(state_.get());  // sets up what the inflater reads; its buffers need no clearing
    state_->crc_flag = ISAL_DEFLATE;
  }

  // The zlib header as zlib's inflate accepts it with a 32 KiB window:
  // deflate, no preset dictionary, a check that holds; the inflater is given
  // the data after it. A smaller window is left to zlib, which may refuse
  // distances beyond it.
  bool begin() {
    BitCursor bits(*state_, idats_, 0);
    unsigned cmf, flg;
    if (!bits.read(8, cmf) || !bits.read(8, flg)) return false;
    if (cmf != 0x78 || (flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0) return false;
    for (std::size_t skip = 2; skip > 0;) {
      if (state_->avail_in == 0) feed();
      const std::uint32_t n = std::min<std::uint32_t>(state_->avail_in, static_cast<std::uint32_t>(skip));
      state_->next_in += n;
      state_->avail_in -= n;
      skip -= n;
    }
    return true;
  }

  // Exactly `size` bytes of the stream into out.
  bool read(std::uint8_t* out, std::size_t size) {
    state_->next_out = out;
    state_->avail_out = static_cast<std::uint32_t>(size);
    while (state_->avail_out > 0) {
      if (!advance(out, size - state_->avail_out)) return false;
    }
    adler_ = isal_adler32(adler_, out, size);
    keepWindow(out, size);
    return true;
  }

  // Whether the stream ends here, with its checksum right, and with it the
  // image data.
  bool endsHere() {
    std::uint8_t spare[16];
    while (state_->block_state != ISAL_BLOCK_FINISH || !last_) {
      state_->next_out = spare;
      state_->avail_out = sizeof spare;
      if (!advance(spare, 0) || state_->avail_out != sizeof spare) return false;
    }
    // The Adler-32 of the data, big-endian, from the next whole byte.
    BitCursor bits(*state_, idats_, next_);
    unsigned skip, byte, check = 0;
    if (!bits.read(static_cast<unsigned>(bits.bitsBuffered() % 8), skip)) return false;
    for (int i = 0; i < 4; ++i) {
      if (!bits.read(8, byte)) return false;
      check = check << 8 | byte;
    }
    return check == adler_ && bits.atEnd();
  }

 private:
  static constexpr std::size_t kWindow = 32768;

  void feed() {
    state_->next_in = const_cast<std::uint8_t*>(idats_[next_].data);
    state_->avail_in = idats_[next_].size;
    ++next_;
  }

  // One step towards filling the output, of which `produced` bytes (from
  // out) are there already: a header checked, the next block set going, or
  // a call of the inflater. False when the stream is refused, or has ended.
  bool advance(const std::uint8_t* out, std::size_t produced) {
    if (state_->block_state == ISAL_BLOCK_FINISH) return nextBlock(out, produced);
    if (state_->block_state == ISAL_BLOCK_NEW_HDR && !headerChecked_) return checkHeader();
    return step();
  }

  // At a block's start: its header as zlib judges it, and its final flag
  // set for the inflater.
  bool checkHeader() {
    if (state_->read_in_length == 0) {
      while (state_->avail_in == 0) {
        if (next_ == idats_.size()) return false;
        feed();
      }
      state_->read_in = *state_->next_in++;
      --state_->avail_in;
      state_->read_in_length = 8;
    }
    BitCursor bits(*state_, idats_, next_);
    unsigned final, type;
    if (!bits.read(1, final) || !bits.read(2, type)) return false;
    if (type == 2 && !dynamicHeaderAccepted(bits)) return false;
    last_ = final != 0;
    state_->read_in |= 1;
    headerChecked_ = true;
    return true;
  }

  // A block ended: the stream does, or the next block is set going with the
  // data's last 32 KiB as its window (the bytes before this output, then
  // this output's).
  bool nextBlock(const std::uint8_t* out, std::size_t produced) {
    if (last_) return false;
    const std::uint8_t* window;
    std::size_t size;
    if (produced >= kWindow) {
      window = out + produced - kWindow;
      size = kWindow;
    } else {
      if (!joined_) joined_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWindow);
      const std::size_t before = std::min(window_.size(), kWindow - produced);
      if (before > 0) std::memcpy(joined_.get(), window_.data() + window_.size() - before, before);
      if (produced > 0) std::memcpy(joined_.get() + before, out, produced);
      window = joined_.get();
      size = before + produced;
    }
    state_->block_state = ISAL_BLOCK_NEW_HDR;
    state_->bfinal = 0;
    headerChecked_ = false;
    return isal_inflate_set_dict(state_.get(), const_cast<std::uint8_t*>(window), static_cast<std::uint32_t>(size)) ==
           COMP_OK;
  }

  // The last 32 KiB of the data inflated so far, kept past each read, whose
  // output the caller then unfilters in place.
  void keepWindow(const std::uint8_t* out, std::size_t size) {
    if (size >= kWindow) {
      window_.assign(out + size - kWindow, out + size);
      return;
    }
    window_.insert(window_.end(), out, out + size);
    if (window_.size() > kWindow) {
      window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(window_.size() - kWindow));
    }
  }

  // One call of the inflater, given the next chunk's data when it needs input.
  bool step() {
    if (state_->avail_in == 0 && next_ < idats_.size()) {
      feed();
      return true;
    }
    // With no input left the inflater may still hand out what it holds.
    const std::uint32_t inBefore = state_->avail_in;
    const std::int32_t bitsBefore = state_->read_in_length;
    const std::uint32_t outBefore = state_->avail_out;
    if (isal_inflate(state_.get()) != ISAL_DECOMP_OK) return false;
    // Every call consumes input or produces output, or ends the block.
    return state_->avail_in != inBefore || state_->read_in_length != bitsBefore || state_->avail_out != outBefore ||
           state_->block_state == ISAL_BLOCK_FINISH;
  }

  const std::vector<Span>& idats_;
  std::size_t next_ = 0;
  std::unique_ptr<inflate_state> state_;
  bool headerChecked_ = false;
  bool last_ = false;  // the block being inflated is the stream's last
  std::uint32_t adler_ = 1;
  std::vector<std::uint8_t> window_;
  std::unique_ptr<std::uint8_t[]> joined_;  // a window put together from both
};

}  // namespace

bool pngChunkNeeded(const std::uint8_t* type) {
  const bool critical = (type[0] & 0x20) == 0;
  return critical || std::memcmp(type, "tRNS", 4) == 0;
}

std::optional<CodecStatus> decodePlainPng(FileBytes file, DecodedImage& out, const Budget& budget) {
  PlainHeader header;
  if (!readPlainHeader(file, header)) return std::nullopt;
  ImageData data(header.idats);
  if (!data.begin()) return std::nullopt;

  const unsigned bpp = header.alpha ? 4 : 3;
  const std::size_t rowBytes = std::size_t{header.width} * bpp;
  const std::size_t stride = rowBytes + 1;  // the filter type byte first
  // Rows longer than a band (over 65,535 pixels) are left to libspng, so the
  // scratch rows stay small beside the image.
  if (stride > kBandBytes) return std::nullopt;
  const Layout layout = header.alpha ? Layout::kBgra32 : Layout::kBgr24;
  // The same admission, and so the same refusal, as the libspng decoder's.
  if (const CodecStatus s = allocateImage(out, header.width, header.height, layout, budget); s != CodecStatus::kOk) {
    return s;
  }

  const std::size_t bandRows = kBandBytes / stride;
  std::vector<std::uint8_t> band(std::min<std::size_t>(bandRows, header.height) * stride);
  std::vector<std::uint8_t> above(rowBytes, 0);  // the row above the band's first
  const pixels::RowFunction swap24 = pixels::swapRgb24Row();

  const auto giveUp = [&out] {
    out = DecodedImage{};
    return std::nullopt;
  };
  for (std::uint32_t y = 0; y < header.height;) {
    const std::size_t rows = std::min<std::size_t>(bandRows, header.height - y);
    if (!data.read(band.data(), rows * stride)) return giveUp();
    const std::uint8_t* prev = above.data();
    for (std::size_t r = 0; r < rows; ++r, ++y) {
      std::uint8_t* row = band.data() + r * stride;
      if (!unfilterRow(row[0], row + 1, prev, rowBytes, bpp)) return giveUp();
      if (header.alpha) {
        pixels::swapRgba32Row(row + 1, out.row(y), header.width);
      } else {
        swap24(row + 1, out.row(y), header.width);
      }
      prev = row + 1;
    }
    std::memcpy(above.data(), prev, rowBytes);
  }
  if (!data.endsHere()) return giveUp();
  return CodecStatus::kOk;
}

}  // namespace korvanel::platform
