/*
 * Moves one HTTP body at a time through a ProtoHttp client. Upload or Download issues the request
 * and marks the object busy; LockerHttpPoll then has to be called repeatedly to pump the client
 * until the request ends or the connection is lost. Those ends go through Finish, which frees the
 * slot and then hands the result to the completion, while Abort ends a transfer silently.
 * CreateClient has to come first, and SetKind keeps the shared count of busy objects in step.
 */
#include "online/module/http_transfer.h"

#include <climits>

#include "framework/text/name_hash.h"
#include "net/conn/net_conn.h"
#include "net/http/proto_http.h"
#include "net/platform/net_platform.h"
#include "online/module/online_core.h"

namespace {
constexpr int32_t kDefaultTimeoutMs = 15000;
constexpr int32_t kConnectionLost = 408;

int32_t ConfiguredTimeout(const char* key) {
  // Text without a leading number comes back from GetInt as 0, so the check below turns that into
  // 15000 as well.
  int32_t value = OnlineConfig::GetInt(OnlineCore::sConfig, key, kDefaultTimeoutMs);
  // A time-out of 0 or below would let a stalled request hang on for ever.
  return value > 0 ? value : kDefaultTimeoutMs;
}
}  // namespace

uint32_t HttpTransferId(const char* address) { return StringHashUntil(address, '\0'); }

namespace {
int g_pendingTransfers = 0;
}  // namespace

HttpTransfer::~HttpTransfer() {
  // With the kind already 0, Abort inside DestroyClient returns at once; the busy count is given
  // back here and the completion is not called.
  SetKind(0);
  DestroyClient();
}

int HttpTransfer::PendingTransfers() { return g_pendingTransfers; }

void HttpTransfer::SetKind(int kind) {
  // Adds the new busy state and subtracts the old: 0 to 2 gives +1, 2 to 0 gives -1, and clearing
  // twice changes nothing the second time.
  g_pendingTransfers += (kind != 0 ? 1 : 0) - (mKind != 0 ? 1 : 0);
  mKind = kind;
}

bool HttpTransfer::CreateClient(int32_t receiveBufferSize) {
  if (mClient == nullptr) mClient = ProtoHttpCreate(receiveBufferSize);
  return mClient != nullptr;
}

void HttpTransfer::DestroyClient() {
  Abort();
  if (mClient != nullptr) ProtoHttpDestroy(mClient);
  mClient = nullptr;
}

HttpTransfer::Started HttpTransfer::Upload(const uint8_t* data, uint32_t size, const char* address,
                                           const Completion& completion) {
  const uint32_t id = HttpTransferId(address);
  // The size must fit the int32_t the client takes, and null data is accepted only for an empty
  // body.
  if (mClient == nullptr || mKind != 0 || address == nullptr || size > INT32_MAX ||
      (data == nullptr && size != 0))
    return {false, id};
  // The client is reused, so an extra header set by an earlier text download is replaced by none
  // here.
  ProtoHttpControl(mClient, VormCode("apnd"), 0, 0, nullptr);
  ProtoHttpControl(mClient, VormCode("time"), ConfiguredTimeout("httpUploadTimeout"), 0, nullptr);
  // An empty body would be taken as text of its own length: send a byte
  // count of 0 as an empty PUT.
  int32_t taken = ProtoHttpPost(
      mClient, address, reinterpret_cast<const char*>(data ? data : reinterpret_cast<const uint8_t*>("")),
      static_cast<int32_t>(size), 1);
  if (taken < 0) {
    ProtoHttpAbort(mClient);
    return {false, id};
  }
  mTransferId = id;
  mData = data;
  mBuffer = nullptr;
  mSize = size;
  mCompletion = completion;
  // The client may take only part of the body at once: with 20000 of 50000 taken, the next send
  // starts at offset 20000. The clamp keeps mSize - mCount from wrapping below zero.
  mCount = static_cast<uint32_t>(taken) > size ? size : static_cast<uint32_t>(taken);
  SetKind(2);
  return {true, id};
}

