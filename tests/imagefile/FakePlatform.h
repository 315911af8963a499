// A scripted stand-in for the imaging platform's flat operations, linked in
// place of the real platform. Tests say what each file name opens to, which
// encoders exist and which operation fails with which status; the fake logs
// every call and what reached the encoder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Flat.h"

namespace korvanel::platform {
// CLSIDs compare by their 16 bytes.
bool operator==(const CLSID& a, const CLSID& b);
}  // namespace korvanel::platform

namespace korvanel::platform::fake {

enum class Op {
  kStartup,
  kShutdown,
  kCreateFromFile,
  kCreateFromScan0,
  kGetWidth,
  kGetHeight,
  kLock,
  kUnlock,
  kEncodersSize,
  kEncoders,
  kSave,
  kDispose,
};

// The name each operation is logged under: the flat operation's own name.
const char* opName(Op op);

using Bgra = std::array<std::uint8_t, 4>;  // blue, green, red, alpha

// What a file name opens to. Pixels are top row first. A lock view has rows
// of width * bytes-per-pixel + rowPadding bytes (padding filled with
// kPaddingByte); with bottomUp the rows lie bottom row first in memory and
// Stride is negative, Scan0 pointing at the top row.
struct FakeFile {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<Bgra> pixels;
  int rowPadding = 0;
  bool bottomUp = false;
};
inline constexpr std::uint8_t kPaddingByte = 0xEE;

struct FakeEncoder {
  CLSID clsid{};
  std::optional<std::wstring> mimeType;  // nullopt: the record's MimeType is null
  std::wstring codecName = L"Fake";
};

// A lock request as the platform received it.
struct LockCall {
  bool wholeImage = false;  // no rectangle given
  unsigned flags = 0;
  PixelFormat format = 0;
};

// A bitmap made over the caller's rows, as handed over.
struct Scan0Call {
  int width = 0;
  int height = 0;
  int stride = 0;
  PixelFormat format = 0;
  const std::uint8_t* scan0 = nullptr;
};

// One save: what the encoder was given.
struct SaveCall {
  std::wstring path;
  CLSID clsid{};
  bool parametersGiven = false;
  unsigned width = 0;
  unsigned height = 0;
  bool fromScan0 = false;
  // Bitmaps over the caller's rows: the 16-bit words, width per row, read
  // through the rows at the moment of saving; for RGB565A8 bitmaps also the
  // alpha plane, width bytes per row.
  std::vector<std::uint16_t> words;
  std::vector<std::uint8_t> alpha;
  // Bitmaps opened from a file: their pixels at the moment of saving.
  std::vector<Bgra> pixels;
};

struct FakeState {
  // Script.
  std::map<std::wstring, FakeFile> files;  // any other name: FileNotFound
  std::vector<FakeEncoder> encoders;
  // A status injected into an operation: failOn[op] = {status, nth call (1-based; 0 = every call)}.
  std::map<Op, std::pair<Status, int>> failOn;
  // What lastFailureCause() answers.
  std::string failureCause;
  // Called inside GdiplusShutdown, for tests that look at the order of events.
  std::function<void()> onShutdown;

  // Log.
  std::vector<std::string> calls;
  std::map<Op, int> callCount;
  int startups = 0;  // successful ones
  int shutdowns = 0;
  int disposes = 0;      // every dispose, a null handle included
  int nullDisposes = 0;
  int liveBitmaps = 0;   // created and not yet disposed
  int lockedViews = 0;   // locked and not yet unlocked
  std::uintptr_t lastToken = 0;
  std::uintptr_t shutdownToken = 0;
  std::optional<GdiplusStartupInput> startupInput;
  bool startupOutputGiven = false;
  std::vector<std::wstring> openedPaths;
  std::vector<LockCall> locks;
  std::vector<Scan0Call> scan0Bitmaps;
  std::vector<SaveCall> saves;

  bool called(Op op) const { auto it = callCount.find(op); return it != callCount.end() && it->second > 0; }
};

// The one state the fake works on. reset() restores the default script (no
// files, encoders for BMP, JPEG, GIF, TIFF, the raw and C outputs, and PNG)
// and clears the log.
FakeState& state();
void reset();

// The CLSIDs of the default encoder list, and a helper for making others.
CLSID clsidOf(std::uint8_t tag);
inline const CLSID kBmpClsid = clsidOf(0xB1);
inline const CLSID kPngClsid = clsidOf(0xB5);
inline const CLSID kRaw565LeClsid = clsidOf(0xD1);
inline const CLSID kRaw565BeClsid = clsidOf(0xD2);
inline const CLSID kCArrayClsid = clsidOf(0xD3);

// A file of the given size whose every pixel is produced by pixel(x, y).
FakeFile makeFile(unsigned width, unsigned height, const std::function<Bgra(unsigned, unsigned)>& pixel);

}  // namespace korvanel::platform::fake
