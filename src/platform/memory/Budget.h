// What one run may spend: a limit on the pixels of any image, and the memory
// this process can really have. A budget is a value: the run measures its own
// once, at start-up, and hands it to the decoders and the allocation helpers
// (Codec.h: allocateImage, admitProfile; PixelBuffer.h: fitsInMemory), which
// ask it before they allocate a canvas, so a tiny file that declares a huge
// image is refused before a page of it is touched. Nothing else estimates
// memory. A caller that hands none in gets the run's (current()); a test
// makes a small budget of its own with the constructor.
//
// Measuring is a handful of system calls and small files under /proc and
// /sys: at start-up, or on first use when a codec is called outside of a run.
#pragma once

#include <cstdint>
#include <string>

#include "platform/formats/CodecStatus.h"
#include "platform/image/Pixels.h"

namespace korvanel::platform {

struct OutputFormatRow;  // formats/OutputFormats.h

// More than a 100-megapixel camera's frame.
inline constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 27;

class Budget {
 public:
  // The run's budget, measured at start-up: what a decoder or helper given
  // no budget works within. Not to be held across a start-up, which
  // measures anew.
  static const Budget& current();
  // Measures the process's limits; maxPixels is the pixel limit asked for
  // (--max-pixels), 0 for none; output, the format a decoded image is
  // written in at its own size, null for none (see admitImageWhenRoom).
  static void refresh(std::uint64_t maxPixels, const OutputFormatRow* output = nullptr);

  // maxPixels 0: no pixel limit. ceiling: bytes this process may use in all.
  // ceilingSource names what sets the ceiling ("physical memory", ...).
  Budget(std::uint64_t maxPixels, std::uint64_t ceiling, std::string ceilingSource,
         const OutputFormatRow* output = nullptr);

  std::uint64_t maxPixels() const { return maxPixels_; }
  std::uint64_t ceiling() const { return ceiling_; }

  // Whether one buffer of this many bytes can be had at all.
  bool fits(std::uint64_t bytes) const;

  // Whether a whole run over an image of this size and layout stays within
  // the limits: the image within the output format's largest picture (when
  // the run writes it at its own size), under the pixel limit, and the run's
  // estimated peak under the ceiling. heldBeside: bytes per pixel that the
  // decoder's library keeps of its own while decoding; heldBytes: what it
  // keeps besides that does not follow the pixels (tables a file declares).
  // kUnsupported for a size the output format cannot describe, kTooLarge for
  // the other limits, with the cause set, at once. Otherwise kOk once there
  // is room: while jobs running beside this one hold so much of the ceiling
  // that this one's peak would pass it, this call WAITS for them to finish
  // (RunMemory.h), then holds the peak for this thread's job.
  CodecStatus admitImageWhenRoom(std::uint64_t width, std::uint64_t height, Layout layout, unsigned heldBeside = 0,
                                 std::uint64_t heldBytes = 0) const;

  // Whether a run that takes an image's rows as they are decoded stays within
  // the limits: the rows the decoder holds at once (rows of width pixels, at
  // most the image's height) under the pixel limit, and what the whole run
  // holds meanwhile (bytes: the decoder's buffers and what the rows go into)
  // with the run's own overhead under the ceiling. kTooLarge at once, with
  // the cause set, or kOk once there is room: like admitImageWhenRoom, it
  // waits for the jobs beside this one, then holds the bytes for the job.
  CodecStatus admitStreamWhenRoom(std::uint64_t width, std::uint64_t height, std::uint64_t rows,
                                  std::uint64_t bytes) const;

  // The estimated peak of a whole run over such an image, in bytes, above
  // what the process held when the budget was measured.
  static std::uint64_t runPeak(std::uint64_t pixels, Layout layout, unsigned heldBeside = 0);

 private:
  std::uint64_t maxPixels_;
  std::uint64_t ceiling_;
  std::string ceilingSource_;
  const OutputFormatRow* output_;
};

// The least memory limit of the process's cgroup and its ancestors, cgroup v2
// (memory.max under mountRoot) or v1 (memory.limit_in_bytes under
// mountRoot/memory), for the groups listed in selfCgroup (/proc/self/cgroup);
// 0 when there is none. Inside a cgroup namespace the path reads "/" and the
// files at the mount's root are the container's own.
std::uint64_t cgroupMemoryLimit(const std::string& selfCgroup, const std::string& mountRoot);

}  // namespace korvanel::platform
