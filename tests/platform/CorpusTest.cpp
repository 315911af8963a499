// The public conformance suites in tests/corpus: every file that two mature
// decoders both read must open here too, with their size; every other file
// must open sanely or fail with a status, never crash. Prints the counts per
// format.
#include <gtest/gtest.h>

#include <iostream>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Flat.h"
#include "text/ArgumentText.h"

namespace korvanel::platform {
namespace {

namespace fs = std::filesystem;

// Opens the image files listed in the corpus index through the flat bitmap calls, one test run per
// format name. The index is parsed into entries keyed by column name, and each run takes the
// entries whose format column equals its parameter. What the index records for the two reference
// decoders decides whether a failed open or a different size counts against the file. Two tables
// keyed by suite and path hold the accepted exceptions. The platform is started before the first
// bitmap is made and shut down after the last one is disposed of.
fs::path corpusRoot() { return KORVANEL_CORPUS; }

// Commas inside quotes are data and a doubled quote inside quotes is one quote character, so
// a,"b,""c""" gives the two fields a and b,"c". The list starts with one empty field, so an empty
// line gives one field, not none. A record has to fit on one line, since the caller reads line by
// line.
std::vector<std::string> splitCsvLine(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // The doubled quote has to be tested before the closing one. Otherwise the pair would close
      // and reopen the quotes and the character would be lost.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      // Opens the next field even when nothing follows, so a trailing comma gives a last empty
      // field.
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

struct Entry {
  std::map<std::string, std::string> field;
  // at() throws for a column the header lacks, so a misspelt name stops the test instead of
  // reading as empty.
  const std::string& operator[](const std::string& name) const { return field.at(name); }
};

std::vector<Entry> readIndex(const fs::path& csv) {
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = splitCsvLine(line);
  std::vector<Entry> entries;
  while (std::getline(in, line)) {
    const std::vector<std::string> values = splitCsvLine(line);
    Entry e;
    // A short row is filled up with empty strings, so looking up a header column cannot throw;
    // values beyond the header are dropped.
    for (std::size_t i = 0; i < header.size(); ++i) e.field[header[i]] = i < values.size() ? values[i] : "";
    entries.push_back(std::move(e));
  }
  return entries;
}

// A file read with a warning still counts as read, but one reference alone is not enough to demand
// that it opens here.
bool bothReferencesRead(const Entry& e) {
  const auto read = [](const std::string& v) { return v == "ok" || v == "warning"; };
  return read(e["pillow"]) && read(e["magick"]);
}

// Files both references read that this platform refuses on purpose.
// A damaged file is a failure here, never a half-decoded image.
const std::map<std::string, std::string> kDeliberateRejections = {
    {"go-image/std/image/testdata/video-001.q50.410.progressive.jpeg",
     "scan data ends inside a segment (ImageMagick: premature end of data segment); decoded, it is visibly garbled"},
    {"go-image/std/image/testdata/video-001.q50.411.progressive.jpeg",
     "scan data ends inside a segment (ImageMagick: premature end of data segment); decoded, it is visibly garbled"},
    {"go-image/std/image/testdata/video-001.q50.420.progressive.jpeg",
     "scan data ends inside a segment (ImageMagick: premature end of data segment); decoded, it is visibly garbled"},
    {"go-image/std/image/testdata/video-001.q50.422.progressive.jpeg",
     "scan data ends inside a segment (ImageMagick: premature end of data segment); decoded, it is visibly garbled"},
    {"go-image/std/image/testdata/video-001.q50.440.progressive.jpeg",
     "scan data ends inside a segment (ImageMagick: premature end of data segment); decoded, it is visibly garbled"},
    {"go-image/std/image/testdata/video-001.q50.444.progressive.jpeg",
     "scan data ends inside a segment (ImageMagick: premature end of data segment); decoded, it is visibly garbled"},
    {"image-rs/regression/tiff/clusterfuzz-testcase-minimized-fuzzer_script_tiff-5026894169374720.tif",
     "its JPEG data ends early; libjpeg would pad the missing rows with grey"},
};

// Files opened with another size than the index gives, on purpose.
const std::map<std::string, std::string> kDeliberateSizes = {
    {"image-rs/images/gif/anim/oob.gif",
     "the first frame reaches past the logical screen: the screen is kept and the frame clipped"},
    {"image-rs/images/gif/simple/issue_1455_oversized.gif",
     "the first frame is larger than the logical screen: the screen is kept and the frame clipped"},
};

class Corpus : public testing::TestWithParam<std::string> {};

TEST_P(Corpus, FilesOpenAsTheReferencesDidAndNothingCrashes) {
  const fs::path root = corpusRoot();
  // Without this stop a missing index would give no entries, and the loop would pass having tested
  // nothing.
  ASSERT_TRUE(fs::exists(root / "index.csv")) << "no corpus at " << root;
  GdiplusStartupInput input;
  std::uintptr_t token = 0;
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Status::Ok);

  std::map<int, int> byStatus;
  int files = 0;
  for (const Entry& e : readIndex(root / "index.csv")) {
    if (e["format"] != GetParam()) continue;
    ++files;
    // Joined with a plain slash, not taken from the path object, so it matches the table keys
    // whatever separator the system uses.
    const std::string key = e["suite"] + "/" + e["path"];
    const fs::path path = root / e["suite"] / e["path"];
    EXPECT_TRUE(fs::is_regular_file(path)) << key << " is listed in the index but missing";
    GpBitmap* bitmap = nullptr;
    const Status status = GdipCreateBitmapFromFile(text::widenArgument(path.string()).c_str(), &bitmap);
    ++byStatus[static_cast<int>(status)];
    if (status == Status::Ok) {
      unsigned width = 0, height = 0;
      GdipGetImageWidth(bitmap, &width);
      GdipGetImageHeight(bitmap, &height);
      // ICO files are opened and locked but their size is not compared.
      if (GetParam() != "ICO" && !e["width"].empty() && bothReferencesRead(e) && !kDeliberateSizes.count(key)) {
        EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), e["width"] + "x" + e["height"]) << key;
      }
      // Locks each opened file in both formats, also those the references could not read. The
      // pixels are not compared; the lock only has to succeed.
      for (PixelFormat format : {PixelFormat24bppRGB, PixelFormat32bppARGB}) {
        BitmapData data{};
        EXPECT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, format, &data), Status::Ok) << key;
        GdipBitmapUnlockBits(bitmap, &data);
      }
      GdipDisposeImage(bitmap);
    } else if (bothReferencesRead(e)) {
      const auto deliberate = kDeliberateRejections.find(key);
      if (deliberate == kDeliberateRejections.end()) {
        ADD_FAILURE() << key << " was read by both references but gave status " << static_cast<int>(status);
      }
    }
  }
  GdiplusShutdown(token);

  std::ostringstream summary;
  summary << GetParam() << ": " << files << " files; by status:";
  for (const auto& [status, count] : byStatus) summary << " " << status << "=" << count;
  std::cout << summary.str() << std::endl;
  RecordProperty("summary", summary.str());
}

// Each value is also the test's name suffix, so it must stay unique and made of letters, digits or
// underscores. Index rows with a format not listed here are not selected by any run.
INSTANTIATE_TEST_SUITE_P(Formats, Corpus, testing::Values("PNG", "JPEG", "GIF", "TIFF", "WEBP", "BMP", "ICO", "unknown"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace korvanel::platform