HttpTransfer::Started HttpTransfer::Download(const char* address, uint8_t* buffer, uint32_t size,
                                             const Completion& completion, bool textHeader) {
  const uint32_t id = HttpTransferId(address);
  if (mClient == nullptr || mKind != 0 || address == nullptr || buffer == nullptr || size == 0 ||
      size > INT32_MAX)
    return {false, id};
  ProtoHttpControl(mClient, VormCode("time"), ConfiguredTimeout("httpDownloadTimeout"), 0, nullptr);
  ProtoHttpControl(mClient, VormCode("apnd"), 0, 0,
                   textHeader ? const_cast<char*>("Content-Type: text/plain\r\n") : nullptr);
  if (ProtoHttpGet(mClient, address, 0) < 0) {
    ProtoHttpAbort(mClient);
    return {false, id};
  }
  mTransferId = id;
  mData = nullptr;
  mBuffer = buffer;
  mSize = size;
  mCompletion = completion;
  mCount = 0;
  SetKind(1);
  return {true, id};
}

void HttpTransfer::Abort() {
  if (mKind == 0) return;
  if (mClient != nullptr) ProtoHttpAbort(mClient);
  mCompletion = Completion();
  SetKind(0);
}

void HttpTransfer::Finish(int32_t status, bool clientDone) {
  HttpTransferResult result;
  result.status = status;
  result.transferId = mTransferId;
  result.count = mCount;
  // The status alone would call a body cut short after "200 OK" a success.
  result.succeeded = clientDone && status / 100 == 2;
  if (mKind == 2 && mCount != mSize) result.succeeded = false;
  // The slot is freed and the completion taken out before the call, so the completion can start
  // the next transfer on this same object.
  SetKind(0);
  Completion completion = mCompletion.Take();
  completion(result);
}

void LockerHttpPoll(HttpTransfer& t) {
  if (t.mKind == 0 || t.mClient == nullptr) return;
  int32_t connection = NetConnStatus(VormCode("conn"), 0, nullptr, 0);
  // The status is a four-character code packed with its first character in the top byte; '-' there
  // means the connection is lost.
  if (static_cast<char>((static_cast<uint32_t>(connection) >> 24) & 0xFF) == '-') {
    ProtoHttpAbort(t.mClient);
    t.Finish(kConnectionLost, false);
    return;
  }
  ProtoHttpUpdate(t.mClient);
  if (t.mKind == 2) {
    while (t.mCount < t.mSize) {
      int32_t sent = ProtoHttpSend(t.mClient, reinterpret_cast<const char*>(t.mData) + t.mCount,
                                   static_cast<int32_t>(t.mSize - t.mCount));
      if (sent < 0) {
        int32_t code = ProtoHttpStatus(t.mClient, VormCode("code"), nullptr, 0);
        ProtoHttpAbort(t.mClient);
        t.Finish(code, false);
        return;
      }
      // The client takes no more for now; the rest goes out on a later poll, from mCount on.
      if (sent == 0) break;
      t.mCount += static_cast<uint32_t>(sent);
    }
  } else {
    int32_t got =
        ProtoHttpRecvAll(t.mClient, reinterpret_cast<char*>(t.mBuffer), static_cast<int32_t>(t.mSize));
    // The client answers the whole body so far, not the part of this call.
    if (got > 0) t.mCount = static_cast<uint32_t>(got);
    if (got == -2 || got == -5) {
      // The code is read before the abort, so the result carries what the client held when the
      // download failed.
      int32_t code = ProtoHttpStatus(t.mClient, VormCode("code"), nullptr, 0);
      ProtoHttpAbort(t.mClient);
      t.Finish(code, false);
      return;
    }
    if (got >= 0) {
      // The whole body is in: the request is done.
      t.Finish(ProtoHttpStatus(t.mClient, VormCode("code"), nullptr, 0), true);
      return;
    }
  }
  int32_t done = ProtoHttpStatus(t.mClient, VormCode("done"), nullptr, 0);
  if (done != 0) {
    int32_t code = ProtoHttpStatus(t.mClient, VormCode("code"), nullptr, 0);
    // A download only counts as done once its body was taken above.
    t.Finish(code, done == 1 && t.mKind == 2);
  }
}
