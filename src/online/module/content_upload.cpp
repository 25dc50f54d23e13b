/*
 * Runs one content upload at a time as a chain of callbacks: create the item, PUT its data, PUT
 * its parts one after another, confirm. Begin claims the single active slot and leaves Start to
 * the core's deferred call; each later step is started by the reply or transfer end before it.
 * Transfers carry the holder as their context, while Locker replies find it through the active
 * slot. A failed transfer still goes through Confirm, and the sequence ends in Complete, which
 * frees the slot and tells the caller.
 */
#include "online/module/content_upload.h"

#include <cstring>

#include "online/module/online_core.h"
#include "service/component/component.h"

namespace {

UploadHolder* g_active = nullptr;

void Complete(UploadHolder* holder, uint32_t error) {
  holder->jobId = 0;
  // The slot is freed and the completion taken out before it is called, so the callback may begin
  // another upload or destroy the holder; nothing here touches the holder afterwards.
  if (g_active == holder) g_active = nullptr;
  Delegate<uint32_t> completion = holder->completion.Take();
  completion(error);
}

void OnConfirmed(UploadHolder* holder, Vexil::Locker::ConfirmationResponse*, uint32_t error) {
  // The service accepting a FAILURE confirmation is no publish.
  if (error == 0 && holder->partFailed) error = kContentUploadFailed;
  Complete(holder, error);
}

// Reply handlers reach the holder through this small owner.
struct Replies {
  void Created(Vexil::Locker::CreateContentInfoResponse* reply, uint32_t error, uint32_t job);
  void Confirmed(Vexil::Locker::ConfirmationResponse* reply, uint32_t error, uint32_t job);
};
Replies g_replies;

void Confirm(UploadHolder* holder, bool succeeded) {
  OnlineContentComponents* content = OnlineCore::sContentComponents;
  // Recorded before the request goes out, since the service may answer a FAILURE confirmation with
  // error 0, and then only this flag makes OnConfirmed report a failure.
  if (!succeeded) holder->partFailed = true;
  if (content == nullptr || content->locker == nullptr) {
    Complete(holder, Vexil::SDK_ERR_NOT_CONNECTED);
    return;
  }
  Vexil::Locker::ConfirmationRequest request;
  holder->info.copyInto(request.mContentInfo);
  request.mUploadStatus = succeeded ? Vexil::Locker::SUCCESS : Vexil::Locker::FAILURE;
  holder->jobId = content->locker->confirmUpload(
      Vexil::LockerComponent::ConfirmUploadJob::Callback::Bind(&g_replies, &Replies::Confirmed), request);
  if (holder->jobId == 0) Complete(holder, Vexil::SDK_ERR_RPC_SEND_FAILED);
}

void UploadEnded(void* context, const HttpTransferResult& result);

void StartUpload(UploadHolder* holder, const uint8_t* data, uint32_t size, const char* address) {
  OnlineCore* core = OnlineCore::sInstance;
  HttpTransfer::Completion done;
  done.fn = &UploadEnded;
  done.context = holder;
  if (core == nullptr || address == nullptr || address[0] == '\0' ||
      !core->contentTransfer().Upload(data, size, address, done).ok) {
    holder->failedStatus = 0;
    Confirm(holder, false);
  }
}

void NextPart(UploadHolder* holder) {
  while (holder->partIndex < holder->partCount) {
    const UploadPart& part = holder->parts[holder->partIndex];
    if (part.data == nullptr || part.size == 0) {
      ++holder->partIndex;
      continue;
    }
    // A name may fill all 32 bytes without a terminator; the zeroed 33-byte copy ends it.
    char name[sizeof(part.name) + 1] = {};
    std::memcpy(name, part.name, sizeof(part.name));
    Vexil::Locker::SubContentInfo* sub = holder->info.findSubContent(name);
    if (sub == nullptr) {
      holder->failedStatus = 0;
      Confirm(holder, false);
      return;
    }
    // Stepped on before the PUT starts, so UploadEnded continues with the part after it. With
    // three parts and the second empty, parts 0 and 2 are sent, the index reaches 3 and the upload
    // is confirmed.
    ++holder->partIndex;
    StartUpload(holder, part.data, part.size, sub->mUploadUrl.c_str());
    return;
  }
  Confirm(holder, true);
}

void UploadEnded(void* context, const HttpTransferResult& result) {
  auto* holder = static_cast<UploadHolder*>(context);
  if (!result.succeeded) {
    holder->failedStatus = static_cast<uint32_t>(result.status);
    Confirm(holder, false);
    return;
  }
  NextPart(holder);
}

void Replies::Created(Vexil::Locker::CreateContentInfoResponse* reply, uint32_t error, uint32_t) {
  UploadHolder* holder = g_active;
  if (holder == nullptr) return;
  holder->jobId = 0;
  if (error != 0 || reply == nullptr) {
    Complete(holder, error != 0 ? error : Vexil::SDK_ERR_RPC_SEND_FAILED);
    return;
  }
  // Kept in the holder because later steps need it after the reply: the parts' addresses come from
  // it and Confirm sends it back.
  reply->mContentInfo.copyInto(holder->info);
  StartUpload(holder, holder->data, holder->size, holder->info.mUploadUrl.c_str());
}

void Replies::Confirmed(Vexil::Locker::ConfirmationResponse* reply, uint32_t error, uint32_t) {
  UploadHolder* holder = g_active;
  if (holder == nullptr) return;
  OnConfirmed(holder, reply, error);
}

}  // namespace

namespace ContentUpload {

bool Begin(UploadHolder* holder) {
  OnlineCore* core = OnlineCore::sInstance;
  OnlineContentComponents* content = OnlineCore::sContentComponents;
  if (holder == nullptr || core == nullptr || content == nullptr || content->locker == nullptr ||
      g_active != nullptr)
    return false;
  // Claimed now, not in Start, so a second Begin before the deferred call is refused.
  g_active = holder;
  Delegate<int> deferred;
  deferred.context = holder;
  deferred.fn = [](void* context, int) { Start(static_cast<UploadHolder*>(context)); };
  core->SetDeferredCallback(deferred);
  return true;
}

void Start(UploadHolder* holder) {
  OnlineContentComponents* content = OnlineCore::sContentComponents;
  g_active = holder;
  holder->partIndex = 0;
  holder->partFailed = false;
  if (content == nullptr || content->locker == nullptr) {
    Complete(holder, Vexil::SDK_ERR_NOT_CONNECTED);
    return;
  }
  holder->jobId = content->locker->createContent(
      Vexil::LockerComponent::CreateContentJob::Callback::Bind(&g_replies, &Replies::Created), holder->request);
  if (holder->jobId == 0) Complete(holder, Vexil::SDK_ERR_RPC_SEND_FAILED);
}

void Abandon(UploadHolder* holder) {
  // Another holder's upload keeps the slot when this one is not the active one.
  if (g_active == holder) g_active = nullptr;
  if (holder != nullptr) holder->completion = Delegate<uint32_t>();
}

}  // namespace ContentUpload
