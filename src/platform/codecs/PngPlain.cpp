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

// ISA-L's inflate over the IDAT chunks, as one zlib stream.
class ImageData {
 public:
  explicit ImageData(const std::vector<Span>& idats)
      : idats_(idats), state_(std::make_unique_for_overwrite<inflate_state>()) {
    isal_inflate_init(state_.get());  // sets up what the inflater reads; its buffers need no clearing
    state_->crc_flag = ISAL_ZLIB;  // header parsed, Adler-32 checked at the end
  }

  // The zlib header as zlib's inflate accepts it with a 32 KiB window: deflate,
  // no preset dictionary, a check that holds. A smaller window is left to
  // zlib, which may refuse distances beyond it.
  bool headerPlain() const {
    std::uint8_t header[2];
    std::size_t have = 0;
    for (std::size_t i = 0; i < idats_.size() && have < 2; ++i) {
      for (std::uint32_t j = 0; j < idats_[i].size && have < 2; ++j) header[have++] = idats_[i].data[j];
    }
    if (have < 2) return false;
    const unsigned cmf = header[0];
    const unsigned flg = header[1];
    return cmf == 0x78 && (flg & 0x20) == 0 && (cmf * 256 + flg) % 31 == 0;
  }

  // Exactly `size` bytes of the stream into out.
  bool read(std::uint8_t* out, std::size_t size) {
    state_->next_out = out;
    state_->avail_out = static_cast<std::uint32_t>(size);
    while (state_->avail_out > 0) {
      if (state_->block_state == ISAL_BLOCK_FINISH || !step()) return false;
    }
    return true;
  }

  // Whether the stream ends here, with its checksum right, and with it the
  // image data.
  bool endsHere() {
    std::uint8_t spare[16];
    while (state_->block_state != ISAL_BLOCK_FINISH) {
      state_->next_out = spare;
      state_->avail_out = sizeof spare;
      if (!step() || state_->avail_out != sizeof spare) return false;
    }
    if (state_->avail_in != 0) return false;
    return std::all_of(idats_.begin() + static_cast<std::ptrdiff_t>(next_), idats_.end(),
                       [](const Span& s) { return s.size == 0; });
  }

 private:
  // One call of the inflater, given the next chunk's data when it needs input.
  bool step() {
    if (state_->avail_in == 0 && next_ < idats_.size()) {
      state_->next_in = const_cast<std::uint8_t*>(idats_[next_].data);
      state_->avail_in = idats_[next_].size;
      ++next_;
      return true;
    }
    // With no input left the inflater may still hand out what it holds.
    const std::uint32_t inBefore = state_->avail_in;
    const std::uint32_t outBefore = state_->avail_out;
    if (isal_inflate(state_.get()) != ISAL_DECOMP_OK) return false;
    // Every call consumes input or produces output, or ends the stream.
    return state_->avail_in != inBefore || state_->avail_out != outBefore || state_->block_state == ISAL_BLOCK_FINISH;
  }

  const std::vector<Span>& idats_;
  std::size_t next_ = 0;
  std::unique_ptr<inflate_state> state_;
};

}  // namespace

bool pngChunkNeeded(const std::uint8_t* type) {
  const bool critical = (type[0] & 0x20) == 0;
  return critical || std::memcmp(type, "tRNS", 4) == 0;
}

std::optional<CodecStatus> decodePlainPng(FileBytes file, DecodedImage& out) {
  PlainHeader header;
  if (!readPlainHeader(file, header)) return std::nullopt;
  ImageData data(header.idats);
  if (!data.headerPlain()) return std::nullopt;

  const unsigned bpp = header.alpha ? 4 : 3;
  const std::size_t rowBytes = std::size_t{header.width} * bpp;
  const std::size_t stride = rowBytes + 1;  // the filter type byte first
  // Rows longer than a band (over 65,535 pixels) are left to libspng, so the
  // scratch rows stay small beside the image.
  if (stride > kBandBytes) return std::nullopt;
  const Layout layout = header.alpha ? Layout::kBgra32 : Layout::kBgr24;
  // The same admission, and so the same refusal, as the libspng decoder's.
  if (const CodecStatus s = allocateImage(out, header.width, header.height, layout); s != CodecStatus::kOk) return s;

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
