#include "platform/codecs/PngDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace korvanel::platform {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 18;  // IDAT payload size
constexpr unsigned kMaxBands = 4;

void putBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

struct DeflateEnd {
  void operator()(z_stream* s) const {
    deflateEnd(s);
    delete s;
  }
};

// Receives compressed bytes; cuts them into IDAT chunks or keeps them.
class CompressedOutput {
 public:
  explicit CompressedOutput(ByteSink* sink) : sink_(sink) {}
  bool add(const std::uint8_t* data, std::size_t size) {
    pending_.insert(pending_.end(), data, data + size);
    if (sink_ == nullptr || pending_.size() < kChunkBytes) return true;
    // Whole chunks go out; the rest waits for more.
    const std::size_t whole = pending_.size() / kChunkBytes * kChunkBytes;
    for (std::size_t at = 0; at < whole; at += kChunkBytes) {
      if (!writeChunk(*sink_, "IDAT", pending_.data() + at, kChunkBytes)) return false;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
    return true;
  }
  // Sends everything held as IDAT chunks (to the given sink when this output
  // had none while compressing).
  bool flush(ByteSink* sink = nullptr) {
    ByteSink* target = sink != nullptr ? sink : sink_;
    for (std::size_t at = 0; at < pending_.size(); at += kChunkBytes) {
      const std::size_t n = std::min(kChunkBytes, pending_.size() - at);
      if (!writeChunk(*target, "IDAT", pending_.data() + at, n)) return false;
    }
    pending_.clear();
    return true;
  }
  std::vector<std::uint8_t>& pending() { return pending_; }

 private:
  ByteSink* sink_;
  std::vector<std::uint8_t> pending_;
};

struct Band {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  bool last = false;
  CodecStatus status = CodecStatus::kOk;
  uLong adler = 1;
  std::size_t length = 0;  // uncompressed bytes
};

// Compresses one band as raw deflate. A band that is not the last ends with a
// sync flush: its output stops on a byte boundary in the middle of the
// stream, and the next band's blocks follow it directly.
void compressBandUnguarded(Band& band, std::size_t rowBytes, const DeflateSettings& settings,
                  const FilteredRowSourceMaker& makeSource, CompressedOutput& output) {
  std::unique_ptr<z_stream, DeflateEnd> stream(new z_stream{});
  if (deflateInit2(stream.get(), settings.level, Z_DEFLATED, -15, 8, settings.strategy) != Z_OK) {
    band.status = CodecStatus::kOutOfMemory;
    return;
  }
  std::vector<std::uint8_t> row(rowBytes);
  const FilteredRowSource source = makeSource();
  std::vector<std::uint8_t> buffer(kChunkBytes);
  uLong adler = adler32(0, nullptr, 0);
  for (std::uint32_t y = band.first; y < band.end; ++y) {
    source(y, row.data());
    adler = adler32_z(adler, row.data(), rowBytes);
    const bool final = y + 1 == band.end;
    stream->next_in = row.data();
    stream->avail_in = static_cast<uInt>(rowBytes);
    const int flush = final ? (band.last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
    do {
      stream->next_out = buffer.data();
      stream->avail_out = static_cast<uInt>(buffer.size());
      const int rc = deflate(stream.get(), flush);
      if (rc == Z_STREAM_ERROR) {
        band.status = CodecStatus::kOutOfMemory;
        return;
      }
      if (!output.add(buffer.data(), buffer.size() - stream->avail_out)) {
        band.status = CodecStatus::kWriteFailed;
        return;
      }
    } while (stream->avail_out == 0 || stream->avail_in > 0);
  }
  if (band.first == band.end && band.last) {
    // An empty image still needs the final block.
    stream->next_out = buffer.data();
    stream->avail_out = static_cast<uInt>(buffer.size());
    deflate(stream.get(), Z_FINISH);
    if (!output.add(buffer.data(), buffer.size() - stream->avail_out)) band.status = CodecStatus::kWriteFailed;
  }
  band.adler = adler;
  band.length = (band.end - band.first) * rowBytes;
}

// Nothing may escape a thread: a failed allocation becomes the band's status.
void compressBand(Band& band, std::size_t rowBytes, const DeflateSettings& settings,
                  const FilteredRowSourceMaker& makeSource, CompressedOutput& output) {
  try {
    compressBandUnguarded(band, rowBytes, settings, makeSource, output);
  } catch (...) {
    band.status = CodecStatus::kOutOfMemory;
  }
}

}  // namespace

bool writeChunk(ByteSink& out, const char type[4], const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[8];
  putBe32(header, static_cast<std::uint32_t>(size));
  std::copy(type, type + 4, header + 4);
  uLong crc = crc32(0, header + 4, 4);
  if (size > 0) crc = crc32_z(crc, data, size);
  std::uint8_t trailer[4];
  putBe32(trailer, static_cast<std::uint32_t>(crc));
  return out.write(header, 8) && (size == 0 || out.write(data, size)) && out.write(trailer, 4);
}

CodecStatus writeImageData(std::uint32_t height, std::size_t rowBytes, const DeflateSettings& settings,
                           const FilteredRowSourceMaker& makeSource, ByteSink& out) {
  unsigned threads = settings.maxThreads != 0 ? settings.maxThreads : std::thread::hardware_concurrency();
  threads = std::clamp(threads, 1u, kMaxBands);
  const std::uint64_t total = std::uint64_t{height} * rowBytes;
  const auto bySize = static_cast<unsigned>(std::max<std::uint64_t>(1, total / std::max<std::size_t>(settings.minBandBytes, 1)));
  const unsigned bandCount = std::min({threads, bySize, std::max(height, 1u)});

  std::vector<Band> bands(bandCount);
  for (unsigned i = 0; i < bandCount; ++i) {
    bands[i].first = static_cast<std::uint32_t>(std::uint64_t{height} * i / bandCount);
    bands[i].end = static_cast<std::uint32_t>(std::uint64_t{height} * (i + 1) / bandCount);
    bands[i].last = i + 1 == bandCount;
  }

  // The zlib header: deflate, 32 KiB window, no dictionary, "fastest" level
  // hint; (0x78 << 8 | 0x01) is a multiple of 31 as the format requires.
  const std::uint8_t zlibHeader[2] = {0x78, 0x01};
  CompressedOutput first(&out);
  if (!first.add(zlibHeader, 2)) return CodecStatus::kWriteFailed;

  std::vector<std::unique_ptr<CompressedOutput>> held;
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < bandCount; ++i) {
    held.push_back(std::make_unique<CompressedOutput>(nullptr));
    workers.emplace_back(compressBand, std::ref(bands[i]), rowBytes, std::cref(settings), std::cref(makeSource),
                         std::ref(*held.back()));
  }
  compressBand(bands[0], rowBytes, settings, makeSource, first);
  for (std::thread& t : workers) t.join();

  uLong adler = bands[0].adler;
  for (unsigned i = 1; i < bandCount; ++i) {
    adler = adler32_combine(adler, bands[i].adler, static_cast<z_off_t>(bands[i].length));
  }
  for (const Band& band : bands) {
    if (band.status != CodecStatus::kOk) return band.status;
  }
  // What the first band has not sent yet goes out, then each later band in
  // order (IDAT boundaries carry no meaning), the checksum at the very end.
  if (!first.flush()) return CodecStatus::kWriteFailed;
  for (auto& output : held) {
    if (!output->flush(&out)) return CodecStatus::kWriteFailed;
    output.reset();
  }
  std::uint8_t trailer[4];
  putBe32(trailer, static_cast<std::uint32_t>(adler));
  if (!first.add(trailer, 4) || !first.flush()) return CodecStatus::kWriteFailed;
  return CodecStatus::kOk;
}

}  // namespace korvanel::platform
