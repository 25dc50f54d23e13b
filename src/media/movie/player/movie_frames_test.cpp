#include "media/movie/player/movie_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qn::movie {
namespace {

// Frames with the repeat mark hand their number to the frame before them,
// walking from the back, so a run of marks keeps the first picture up.
TEST(VideoRenderableManager, RepeatMarksKeepTheEarlierPictureUp) {
  const struct {
    std::string marks;  // one letter a frame, in frame order: r marked, . not
    std::vector<int32_t> want;
  } cases[] = {
      {"...", {0, 1, 2}},
      {"..r", {0, 2, 2}},
      {"r..", {0, 1, 2}},  // nothing lies before the first
      {".rr", {2, 2, 2}},
      {".r.r", {1, 1, 3, 3}},
  };
  for (const auto& c : cases) {
    std::vector<VideoRenderable> frames(c.marks.size());
    VideoRenderableManager m;
    for (size_t k = 0; k < frames.size(); ++k) {
      frames[k].frame_number = static_cast<int32_t>(k);
      frames[k].repeat = c.marks[k] == 'r';
      m.InsertFilled(&frames[k]);
    }
    m.ApplyRepeatMarks();
    std::vector<int32_t> got;
    for (size_t k = 0; k < frames.size(); ++k) got.push_back(m.FilledAt(k)->frame_number);
    EXPECT_EQ(got, c.want) << c.marks;
  }
}

}  // namespace
}  // namespace qn::movie
