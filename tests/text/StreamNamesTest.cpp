// Which output names mean a descriptor the process already has: the rule both
// the platform and the command line use. Names only; nothing is opened.
#include "text/StreamNames.h"

#include <gtest/gtest.h>

#include <string>

namespace korvanel::text {
namespace {

struct NameCase {
  const char* name;
  int descriptor;  // -1: no descriptor
};

TEST(StreamNames, EachNameMeansTheDescriptorTheKernelReadsInIt) {
  const NameCase cases[] = {
      {"/dev/stdout", 1},        {"/dev/stderr", 2},         {"/dev/fd/1", 1},
      {"/dev/fd/01", 1},         {"/dev/fd/2", 2},           {"/dev/fd/10", 10},
      {"/proc/self/fd/1", 1},    {"/proc/thread-self/fd/001", 1},
      {"-", -1},                 {"out.png", -1},            {"/dev/stdoutx", -1},
      {"/dev/fd/", -1},          {"/dev/fd/1x", -1},         {"/dev/fd/-1", -1},
      {"dev/fd/1", -1},          {"/proc/1/fd/1", -1},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(descriptorNamedBy(c.name), c.descriptor);
  }
}

TEST(StreamNames, StandardOutputIsTheDashOrANameOfDescriptorOne) {
  for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/dev/fd/01", "/proc/self/fd/1", "/proc/thread-self/fd/001"}) {
    EXPECT_TRUE(namesStandardOutput(name)) << name;
  }
  for (const char* name : {"/dev/fd/2", "/dev/stderr", "/dev/fd/11", "--", "stdout", ""}) {
    EXPECT_FALSE(namesStandardOutput(name)) << name;
  }
}

}  // namespace
}  // namespace korvanel::text
