// File access for the platform: bounded reading of an input, and writing an
// output wherever its name points. errno values become statuses here and
// nowhere else.
#pragma once

#include <cstdint>
#include <string>

struct stat;

#include "platform/Codec.h"
#include "platform/Flat.h"
#include "platform/Pixels.h"

namespace korvanel::platform {

// An input, by the name typed: "-" is standard input. A regular file is read
// up to the size it had when opened. A stream (a FIFO, a character device
// such as /dev/stdin, a socket) is read to its end. Directories and block
// devices are refused.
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
  // The whole input, refused when larger than this process may hold (Budget.h).
  // A stream's first bytes are sniffed before it is read on, so a stream of
  // zeros or of text is refused at once (Status::UnknownImageFormat).
  Status readAll(PixelBuffer& bytes, std::size_t& size);

 private:
  Status readStream(PixelBuffer& bytes, std::size_t& size);

  int fd_ = -1;
  bool stream_ = false;
  bool fifo_ = false;
  std::uint64_t declared_ = 0;  // a regular file's bytes from where reading starts
};

// How a new file is first made before it takes its name. kUnnamed is an
// O_TMPFILE file that has no name at all until it is complete, so nothing is
// left behind whatever kills the process; where the file system has none,
// kNamed is used instead: a hidden ".korvanel-XXXXXX" beside the target,
// removed on failure and on the signals that end a run (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ) before the process dies of the same
// signal. kNamed is also asked for directly by tests of that path.
enum class Temporaries { kUnnamed, kNamed };

// The output, written where its name points. open() decides once, from what
// the name is at that moment, how the bytes get there:
//  - "-": standard output; /dev/stdout, /dev/stderr, /dev/fd/N and
//    /proc/self/fd/N: that open descriptor. Written into as a stream.
//  - a character device or a FIFO (through links too): opened and written
//    into; nothing is created, renamed or removed.
//  - a new name: a new file in the folder, given the name when complete.
//  - an existing regular file, symbolic links followed to it: a new file
//    beside the real file, given its mode, owner, group and extended
//    attributes (ACLs among them), flushed to the disk and renamed over it.
//    A file with other hard links, in a folder the user may not write, or
//    whose owner or group the user could not give a new file, is rewritten in
//    place instead, once the whole output is ready and its space reserved.
//  - anything else is refused with Status::AccessDenied and left as it is: a
//    directory, a block device, a socket, a file the user may not write, a
//    dangling link, a link loop, and a link in a shared sticky folder (such
//    as /tmp) that neither the user nor the folder's owner owns.
// Until commit() succeeds nothing the name shows changes, except what a
// stream has been given; after a failure no temporary file is left.
class OutputTarget : public ByteSink {
 public:
  OutputTarget() = default;
  ~OutputTarget() override;
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  Status open(const std::string& path, Temporaries temporaries = Temporaries::kUnnamed);
  bool write(const void* data, std::size_t size) override;
  Status commit();

 private:
  enum class Kind { kNone, kStream, kNewFile, kReplace, kInPlace };

  Status openStream(int fd, bool ownsFd);
  Status openTemporary(const std::string& folder);
  Status openRegular(const std::string& realPath, const struct stat& info, bool linkedThroughProc);
  bool flushBuffer();
  // Marks the output failed, keeping the first error as the cause.
  void fail(int error);
  void startWriteback();
  Status linkNewFile();
  Status replaceOldFile();
  Status rewriteInPlace();
  void discard();

  Kind kind_ = Kind::kNone;
  Temporaries temporaries_ = Temporaries::kUnnamed;
  std::string target_;     // the name the finished file takes (links followed)
  std::string folder_;     // where a new file is made
  std::string temporary_;  // a named temporary file, while one exists
  int fd_ = -1;
  bool ownsFd_ = true;
  bool failed_ = false;
  bool flush_ = false;  // flushed to the disk before it replaces something
  std::uint32_t mode_ = 0;
  std::uint32_t owner_ = 0;
  std::uint32_t group_ = 0;
  PixelBuffer buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t writebackStarted_ = 0;
};

}  // namespace korvanel::platform
