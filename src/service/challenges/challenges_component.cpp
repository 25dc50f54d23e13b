/*
 * Describes how the challenge messages are laid out on the wire and turns the update notification
 * into a typed object for a handler. Each visit method walks its fields once for whichever visitor
 * is passed in, and onNotification relies on that walk when it decodes a body.
 */
#include "service/challenges/challenges_component.h"

#include "service/zevu2/zevu2.h"

namespace Vexil {
namespace {

// Moves a 24-bit tag into the top three bytes: 0xA64000 becomes 0xA6400000.
constexpr uint32_t W(uint32_t tag) { return tag << 8; }

}  // namespace

namespace ZanvilChallenges {

// The reference must be the same class, as the cast is unchecked. Fields are visited in ascending
// tag order.
bool ZanvilChallenge::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ZanvilChallenge&>(reference);
  v.visitInt32(root, *this, W(0xA64000), mId, r.mId, 0);
  v.visitString(root, *this, W(0xA6D867), mThirdText, r.mThirdText, "", 513);
  v.visitString(root, *this, W(0xD25E34), mDescription, r.mDescription, "", 1025);
  v.visitString(root, *this, W(0xD29D2C), mTitle, r.mTitle, "", 257);
  v.visitList(root, *this, W(0xDE1B2C), mEntries, r.mEntries);
  return true;
}

bool ZanvilChallengesGetResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const ZanvilChallengesGetResponse&>(reference);
  v.visitList(root, *this, W(0x8E886C), mChallenges, r.mChallenges);
  v.visitInt32(root, *this, W(0xBB5B40), mNumber, r.mNumber, 0);
  v.visitString(root, *this, W(0xD25E34), mDescription, r.mDescription, "", 1025);
  v.visitString(root, *this, W(0xD29D2C), mTitle, r.mTitle, "", 257);
  return true;
}

}  // namespace ZanvilChallenges

// Returns false for a null manager.
bool ZanvilChallengesComponent::createComponent(ComponentManager* manager) {
  return manager && manager->addComponent(COMPONENT_ID, &ZanvilChallengesComponent::newComponent);
}

Component* ZanvilChallengesComponent::newComponent(ComponentManager* manager) {
  return GroupNew<ZanvilChallengesComponent>(kGroupLongLived, manager);
}

const char* ZanvilChallengesComponent::getCommandName(uint16_t command_id) const {
  return command_id == 2 ? "getChallenges" : "";
}

const char* ZanvilChallengesComponent::getNotificationName(uint16_t notification_id) const {
  return notification_id == NOTIFY_UPDATED_CHALLENGES ? "UpdatedChallenges" : "";
}

// Number 1 in the high half, the component id in the low half; other codes give an empty string.
const char* ZanvilChallengesComponent::getErrorName(uint32_t code) const {
  return code == ((1u << 16) | COMPONENT_ID) ? "ZANVILCHALLENGES_ERR_UNKNOWN" : "";
}

void ZanvilChallengesComponent::onNotification(uint16_t notification_id, const uint8_t* body, uint32_t length) {
  if (notification_id != NOTIFY_UPDATED_CHALLENGES) return;
  ZanvilChallenges::ZanvilChallengesGetResponse response(kGroupDefault);
  Zevu2Decoder decoder(false);
  // A list that does not decode whole is no list: nobody is told.
  if (!decoder.decode(response, body, length)) return;
  // The response lives on this stack frame, so a handler must copy whatever it wants to keep.
  if (handler_.invoker != nullptr) handler_.invoker(handler_, response);
}

}  // namespace Vexil
