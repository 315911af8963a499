// Reading an input: a file by its name, or standard input, bounded by what
// this process may hold. errno values of reading become statuses here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Flat.h"
#include "platform/image/Pixels.h"
#include "platform/memory/Budget.h"

namespace korvanel::platform {

// An input, by the name typed: "-" is standard input. A regular file is read
// up to the size it had when opened. A stream (a FIFO, a character device
// such as /dev/stdin, a socket) is read to its end, within what its header
// allows. Directories and block devices are refused.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Status::FileNotFound when the path does not exist, Status::IoError when
  // it may not be read, Status::UnknownImageFormat when it is nothing that can
  // be read to an end.
  Status open(const std::string& path);
  // The whole input, refused when larger than the budget lets this process
  // hold.
  // A stream's header is checked as soon as it arrives (StreamProbe, Sniff.h):
  // a stream of zeros or of text, or a header no image can follow, is refused
  // at once, and a stream is read no further than the image it declares can
  // need.
  Status readAll(PixelBuffer& bytes, std::size_t& size, const Budget& budget = Budget::current());

 private:
  Status readStream(PixelBuffer& bytes, std::size_t& size, const Budget& budget);

  int fd_ = -1;
  bool stream_ = false;
  bool fifo_ = false;
  std::uint64_t declared_ = 0;  // a regular file's bytes from where reading starts
};

}  // namespace korvanel::platform
