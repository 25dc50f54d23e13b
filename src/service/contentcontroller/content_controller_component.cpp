/*
 * Gives the petition request and response their field walks, registers the component and sends a
 * petition as an RPC job. A caller fills a FilePetitionRequest and passes it to filePetition,
 * which hands a job to the component manager and so to the connection; the job is typed for a
 * FilePetitionResponse and holds the caller's callback.
 */
#include "service/contentcontroller/content_controller_component.h"

namespace Vexil {
namespace MoxContentController {
namespace {
constexpr uint32_t W(uint32_t tag) { return tag << 8; }
}  // namespace

bool FilePetitionRequest::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  const auto& r = static_cast<const FilePetitionRequest&>(reference);
  v.visitMap(root, *this, W(0x86EDB0), mAttributes, r.mAttributes);
  v.visitObjectId(root, *this, W(0x8EFA64), mTarget, r.mTarget);
  // String limits count the terminator: 65 here allows the 64 characters noted in the header, 361
  // allows 360 and 13 allows 12.
  v.visitString(root, *this, W(0x8EFD39), mReason, r.mReason, "", 65);
  v.visitString(root, *this, W(0xC34925), mDetail, r.mDetail, "", 361);
  v.visitString(root, *this, W(0xCF58AA), mComplaint, r.mComplaint, "", 361);
  v.visitString(root, *this, W(0xD2DEAF), mTimeZone, r.mTimeZone, "", 13);
  v.visitList(root, *this, W(0xD329F4), mOwnerIds, r.mOwnerIds);
  return true;
}

bool FilePetitionResponse::visit(TdfVisitor& v, Tdf& root, const Tdf& reference) {
  v.visitString(root, *this, W(0x9F5A64), mPetitionId, static_cast<const FilePetitionResponse&>(reference).mPetitionId,
                "", 37);
  return true;
}

}  // namespace MoxContentController

bool MoxContentControllerComponent::createComponent(ComponentManager* manager) {
  return manager && manager->addComponent(COMPONENT_ID, &MoxContentControllerComponent::newComponent);
}

Component* MoxContentControllerComponent::newComponent(ComponentManager* manager) {
  // Has to come from the long-lived group, since the manager's destructor frees its components
  // through that group.
  return GroupNew<MoxContentControllerComponent>(kGroupLongLived, manager);
}

const char* MoxContentControllerComponent::getCommandName(uint16_t command_id) const {
  switch (command_id) {
    case 1: return "filePetition";
    case 2: return "fetchContent";
    case 3: return "showContent";
    default: return "";
  }
}

const char* MoxContentControllerComponent::getErrorName(uint32_t code) const {
  return code == 0x1001B ? "MOXCONTENTCONTROLLER_ERR_CONTENT_NOT_FOUND" : "";
}

uint32_t MoxContentControllerComponent::filePetition(const FilePetitionJob::Callback& callback,
                                                     MoxContentController::FilePetitionRequest& request) {
  RpcJobBase* job = NewJob<FilePetitionJob>(COMPONENT_ID, CMD_FILE_PETITION, callback);
  if (!job) return 0;
  // sendRequest owns the job from here on. The component needs a manager for this call, and the
  // timeout is 10000 ms.
  return getComponentManager()->sendRequest(nullptr, COMPONENT_ID, CMD_FILE_PETITION, &request, job, 0, 10000);
}

}  // namespace Vexil
