#include "media/movie/player/movie_event_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace qn::movie {
namespace {

double g_now = 0;
double FakeClock() { return g_now; }

std::string ReadGolden(const char* name) {
  std::ifstream in(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two tags: one with closed and still-open events, one whose begin marks
// overflow the entry capacity; an end closes the newest matching begin.
TEST(MovieEventLog, ReportMatchesTheGoldenFile) {
  EventTag decode("  Decode: ");
  EventTag copy("  Copy: ");
  MovieEventLogger log(4, 4, &FakeClock);
  g_now = 1.0;
  log.Begin(&decode, 0);
  g_now = 3.5;
  log.End(0, &decode);
  log.Begin(&copy, 0);
  g_now = 4.0;
  log.Begin(&copy, 0);  // same tag and value: the end below closes this one
  g_now = 6.0;
  log.End(0, &copy);
  log.Begin(&decode, 1);  // never ended: end 0, a negative duration
  log.Begin(&decode, 2);  // past the capacity: dropped
  log.End(7, &decode);    // no begin: nothing changes
  const std::string report = log.FormatReport();
  EXPECT_EQ(report, ReadGolden("event_log_golden.txt"));
  EXPECT_EQ(decode.index.load(), 0);
  EXPECT_EQ(copy.index.load(), 1);
}

TEST(MovieEventLog, DestroyForgetsTheTags) {
  EventTag tag("  Tag: ");
  {
    MovieEventLogger log(4, 1, &FakeClock);
    log.Begin(&tag, 0);
    EXPECT_EQ(tag.index.load(), 0);
  }
  EXPECT_EQ(tag.index.load(), -1);
  MovieEventLogger* none = nullptr;
  LogBegin(none, &tag, 0);  // no logger: nothing happens
  EXPECT_EQ(tag.index.load(), -1);
}

}  // namespace
}  // namespace qn::movie
