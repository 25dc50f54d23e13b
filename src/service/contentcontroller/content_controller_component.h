// The MoxContentController component (id 27): where players' petitions
// against inappropriate content go. It names its commands and its one error
// and sends the one command the game uses, filePetition.
//
// Threads: the service client's thread (the game's main thread).
// Bad input: the reply is decoded by the zevu2 decoder with its bounds; the
// game does not read it.
#ifndef ZANVIL_SERVICE_CONTENTCONTROLLER_CONTENT_CONTROLLER_COMPONENT_H_
#define ZANVIL_SERVICE_CONTENTCONTROLLER_CONTENT_CONTROLLER_COMPONENT_H_

#include <cstdint>

#include "service/component/component.h"
#include "service/rpc/rpc_jobs.h"
#include "service/tdf/tdf.h"

namespace Vexil {
namespace MoxContentController {

class FilePetitionRequest : public Tdf {
 public:
  explicit FilePetitionRequest(uint8_t group = kGroupDefault)
      : Tdf(group), mAttributes(group), mReason(group), mDetail(group), mComplaint(group), mTimeZone(group),
        mOwnerIds(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<FilePetitionRequest>(group); }
  const char* getClassName() const override { return "FilePetitionRequest"; }
  const char* getFullClassName() const override { return "Vexil::MoxContentController::FilePetitionRequest"; }
  TdfPrimitiveMap<TdfString, TdfString> mAttributes;
  VexilObjectId mTarget;
  TdfString mReason;     // 64 characters
  TdfString mDetail;     // 360
  TdfString mComplaint;  // 360
  TdfString mTimeZone;   // 12
  TdfPrimitiveVector<int64_t> mOwnerIds;
};

class FilePetitionResponse : public Tdf {
 public:
  explicit FilePetitionResponse(uint8_t group = kGroupDefault) : Tdf(group), mPetitionId(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override;
  Tdf* clone(uint8_t group) const override { return CloneAs<FilePetitionResponse>(group); }
  const char* getClassName() const override { return "FilePetitionResponse"; }
  const char* getFullClassName() const override { return "Vexil::MoxContentController::FilePetitionResponse"; }
  TdfString mPetitionId;
};

}  // namespace MoxContentController

class MoxContentControllerComponent : public Component {
 public:
  static constexpr uint16_t COMPONENT_ID = 27;
  static constexpr uint16_t CMD_FILE_PETITION = 1;
  using FilePetitionJob = RpcJob<MoxContentController::FilePetitionResponse>;

  explicit MoxContentControllerComponent(ComponentManager* manager) : Component(manager, COMPONENT_ID) {}
  static bool createComponent(ComponentManager* manager);
  static Component* newComponent(ComponentManager* manager);

  const char* getComponentName() const override { return "MoxContentControllerComponent"; }
  const char* getCommandName(uint16_t command_id) const override;
  const char* getErrorName(uint32_t code) const override;
  // The job id, 0 when no job could be made (the callback is then never called).
  uint32_t filePetition(const FilePetitionJob::Callback& callback, MoxContentController::FilePetitionRequest& request);
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_CONTENTCONTROLLER_CONTENT_CONTROLLER_COMPONENT_H_
