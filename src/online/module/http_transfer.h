// HttpTransfer moves one whole file over HTTP for the online code: a PUT of
// a caller's bytes to an upload address, or a GET into a caller's buffer. It
// wraps one HTTP client of the network library (made by the owner), is
// advanced once per frame by LockerHttpPoll and reports its end once through
// its completion, which gets {succeeded, transfer id, byte count}.
//
// A transfer succeeds only when the client finished the request (the whole
// reply read, the whole body sent) and the status is 2xx: a body cut short, a
// reply that does not fit the buffer (a zero byte must fit behind it), a time
// out or a lost connection (status 408) all end as failures, whatever status
// came before. Time-outs come from the configuration keys
// "httpUploadTimeout" and "httpDownloadTimeout" (15000 ms by default).
//
// Threads: main thread only. Ownership: the caller's data and buffer must
// outlive the transfer; the client belongs to the owner.
#ifndef ZANVIL_ONLINE_MODULE_HTTP_TRANSFER_H_
#define ZANVIL_ONLINE_MODULE_HTTP_TRANSFER_H_

#include <cstdint>

#include "online/module/online_delegate.h"

struct ProtoHttpRef;

struct HttpTransferResult {
  bool succeeded = false;
  uint32_t transferId = 0;
  uint32_t count = 0;
  int32_t status = 0;  // the HTTP status the client held at the end (408: connection lost)
};

class HttpTransfer {
 public:
  using Completion = Delegate<const HttpTransferResult&>;
  struct Started {
    bool ok;
    uint32_t transferId;
  };

  HttpTransfer() = default;
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // The owner's client; false when it cannot be made.
  bool CreateClient(int32_t receiveBufferSize);
  void DestroyClient();
  bool HasClient() const { return mClient != nullptr; }

  // {false, id} when a transfer is pending, there is no client or the
  // request cannot be formed (nothing is then called).
  Started Upload(const uint8_t* data, uint32_t size, const char* address, const Completion& completion);
  Started Download(const char* address, uint8_t* buffer, uint32_t size, const Completion& completion,
                   bool textHeader);
  // Drops a pending transfer without calling its completion.
  void Abort();

  bool pending() const { return mKind != 0; }
  // Transfers under way in the whole game: the network's answers come in
  // real time, which a scripted run's game clock then keeps to.
  static int PendingTransfers();
  int kind() const { return mKind; }
  uint32_t count() const { return mCount; }

  // One step; see the header paragraph.
  friend void LockerHttpPoll(HttpTransfer& transfer);

 private:
  void Finish(int32_t status, bool clientDone);

  ProtoHttpRef* mClient = nullptr;
  uint32_t mTransferId = 0;
  const uint8_t* mData = nullptr;
  uint8_t* mBuffer = nullptr;
  uint32_t mSize = 0;
  Completion mCompletion;
  uint32_t mCount = 0;
  void SetKind(int kind);
  int mKind = 0;  // 0 idle, 1 download, 2 upload
};

void LockerHttpPoll(HttpTransfer& transfer);

// The 32-bit FNV-1 hash of the address with ASCII letters folded to lower
// case: addresses that differ only in case are one transfer.
uint32_t HttpTransferId(const char* address);

#endif  // ZANVIL_ONLINE_MODULE_HTTP_TRANSFER_H_
