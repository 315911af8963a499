#include "platform/codecs/PngDeflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvanel::platform {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 18;  // IDAT payload size
constexpr unsigned kMaxThreads = kMaxEncoderThreads;
// An image of several bands has this many at least, so that just above the
// band size it still keeps every thread busy. Where the bands end is part of
// the output: a change here changes the bytes of every banded image.
constexpr std::uint64_t kMinBands = 4;
static_assert(kMinBands >= kMaxThreads, "an image just above the band size keeps every thread busy");

struct Band {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  bool last = false;
  uLong adler = 1;
  std::size_t length = 0;             // uncompressed bytes
  std::vector<std::uint8_t> output;  // compressed, until written
  bool done = false;
};

// What ISA-L's deflate needs besides the data: the stream with its history
// and hash tables, the level's buffer and an output buffer. One per worker,
// reused for every band it compresses. Made with default initialisation:
// isal_deflate_init sets up what the stream needs, and pages of the buffers
// that are never used never become resident.
struct Deflater {
  isal_zstream stream;
  std::unique_ptr<std::uint8_t[]> levelBuffer;
  std::size_t levelBufferSize = 0;
  std::uint8_t head[ISAL_LOOK_AHEAD + 1];  // the first bytes of a band, gathered for its first call
  std::uint8_t out[1 << 16];
};

// ISA-L's levels 1 and 2 (the hash_hist matcher) hash a stream's third byte
// from a register that still holds the stream's address, not from the data,
// on the stream's first pass: the table slot that byte lands in, and so the
// matches found later, followed where the address space was laid out (about
// one fresh process in two hundred wrote other bytes). That pass ends early
// when the first call gives it exactly ISAL_LOOK_AHEAD + 1 bytes without a
// flush: it then codes the first byte alone, and every later pass hashes
// every byte from the data. A band too short for such a call is compressed
// at level 3, whose matcher follows the bytes alone (its speed does not count
// at that size).
constexpr std::size_t kFirstCallBytes = ISAL_LOOK_AHEAD + 1;

bool hashHistLevel(int level) { return level == 1 || level == 2; }

int bandLevel(int level, std::uint64_t bandBytes) {
  return hashHistLevel(level) && bandBytes < kFirstCallBytes ? 3 : level;
}

// The level's buffer holds its hash table and a run of tokens. Small images
// take the small size: the buffer's pages cost more to touch than the image
// takes to compress, and the output differs only in where blocks end.
std::size_t levelBufferSize(int level, std::uint64_t imageBytes) {
  const bool small = imageBytes < (std::uint64_t{1} << 20);
  switch (level) {
    case 1: return small ? ISAL_DEF_LVL1_SMALL : ISAL_DEF_LVL1_DEFAULT;
    case 2: return small ? ISAL_DEF_LVL2_SMALL : ISAL_DEF_LVL2_DEFAULT;
    case 3: return small ? ISAL_DEF_LVL3_SMALL : ISAL_DEF_LVL3_DEFAULT;
    default: return 0;
  }
}

