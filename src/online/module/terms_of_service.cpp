/*
 * Fetches two documents one after the other into a single caller-owned area. Fetch starts the
 * first download, FirstDone places the second right behind it, and SecondDone closes the text.
 * Every end, good or bad, goes through Finish, which frees the request before it tells the caller.
 * UserCountry stands apart and reads the country from the process's locale variables.
 */
#include "online/module/terms_of_service.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
constexpr int32_t kReceiveBuffer = 20480;

// 128 characters and the zero byte exactly fill the 129. A longer text is refused, not cut, since
// a shortened address would name something else.
bool CopyPart(char (&out)[129], const char* text) {
  if (text == nullptr || std::strlen(text) > 128) return false;
  std::strcpy(out, text);
  return true;
}
}  // namespace

void UserCountry(char* out, int room) {
  if (out == nullptr || room <= 0) return;
  out[0] = '\0';
  // The first variable that is set and not empty decides alone. LC_ALL=C has no underscore, so the
  // result is "" even when LANG names a country.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    const char* underscore = std::strchr(value, '_');
    if (underscore == nullptr) return;
    int n = 0;
    // Stops at the first non-letter, after three letters, or when only the zero byte still fits:
    // "en_US.UTF-8" gives "US".
    for (const char* c = underscore + 1; n + 1 < room && n < 3 && std::isalpha(static_cast<unsigned char>(*c)); ++c)
      out[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    out[n] = '\0';
    return;
  }
}

// The client and the buffer are let go before the call, so busy() is already false inside the
// completion and it may start a new Fetch.
void TermsOfServiceRequest::Finish(bool succeeded) {
  mTransfer.DestroyClient();
  mBuffer = nullptr;
  Delegate<bool> done = completion.Take();
  done(succeeded);
}

bool TermsOfServiceRequest::Fetch(const char* base, const char* firstPath, const char* secondPath,
                                  TermsOfServiceBuffer* buffer, const Delegate<bool>& done) {
  // Both are stored before the checks, because a failing check reports through Finish, which calls
  // the stored completion.
  completion = done;
  mBuffer = buffer;
  if (buffer == nullptr || !CopyPart(mBase, base) || !CopyPart(mFirstPath, firstPath) ||
      !CopyPart(mSecondPath, secondPath) || !mTransfer.CreateClient(kReceiveBuffer)) {
    Finish(false);
    return false;
  }
  buffer->first = buffer->area;
  buffer->second = nullptr;
  HttpTransfer::Completion next;
  next.fn = &TermsOfServiceRequest::FirstDone;
  next.context = this;
  // The parts are read from the members: the second address is built only in FirstDone, when the
  // caller's strings may be gone.
  const std::string address = std::string(mBase) + mFirstPath;
  if (!mTransfer.Download(address.c_str(), reinterpret_cast<uint8_t*>(buffer->area), kTermsOfServiceAreaSize, next,
                          true)
           .ok) {
    Finish(false);
    return false;
  }
  return true;
}

void TermsOfServiceRequest::FirstDone(void* context, const HttpTransferResult& result) {
  auto* self = static_cast<TermsOfServiceRequest*>(context);
  TermsOfServiceBuffer* b = self->mBuffer;
  // The second document needs room for at least its zero byte.
  if (!result.succeeded || result.count + 2 >= kTermsOfServiceAreaSize) {
    self->Finish(false);
    return;
  }
  // For a first document of 10 bytes the zero goes to area[10], the second begins at area + 11,
  // and 262144 - 11 = 262133 bytes remain for it.
  b->area[result.count] = '\0';
  b->second = b->area + result.count + 1;
  const uint32_t room = kTermsOfServiceAreaSize - (result.count + 1);
  HttpTransfer::Completion next;
  next.fn = &TermsOfServiceRequest::SecondDone;
  next.context = self;
  const std::string address = std::string(self->mBase) + self->mSecondPath;
  // If this download cannot start, SecondDone will not run, so the request has to be ended here.
  if (!self->mTransfer.Download(address.c_str(), reinterpret_cast<uint8_t*>(b->second), room, next, true).ok)
    self->Finish(false);
}

void TermsOfServiceRequest::SecondDone(void* context, const HttpTransferResult& result) {
  auto* self = static_cast<TermsOfServiceRequest*>(context);
  TermsOfServiceBuffer* b = self->mBuffer;
  // An error page is no privacy text.
  if (!result.succeeded) {
    self->Finish(false);
    return;
  }
  b->second[result.count] = '\0';
  self->Finish(true);
}
