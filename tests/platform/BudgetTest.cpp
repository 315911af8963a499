// The run's budget: the pixel limit, the refusals
// and their causes, and the cgroup limit read from a cgroup tree.
#include "platform/memory/Budget.h"
#include "platform/formats/OutputFormats.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "ScratchFolder.h"
#include "platform/Cause.h"
#include "platform/Flat.h"
#include "platform/memory/RunMemory.h"

namespace korvanel::platform {
namespace {

// The cause outlives the call that set it, so it is cleared before each test to keep an earlier
// refusal from showing up in the checks.
class BudgetTest : public testing::Test {
 protected:
  void SetUp() override { clearFailureCause(); }
  std::string cause() const { return lastFailureCause(); }
};

TEST_F(BudgetTest, ThePixelLimitComesFirstAndNamesTheSizeAndTheWayToRaiseIt) {
  const Budget budget(1000, 1 << 30, "physical memory");
  EXPECT_EQ(budget.admitImageWhenRoom(40, 25, Layout::kBgr24), CodecStatus::kOk);
  EXPECT_EQ(cause(), "");
  EXPECT_EQ(budget.admitImageWhenRoom(1001, 1, Layout::kBgra32), CodecStatus::kTooLarge);
  EXPECT_EQ(cause(), "image of 1001x1 pixels is above the limit of 1000 pixels (--max-pixels raises it)");
}

TEST_F(BudgetTest, WithoutAPixelLimitTheRunsPeakMustFitTheCeiling) {
  const std::uint64_t pixels = 1000 * 1000;
  const Budget budget(0, Budget::runPeak(pixels, Layout::kBgra32), "RLIMIT_AS");
  EXPECT_EQ(budget.admitImageWhenRoom(1000, 1000, Layout::kBgra32), CodecStatus::kOk);
  EXPECT_EQ(budget.admitImageWhenRoom(1000, 1000, Layout::kBgr24), CodecStatus::kOk) << "opaque runs take less";
  EXPECT_EQ(budget.admitImageWhenRoom(1000, 1000, Layout::kBgra32, 8), CodecStatus::kTooLarge)
      << "a decoder's own canvases";
  EXPECT_EQ(cause().rfind("image of 1000x1000 pixels needs about ", 0), 0u) << cause();
  EXPECT_NE(cause().find("this process may use (RLIMIT_AS)"), std::string::npos) << cause();
  // Sides far beyond any limit do not overflow into a small product.
  EXPECT_EQ(Budget(0, ~std::uint64_t{0} >> 1, "physical memory")
                .admitImageWhenRoom(std::uint64_t{1} << 32, 1 << 31, Layout::kBgr24),
            CodecStatus::kTooLarge);
}

// A run fed rows as they are decoded holds them and what they go into, not
// the image: its rows count against the pixel limit (never more of them than
// the image has), all it holds against the ceiling.
TEST_F(BudgetTest, AStreamedRunWeighsTheRowsItHoldsAndItsWholeMemory) {
  const Budget budget(1000, std::uint64_t{64} << 20, "RLIMIT_AS");
  EXPECT_EQ(budget.admitStreamWhenRoom(400, 100, 3, 0), CodecStatus::kTooLarge);
  EXPECT_EQ(cause(),
            "image of 400x100 pixels: fitted as it is decoded, 3 of its rows are held at once, 1200 pixels, above "
            "the limit of 1000 pixels (--max-pixels raises it)");
  EXPECT_EQ(budget.admitStreamWhenRoom(500, 2, 3, 0), CodecStatus::kOk) << "two rows of 500 pixels";
  EXPECT_EQ(budget.admitStreamWhenRoom(1000, 100000, 1, std::uint64_t{32} << 20), CodecStatus::kOk);
  clearFailureCause();
  EXPECT_EQ(budget.admitStreamWhenRoom(10, 10, 3, std::uint64_t{64} << 20), CodecStatus::kTooLarge);
  EXPECT_EQ(cause().rfind("image of 10x10 pixels, fitted as it is decoded, needs about ", 0), 0u) << cause();
  EXPECT_NE(cause().find("this process may use (RLIMIT_AS)"), std::string::npos) << cause();
  releaseRunMemory();
}

// Where decoded images are written at their own size, a size the output
// format cannot describe is refused first: no limit or memory would help.
TEST_F(BudgetTest, ASizeBeyondTheOutputFormatIsRefusedBeforeTheOtherLimits) {
  const Budget lvgl(1000, 1 << 30, "physical memory", findOutputFormat(OutputFormat::LvglBin));
  EXPECT_EQ(lvgl.admitImageWhenRoom(32768, 1, Layout::kBgr24), CodecStatus::kUnsupported);
  EXPECT_EQ(cause(),
            "image of 32768x1 pixels is too large for the output: -f lvglbin holds at most 32767 pixels wide and "
            "65535 high");
  EXPECT_EQ(lvgl.admitImageWhenRoom(1, 65536, Layout::kBgra32), CodecStatus::kUnsupported);
  EXPECT_EQ(lvgl.admitImageWhenRoom(1, 65535, Layout::kBgr24), CodecStatus::kTooLarge) << "the pixel limit";
  EXPECT_EQ(lvgl.admitImageWhenRoom(40, 25, Layout::kBgr24), CodecStatus::kOk);
  EXPECT_EQ(Budget(0, 1 << 30, "physical memory", findOutputFormat(OutputFormat::Png))
                .admitImageWhenRoom(40000, 1, Layout::kBgr24),
            CodecStatus::kOk);
  releaseRunMemory();
}

class CgroupTest : public testing::Test {
 protected:
  // Joins the strings before making a path, since the path operator would drop root_ in front of
  // an absolute path. Writing the same path again replaces its text.
  void put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root_ + path).parent_path());
    std::ofstream(root_ + path) << text;
  }
  // Must be declared before root_, which is initialised from it.
  scratch::ScratchFolder folder_{"cgroup"};
  const std::string root_ = folder_.path();
};