// Compresses one band as raw deflate. A band that is not the last ends with a
// sync flush: its output stops on a byte boundary in the middle of the
// stream, and the next band's blocks follow it directly. The checksum of the
// band's uncompressed bytes is kept for the zlib trailer.
CodecStatus compressBand(Band& band, std::size_t rowBytes, const DeflateSettings& settings,
                         const FilteredRowSource& source, std::vector<std::uint8_t>& row, Deflater& deflater) {
  isal_zstream& stream = deflater.stream;
  band.length = static_cast<std::size_t>(band.end - band.first) * rowBytes;
  const int level = bandLevel(settings.level, band.length);
  isal_deflate_init(&stream);
  stream.level = static_cast<std::uint32_t>(level);
  stream.level_buf = deflater.levelBuffer.get();
  stream.level_buf_size = static_cast<std::uint32_t>(deflater.levelBufferSize);
  stream.gzip_flag = IGZIP_DEFLATE;
  // Reserved, not touched: only what deflate writes becomes resident. Stored
  // blocks bound the output (5 bytes per 64 KiB), plus the flush.
  band.output.reserve(band.output.size() + band.length + band.length / 16384 + 64);
  std::uint32_t adler = 1;
  const auto run = [&](const std::uint8_t* in, std::size_t n, bool final) {
    stream.next_in = const_cast<std::uint8_t*>(in);
    stream.avail_in = static_cast<std::uint32_t>(n);
    stream.flush = final && !band.last ? SYNC_FLUSH : NO_FLUSH;
    stream.end_of_stream = final && band.last ? 1 : 0;
    for (;;) {
      stream.next_out = deflater.out;
      stream.avail_out = sizeof deflater.out;
      const int status = isal_deflate(&stream);
      band.output.insert(band.output.end(), deflater.out, deflater.out + (sizeof deflater.out - stream.avail_out));
      if (status != COMP_OK) return false;
      // Done when the input is taken and the output was not filled (so the
      // flush or the end of the stream is written too).
      const bool finished = stream.end_of_stream ? stream.internal_state.state == ZSTATE_END
                                                 : stream.avail_in == 0 && stream.avail_out != 0;
      if (finished) return true;
    }
  };
  // The stream counts its input in 32 bits: a row is fed in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  // At levels 1 and 2 the first call takes the band's first kFirstCallBytes
  // bytes, whatever the rows' length (see kFirstCallBytes).
  std::size_t headBytes = hashHistLevel(level) ? 0 : kFirstCallBytes;
  for (std::uint32_t y = band.first; y < band.end; ++y) {
    source(y, row.data());
    adler = isal_adler32(adler, row.data(), rowBytes);
    const bool lastRow = y + 1 == band.end;
    std::size_t at = 0;
    if (headBytes < kFirstCallBytes) {
      at = std::min(kFirstCallBytes - headBytes, rowBytes);
      std::copy_n(row.data(), at, deflater.head + headBytes);
      headBytes += at;
      if (headBytes < kFirstCallBytes) continue;
      if (!run(deflater.head, kFirstCallBytes, false)) return CodecStatus::kOutOfMemory;
      // The band was no longer than the first call: the flush or the end of
      // the stream still has to be written.
      if (at == rowBytes && lastRow && !run(row.data(), 0, true)) return CodecStatus::kOutOfMemory;
    }
    for (; at < rowBytes; at += kPiece) {
      const std::size_t n = std::min(kPiece, rowBytes - at);
      if (!run(row.data() + at, n, lastRow && at + n == rowBytes)) return CodecStatus::kOutOfMemory;
    }
  }
  // An empty last band still needs the final block.
  if (band.first == band.end && band.last && !run(row.data(), 0, true)) return CodecStatus::kOutOfMemory;
  band.adler = adler;
  return CodecStatus::kOk;
}

// Bands in flight and the order they are written in, shared by the workers.
class BandQueue {
 public:
  BandQueue(std::vector<Band>& bands, std::size_t rowBytes, const DeflateSettings& settings,
            const FilteredRowSourceMaker& makeSource, ByteSink& out, std::size_t ahead)
      : bands_(bands), rowBytes_(rowBytes), settings_(settings), makeSource_(makeSource), out_(out), ahead_(ahead) {}

  // Takes bands until none is left, compresses them, and writes every band
  // whose turn has come. Nothing escapes: a failure stops all workers.
  void work() {
    try {
      const FilteredRowSource source = makeSource_();
      std::vector<std::uint8_t> row(rowBytes_);
      const std::unique_ptr<Deflater> deflater(new Deflater);
      // Large enough for the level of every band (a short band may take
      // another level, see bandLevel).
      const std::uint64_t imageBytes = std::uint64_t{bands_.back().end} * static_cast<std::uint64_t>(rowBytes_);
      for (const Band& band : bands_) {
        const std::uint64_t bandBytes = std::uint64_t{band.end - band.first} * static_cast<std::uint64_t>(rowBytes_);
        deflater->levelBufferSize =
            std::max(deflater->levelBufferSize, levelBufferSize(bandLevel(settings_.level, bandBytes), imageBytes));
      }
      deflater->levelBuffer.reset(new std::uint8_t[deflater->levelBufferSize]);
      for (;;) {
        const std::size_t i = next_.fetch_add(1);
        if (i >= bands_.size() || failed_.load()) return;
        if (!waitForTurn(i)) return;
        const CodecStatus status = compressBand(bands_[i], rowBytes_, settings_, source, row, *deflater);
        if (status != CodecStatus::kOk) return fail(status);
        finish(i);
      }
    } catch (...) {
      fail(CodecStatus::kOutOfMemory);
    }
  }

  CodecStatus status() const { return status_; }

