// The community challenges of the service: ZanvilChallengesComponent
// (component 2362) decodes the service's "UpdatedChallenges" notification
// into a ZanvilChallengesGetResponse and hands it to the one handler the
// game set. The game never asks for the list; it only arrives this way.
//
// Threads: main thread (inside the hub's idle pass). Bad input: a payload
// that does not decode is dropped (the handler is not called with a half
// list); notification ids other than 0 are ignored.
#ifndef ZANVIL_SERVICE_CHALLENGES_CHALLENGES_COMPONENT_H_
#define ZANVIL_SERVICE_CHALLENGES_CHALLENGES_COMPONENT_H_

#include <cstdint>

#include "service/component/component.h"
#include "service/tdf/tdf.h"

namespace Vexil {
namespace ZanvilChallenges {

class ZanvilChallenge : public Tdf {
 public:
  explicit ZanvilChallenge(uint8_t group = kGroupDefault)
      : Tdf(group), mThirdText(group), mDescription(group), mTitle(group), mEntries(group, "ZanvilChallenge::mEntries") {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<ZanvilChallenge>(group); }
  const char* getClassName() const override { return "ZanvilChallenge"; }
  const char* getFullClassName() const override { return "Vexil::ZanvilChallenges::ZanvilChallenge"; }
  int32_t mId = 0;
  TdfString mThirdText;
  TdfString mDescription;
  TdfString mTitle;
  TdfPrimitiveVector<int32_t> mEntries;
};

class ZanvilChallengesGetResponse : public Tdf {
 public:
  explicit ZanvilChallengesGetResponse(uint8_t group = kGroupDefault)
      : Tdf(group),
        mChallenges(group, "ZanvilChallengesGetResponse::mChallenges"),
        mDescription(group),
        mTitle(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<ZanvilChallengesGetResponse>(group); }
  const char* getClassName() const override { return "ZanvilChallengesGetResponse"; }
  const char* getFullClassName() const override { return "Vexil::ZanvilChallenges::ZanvilChallengesGetResponse"; }
  TdfStructVector<ZanvilChallenge> mChallenges;
  int32_t mNumber = 0;
  TdfString mDescription;
  TdfString mTitle;
};

}  // namespace ZanvilChallenges

class ZanvilChallengesComponent : public Component {
 public:
  static constexpr uint16_t COMPONENT_ID = 2362;
  static constexpr uint16_t NOTIFY_UPDATED_CHALLENGES = 0;
  using Handler = NotificationFunctor<ZanvilChallenges::ZanvilChallengesGetResponse>;

  explicit ZanvilChallengesComponent(ComponentManager* manager) : Component(manager, COMPONENT_ID) {}
  static bool createComponent(ComponentManager* manager);
  static Component* newComponent(ComponentManager* manager);

  const char* getComponentName() const override { return "ZanvilChallengesComponent"; }
  const char* getCommandName(uint16_t command_id) const override;
  const char* getNotificationName(uint16_t notification_id) const override;
  const char* getErrorName(uint32_t code) const override;
  void onNotification(uint16_t notification_id, const uint8_t* body, uint32_t length) override;

  // Copies the functor; an "UpdatedChallenges" notification calls its
  // invoker with it.
  void setNotificationHandler(const Handler& handler) { handler_ = handler; }

 private:
  Handler handler_;
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_CHALLENGES_CHALLENGES_COMPONENT_H_
