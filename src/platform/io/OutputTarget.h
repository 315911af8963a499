// Placing an output: writing the bytes wherever its name points, without ever
// replacing what the user did not name. errno values of writing become
// statuses here.
#pragma once

#include <cstdint>
#include <string>

struct stat;

#include "platform/formats/Codec.h"
#include "platform/Flat.h"
#include "platform/image/Pixels.h"
#include "platform/io/Temporaries.h"

namespace korvanel::platform {

// How a new file is first made before it takes its name (Temporaries.h).
// kUnnamed is an O_TMPFILE file that has no name at all until it is complete,
// so nothing is left behind whatever kills the process; where the file
// system has none, kNamed is used instead: a hidden ".korvanel-XXXXXX" beside
// the target, removed on failure and on the signals that end a run. kNamed is
// also asked for directly by tests of that path.
enum class Temporaries { kUnnamed, kNamed };

// The output, written where its name points. open() decides once, from what
// the name is at that moment, how the bytes get there:
//  - "-" and the names of an open descriptor (text/StreamNames.h): that
//    descriptor. Written into as a stream.
//  - a character device or a FIFO (through links too): opened and written
//    into; nothing is created, renamed or removed.
//  - a new name: a new file in the folder, given the name when complete.
//  - an existing regular file, symbolic links followed to it: a new file
//    beside the real file, given its mode, owner, group and extended
//    attributes (ACLs among them), flushed to the disk and renamed over it.
//    A file with other hard links, in a folder the user may not write, or
//    whose owner or group the user could not give a new file, is rewritten in
//    place instead, once the whole output is held in memory and its space
//    reserved (a kill during that rewrite can leave old and new mixed).
//  - anything else is refused with Status::AccessDenied and left as it is: a
//    directory, a block device, a socket, a file the user may not write, a
//    dangling link, a link loop, and a link in a shared sticky folder (such
//    as /tmp) that neither the user nor the folder's owner owns.
// Links are followed one step at a time, each checked, and the folder that
// holds the final name is held open: every later step works in that folder,
// and the final name is opened without following links and must be the very
// file that was checked, so nothing swapped in meanwhile is ever written.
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
  // Whether the whole output is kept in memory until commit(): a file
  // rewritten in place.
  bool holdsWholeOutput() const { return kind_ == Kind::kInPlace; }

 private:
  enum class Kind { kNone, kStream, kNewFile, kReplace, kInPlace };

  Status openStream(int fd, bool ownsFd);
  Status openTemporary();
  Status openRegular(const struct stat& info, bool throughProc);
  Status openChecked(int flags, const struct stat& checked, bool throughProc, int& fd);
  bool flushBuffer();
  // Marks the output failed, keeping the first error as the cause.
  void fail(int error);
  void startWriteback();
  Status linkNewFile();
  Status replaceOldFile();
  Status rewriteInPlace();
  Status closeOutput();
  void discard();

  Kind kind_ = Kind::kNone;
  Temporaries temporaries_ = Temporaries::kUnnamed;
  int folderFd_ = -1;      // the folder that holds the final name (O_PATH)
  std::string name_;       // the final name in that folder
  int checkedFd_ = -1;     // the existing file that was checked (O_PATH)
  std::string realPath_;   // its path, links followed, for what has no *at form
  NamedTemporary temporary_;  // a named temporary file in the folder, while one exists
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