 private:
  void fail(CodecStatus status) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (status_ == CodecStatus::kOk) status_ = status;
      failed_.store(true);
    }
    turn_.notify_all();
  }

  // Band i is started only while fewer than ahead_ bands before it wait to be
  // written, so a slow band never lets finished ones pile up behind it. The
  // band being written next was taken before i and never waits here, so the
  // wait always ends. False once a worker has failed.
  bool waitForTurn(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    turn_.wait(lock, [&] { return i < written_ + ahead_ || failed_.load(); });
    return !failed_.load();
  }

  void finish(std::size_t i) {
    // Every way out wakes the workers waiting for their turn: a written band
    // lets the next ones start, a failed write stops them all.
    struct WakeWaiters {
      std::condition_variable& turn;
      ~WakeWaiters() { turn.notify_all(); }
    } wake{turn_};
    std::lock_guard<std::mutex> lock(mutex_);
    bands_[i].done = true;
    while (written_ < bands_.size() && bands_[written_].done && status_ == CodecStatus::kOk) {
      Band& band = bands_[written_];
      adler_ = written_ == 0 ? band.adler : adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.length));
      if (band.last) {
        // The stream ends with the checksum of everything before it.
        std::uint8_t trailer[4];
        putBigEndian32(trailer, static_cast<std::uint32_t>(adler_));
        band.output.insert(band.output.end(), trailer, trailer + 4);
      }
      for (std::size_t at = 0; at < band.output.size(); at += kChunkBytes) {
        const std::size_t n = std::min(kChunkBytes, band.output.size() - at);
        if (!writeChunk(out_, "IDAT", band.output.data() + at, n)) {
          status_ = CodecStatus::kWriteFailed;
          failed_.store(true);
          return;
        }
      }
      std::vector<std::uint8_t>().swap(band.output);
      ++written_;
    }
  }

  std::vector<Band>& bands_;
  const std::size_t rowBytes_;
  const DeflateSettings& settings_;
  const FilteredRowSourceMaker& makeSource_;
  ByteSink& out_;
  const std::size_t ahead_;

  std::condition_variable turn_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::size_t written_ = 0;
  uLong adler_ = 1;
  CodecStatus status_ = CodecStatus::kOk;
};

}  // namespace

void putBigEndian32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t chunkCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  // ISA-L's folding CRC; zlib's table-driven one took several times as long.
  return crc32_gzip_refl(crc, data, size);
}

std::size_t finishChunk(std::uint8_t* p, const char type[4], std::size_t dataSize) {
  putBigEndian32(p, static_cast<std::uint32_t>(dataSize));
  std::copy(type, type + 4, p + 4);
  putBigEndian32(p + 8 + dataSize, chunkCrc(0, p + 4, dataSize + 4));
  return dataSize + 12;
}

bool writeChunk(ByteSink& out, const char type[4], const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[8];
  putBigEndian32(header, static_cast<std::uint32_t>(size));
  std::copy(type, type + 4, header + 4);
  std::uint32_t crc = chunkCrc(0, header + 4, 4);
  if (size > 0) crc = chunkCrc(crc, data, size);
  std::uint8_t trailer[4];
  putBigEndian32(trailer, crc);
  return out.write(header, 8) && (size == 0 || out.write(data, size)) && out.write(trailer, 4);
}

CodecStatus writeImageData(std::uint32_t height, std::size_t rowBytes, const DeflateSettings& settings,
                           const FilteredRowSourceMaker& makeSource, ByteSink& out) {
  const std::uint64_t total = std::uint64_t{height} * rowBytes;
  // Where a band ends, the stream is flushed and the next band starts with no
  // history: the bands follow the image alone, never the processors, so the
  // bytes are the same on every machine.
  std::uint64_t bandCount = 1;
  if (total >= settings.minBandBytes) {
    bandCount = std::max<std::uint64_t>(kMinBands, total / std::max<std::size_t>(settings.bandBytes, 1));
  }
  bandCount = std::min<std::uint64_t>(bandCount, std::max(height, 1u));
  // One band is compressed on this thread: no need to ask the system how many
  // processors it has (a file read per run).
  unsigned threads = 1;
  if (bandCount > 1) {
    threads = std::clamp(settings.maxThreads != 0 ? settings.maxThreads : machineProcessors(), 1u, kMaxThreads);
  }

  std::vector<Band> bands(static_cast<std::size_t>(bandCount));
  for (std::size_t i = 0; i < bands.size(); ++i) {
    bands[i].first = static_cast<std::uint32_t>(std::uint64_t{height} * i / bandCount);
    bands[i].end = static_cast<std::uint32_t>(std::uint64_t{height} * (i + 1) / bandCount);
    bands[i].last = i + 1 == bands.size();
  }
  // The zlib header leads the first band: deflate, 32 KiB window, no
  // dictionary, the "fastest" hint; 0x7801 is a multiple of 31 as required.
  bands[0].output = {0x78, 0x01};

  // The run may allow fewer threads than the machine has.
  const unsigned limit = settings.allowance != nullptr ? settings.allowance->perConversion() : 0;
  const unsigned compressing = limit != 0 ? std::min(threads, limit) : threads;
  const unsigned helpers = static_cast<unsigned>(std::min<std::uint64_t>(compressing, bandCount)) - 1;
  // At most two bands a worker are compressed or wait to be written at once.
  BandQueue queue(bands, rowBytes, settings, makeSource, out, 2 * (std::size_t{helpers} + 1));
  std::vector<std::thread> workers;
  try {
    for (unsigned i = 0; i < helpers; ++i) workers.emplace_back([&queue] { queue.work(); });
  } catch (...) {
    // No thread to be had: the bands are compressed here alone.
  }
  queue.work();
  for (std::thread& t : workers) t.join();
  return queue.status();
}

}  // namespace korvanel::platform
