// The challenges the service announces, as the game takes them: any body of
// the UpdatedChallenges notification decodes or is dropped cleanly, and a
// decoded list replaces the game's (six entries a challenge at most).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "online/challenges/online_challenges.h"
#include "service/challenges/challenges_component.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size > 1 << 16) return 0;
  std::vector<uint8_t> body(data, data + size);
  Vexil::ZanvilChallengesComponent component(nullptr);
  Vexil::ZanvilChallengesComponent::Handler handler;
  handler.invoker = &Vexil::InvokeMemberNotificationHandler<Vexil::ZanvilChallenges::ZanvilChallengesGetResponse>;
  handler.member = &OnlineChallenges::OnUpdatedChallenges;
  component.setNotificationHandler(handler);
  component.onNotification(0, body.data(), static_cast<uint32_t>(body.size()));
  for (const ChallengeEntry& entry : OnlineChallenges::List()) {
    if (entry.entryCount > OnlineChallenges::kMaxEntries) __builtin_trap();
  }
  OnlineChallenges::ClampedIndex();
  return 0;
}
