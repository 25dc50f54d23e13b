// The terms of service as the registration flow shows them: the service
// names a server part and two document paths (getTosInfo), and both
// documents are fetched over HTTP into the caller's 256 KiB area, each
// followed by a zero byte, the second right behind the first.
//
// The request ends once through its completion: true only when both
// documents arrived whole; an error reply, an address part over 128
// characters, a failed download of either document, or a first document
// that leaves no room for the second (and its zero byte) give false, and
// nothing is ever written past the area.
//
// Threads: main thread only; polled by the online core's Update.
#ifndef ZANVIL_ONLINE_MODULE_TERMS_OF_SERVICE_H_
#define ZANVIL_ONLINE_MODULE_TERMS_OF_SERVICE_H_

#include <cstdint>

#include "online/module/http_transfer.h"
#include "online/module/online_delegate.h"

constexpr uint32_t kTermsOfServiceAreaSize = 262144;

struct TermsOfServiceBuffer {
  char area[kTermsOfServiceAreaSize];
  char* first = nullptr;   // where the first document begins
  char* second = nullptr;  // where the second begins
};

class TermsOfServiceRequest {
 public:
  // Downloads base + first and then base + second into the buffer. False
  // (the completion then already ran with false) when the addresses do not
  // fit or the first download cannot start.
  bool Fetch(const char* base, const char* firstPath, const char* secondPath, TermsOfServiceBuffer* buffer,
             const Delegate<bool>& completion);
  void Poll() { LockerHttpPoll(mTransfer); }
  bool busy() const { return mBuffer != nullptr; }
  // Fails the request (the country text the service wants, for getTosInfo).
  void Finish(bool succeeded);

  Delegate<bool> completion;

 private:
  static void FirstDone(void* context, const HttpTransferResult& result);
  static void SecondDone(void* context, const HttpTransferResult& result);

  HttpTransfer mTransfer;
  char mBase[129] = {};
  char mFirstPath[129] = {};
  char mSecondPath[129] = {};
  TermsOfServiceBuffer* mBuffer = nullptr;
};

// The user's country as ISO 3166 letters ("US" for LANG=en_US.UTF-8) from
// LC_ALL, LC_MESSAGES or LANG; "" when none names one.
void UserCountry(char* out, int room);

#endif  // ZANVIL_ONLINE_MODULE_TERMS_OF_SERVICE_H_
