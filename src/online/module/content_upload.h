// Publishing one item to the content store: createContent with the prepared
// request, a PUT of the item's data to the upload address the reply gives,
// a PUT of each named part (skipping empty ones) to its sub-content's
// address, then confirmUpload with SUCCESS or FAILURE. Everything travels
// through the online core's content transfer and Locker component.
//
// The completion gets 0 only when every part arrived and the service
// accepted the confirmation; a part that failed is confirmed as FAILURE to
// the service and reported to the caller as kContentUploadFailed, never as
// success.
//
// Threads: main thread only. The holder and the bytes it points at must
// live until the completion ran.
#ifndef ZANVIL_ONLINE_MODULE_CONTENT_UPLOAD_H_
#define ZANVIL_ONLINE_MODULE_CONTENT_UPLOAD_H_

#include <cstdint>

#include "online/module/http_transfer.h"
#include "online/module/online_delegate.h"
#include "service/locker/locker_component.h"

// A part failed to reach the store (its PUT failed, or the store named no
// sub-content for it).
constexpr uint32_t kContentUploadFailed = 0x80020000;  // SDK_ERR_RPC_SEND_FAILED

struct UploadPart {
  char name[32] = {};
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

struct UploadHolder {
  uint32_t jobId = 0;
  Delegate<uint32_t> completion;  // fn(context, error)
  const uint8_t* data = nullptr;   // the item's data
  uint32_t size = 0;
  int32_t partIndex = 0;
  int32_t partCount = 0;
  UploadPart parts[3];
  Vexil::Locker::CreateContentInfoRequest request;
  Vexil::Locker::ContentInfo info;  // the item as created
  bool partFailed = false;
  uint32_t failedStatus = 0;  // the HTTP status of the failed part, 0 for a missing sub-content
};

namespace ContentUpload {
// Hands the holder to the core, which starts the sequence on its next
// Update; false (nothing called) when there is no core, no Locker or an
// upload is under way.
bool Begin(UploadHolder* holder);
// Starts the sequence at once (what the core's deferred call runs).
void Start(UploadHolder* holder);
// Forgets the holder before it goes: replies still under way are dropped
// and its completion is not called.
void Abandon(UploadHolder* holder);
}  // namespace ContentUpload

#endif  // ZANVIL_ONLINE_MODULE_CONTENT_UPLOAD_H_