TEST_F(CgroupTest, VersionTwoTakesTheLeastOfTheGroupAndItsAncestors) {
  put("/self", "0::/user.slice/job\n");
  put("/fs/memory.max", "max\n");
  put("/fs/user.slice/memory.max", "4000000000\n");
  put("/fs/user.slice/job/memory.max", "max\n");
  // "max" sets no limit, so the parent's value holds until the group gets a smaller one.
  EXPECT_EQ(cgroupMemoryLimit(root_ + "/self", root_ + "/fs"), 4000000000u);
  put("/fs/user.slice/job/memory.max", "268435456\n");
  EXPECT_EQ(cgroupMemoryLimit(root_ + "/self", root_ + "/fs"), 268435456u);
}

TEST_F(CgroupTest, VersionOneReadsTheMemoryHierarchy) {
  // The line naming the memory controller picks the group; the cpu line's path must not be used.
  put("/self", "5:cpu,cpuacct:/other\n4:memory:/box/run\n0::/\n");
  put("/fs/memory/memory.limit_in_bytes", "9223372036854771712\n");  // no limit, as v1 writes it
  put("/fs/memory/box/run/memory.limit_in_bytes", "1073741824\n");
  EXPECT_EQ(cgroupMemoryLimit(root_ + "/self", root_ + "/fs"), 1073741824u);
}

// Zero stands for no limit, both when the process's group file is absent and when the group has no
// limit file.
TEST_F(CgroupTest, NoGroupOrNoFileIsNoLimit) {
  EXPECT_EQ(cgroupMemoryLimit(root_ + "/absent", root_ + "/fs"), 0u);
  put("/self", "0::/\n");
  EXPECT_EQ(cgroupMemoryLimit(root_ + "/self", root_ + "/fs"), 0u);
}

}  // namespace
}  // namespace korvanel::platform
