#include "gameplay/rewards/rewards.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class FakeHost : public WelcomeHost {
 public:
  int32_t TotalSparks() override { return sparks; }
  float NowSeconds() override { return now; }
  void ShowWelcomeMessage() override { Note("message"); }
  void StartFireworks(float, float, float z) override {
    Note("fireworks");
    EXPECT_EQ(z, 3.0f);
  }
  void StopFireworks() override { Note("stop"); }
  void WelcomeSkipped() override { Note("skipped"); }
  // Seconds since the first update, which the sequence takes as its start.
  void Note(const char* what) {
    char text[32];
    std::snprintf(text, sizeof text, "%s@%.2f", what, now - 1.0f);
    log.push_back(text);
  }
  int32_t sparks = 0;
  float now = 1.0f;  // quarter seconds are exact in a float
  std::vector<std::string> log;
};

void Advance(Welcome& welcome, FakeHost& host, float until, float step) {
  for (; host.now <= until; host.now += step) welcome.Update(host);
}

TEST(WelcomeTest, NewPlayerSeesMessageThenFireworksOnceARun) {
  Welcome welcome;
  FakeHost host;
  welcome.Reset();
  Advance(welcome, host, 12.0f, 0.25f);
  EXPECT_EQ(host.log, (std::vector<std::string>{"message@3.25", "fireworks@5.25", "stop@10.00"}));
  EXPECT_FALSE(welcome.Active());
  // A second game start in the same run shows nothing.
  host.log.clear();
  welcome.Reset();
  Advance(welcome, host, 25.0f, 0.25f);
  EXPECT_TRUE(host.log.empty());
}

// However the sequence ends (a spark, or updates too far apart to see the
// stop window), fireworks that started are stopped.
TEST(WelcomeTest, EveryEndStopsFireworksThatRun) {
  struct Case {
    float sparksAt;  // seconds after the start; 0: a spark from the start
    float step;
    std::vector<std::string> log;
  } cases[] = {{0.0f, 0.25f, {}},
               {6.0f, 0.25f, {"message@3.25", "fireworks@5.25", "stop@6.25"}},
               {20.0f, 1.75f, {"message@3.50", "fireworks@5.25", "stop@10.50"}}};
  for (const Case& c : cases) {
    Welcome welcome;
    FakeHost host;
    welcome.Reset();
    host.sparks = c.sparksAt == 0.0f ? 1 : 0;
    Advance(welcome, host, 1.0f + c.sparksAt, c.step);
    host.sparks = 1;
    Advance(welcome, host, 30.0f, c.step);
    EXPECT_EQ(host.log, c.log) << c.sparksAt;
    EXPECT_FALSE(welcome.Active());
  }
}

TEST(FadeTimerTest, CountsDownUpAndHoldsWhilePaused) {
  FadeTimer down;
  FadeTimer::Start(&down, 2.0f, 1000);
  int updates = 0;
  while (!down.Done() && updates < 10) FadeTimer::Update(&down, 500, 1000 + 500 * ++updates);
  EXPECT_EQ(updates, 4);
  EXPECT_EQ(down.value, 0);
  EXPECT_EQ(down.lastClock, 3000);

  FadeTimer up;
  up.mode = FadeTimer::kCountUp;
  up.target = 1200;
  for (int i = 0; i < 3; ++i) FadeTimer::Update(&up, 500, 0);
  EXPECT_TRUE(up.Done());
  EXPECT_EQ(up.value, 1200);

  FadeTimer paused;
  FadeTimer::Start(&paused, 1.0f, 0);
  paused.status |= FadeTimer::kPaused;
  FadeTimer::Update(&paused, 5000, 5000);
  EXPECT_EQ(paused.value, 1000);
  EXPECT_FALSE(paused.Done());
  paused.status = FadeTimer::kResetRequested;
  FadeTimer::Update(&paused, 10, 5010);
  EXPECT_EQ(paused.mode, 0);
  EXPECT_EQ(paused.value, 0);
  EXPECT_EQ(paused.status, 0);
}

}  // namespace

namespace {

class FakeCogs : public CogEffectHost {
 public:
  uint32_t Request(const char* name) override {
    EXPECT_STREQ(name, "EL_Zanvil_Creative_Spark_Cog");
    return ++made;
  }
  void Release(uint32_t e) override { Log("release", e); }
  void Place(uint32_t e, float x, float, float) override {
    Log(x == 0 ? "origin" : x == 1000 ? "away" : "at", e);
  }
  void Start(uint32_t e) override { Log("start", e); }
  void Stop(uint32_t e) override { Log("stop", e); }
  void SetScale(uint32_t e, float s) override { Log(s == 0 ? "scale 0" : "scale 1", e); }
  float NowSeconds() override { return 7.5f; }
  void Log(const char* what, uint32_t e) { log.push_back(std::string(what) + " " + std::to_string(e)); }
  uint32_t made = 0;
  std::vector<std::string> log;
};

}  // namespace

// Prepared slots hold silent cogs (a second game start replaces them); a
// started slot shows its cog where asked until the reset sends every cog away.
TEST(SparkCogSlotsTest, PreparedSilentStartedWhereAskedAndResetAway) {
  SparkCogSlots cogs;
  FakeCogs host;
  cogs.Prepare(host);
  ASSERT_EQ(host.made, 32u);
  EXPECT_EQ(std::vector<std::string>(host.log.begin(), host.log.begin() + 5),
            (std::vector<std::string>{"origin 1", "start 1", "scale 0 1", "stop 1", "origin 2"}));
  EXPECT_EQ(host.log.back(), "stop 32");
  host.log.clear();
  cogs.Prepare(host);
  EXPECT_EQ(host.log.front(), "release 1");
  EXPECT_EQ(cogs.At(0).effect, 33u);

  host.log.clear();
  cogs.Start(host, 32, 1, 2, 3);  // no such slot
  cogs.Start(host, -1, 1, 2, 3);
  EXPECT_TRUE(host.log.empty());
  cogs.Start(host, 4, 1, 2, 3);
  EXPECT_EQ(host.log, (std::vector<std::string>{"at 37", "scale 1 37", "start 37"}));
  EXPECT_TRUE(cogs.At(4).active);
  EXPECT_EQ(cogs.At(4).startTime, 7.5f);

  // One slot stops where it is; the others are left alone.
  host.log.clear();
  cogs.Stop(host, 4);
  cogs.Stop(host, 32);
  EXPECT_EQ(host.log, (std::vector<std::string>{"stop 37"}));
  EXPECT_FALSE(cogs.At(4).active);
  cogs.Start(host, 4, 1, 2, 3);

  host.log.clear();
  cogs.Reset(host);
  EXPECT_EQ(host.log.size(), 64u);
  EXPECT_EQ(host.log[8], "away 37");
  EXPECT_EQ(host.log[9], "stop 37");
  EXPECT_FALSE(cogs.At(4).active);
}
