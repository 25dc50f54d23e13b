// Movie calls into the game: every name the gameplay library answers is one
// `ExternalInterfaceCallback` object holding the name's hash and a handler,
// linked at the head of one global list, so the list runs from the last
// registered object to the first. Dispatch finds the first object with the
// called name's hash and runs its handler with the movie's arguments; values
// handed back to the movie go through the reply of the running call.
//
// The handlers reach the Game module, the HUD and the creation modes through
// `GameplayCallHost`; `RegisterGameplayCallbacks` makes the library's
// objects in their fixed order.
//
// Threading: main thread only. Bad input: the names, counts and values come
// from movies and are untrusted. An unknown name is unhandled; a call with
// the wrong number of arguments or a value of the wrong type is refused,
// changes nothing and is reported on the print channel.
#ifndef ZANVIL_GAMEPLAY_SCRIPT_EXTERNAL_CALLS_H_
#define ZANVIL_GAMEPLAY_SCRIPT_EXTERNAL_CALLS_H_

#include <cstdint>
#include <string>

#include "frontend/gfx/gfx_manager.h"

enum class DispatchResult : int32_t {
  kHandled,     // a handler ran and accepted the call
  kNameExists,  // no movie given: the name is known, nothing ran
  kUnknown,     // no object with that name
  kRefused,     // wrong argument count or value type; nothing changed
};

class ExternalInterfaceCallback {
 public:
  explicit ExternalInterfaceCallback(const char* name);
  virtual ~ExternalInterfaceCallback();
  ExternalInterfaceCallback(const ExternalInterfaceCallback&) = delete;
  ExternalInterfaceCallback& operator=(const ExternalInterfaceCallback&) = delete;

  // False when the arguments do not fit; the handler then changed nothing.
  virtual bool Invoke(const MovieValue* args, int32_t count) = 0;

  static DispatchResult Dispatch(const char* name, const MovieSlot* movie, const MovieValue* args,
                                 int32_t count, MovieValue* reply = nullptr);
  static ExternalInterfaceCallback* Head();

  uint32_t NameHash() const { return mNameHash; }
  ExternalInterfaceCallback* Next() const { return mNext; }
  const char* RunningMethod() const { return mMethod; }
  const MovieSlot* RunningMovie() const { return mMovie; }

 protected:
  void Reply(const MovieValue& value);

 private:
  uint32_t mNameHash;
  ExternalInterfaceCallback* mNext = nullptr;
  const char* mMethod = nullptr;
  const MovieSlot* mMovie = nullptr;
  MovieValue* mReply = nullptr;
};

struct ToolTipRequest {
  int32_t x = 0, y = 0, width = 0, height = 0;
  std::string direction;
  std::string textKey;
  std::string secondText;  // empty unless the movie gave one
  int32_t flag = 0;
};

struct SafeZone {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// What the handlers call in the rest of the game.
class GameplayCallHost {
 public:
  virtual ~GameplayCallHost() = default;
  virtual void RequestTogglePlayStop() = 0;
  // Bit 0: the HUD trash can is shown; bit 1: the pointer is over it.
  virtual uint32_t& GameFlags() = 0;
  virtual void ShowToolTip(const ToolTipRequest& request) = 0;
  virtual void HideToolTip(int32_t number) = 0;
  virtual void HideAllToolTips(int32_t flag) = 0;
  virtual bool EditMode() = 0;
  virtual void PlaySoundByName(const std::string& name) = 0;
  virtual bool RunningUnderMacWrapper() = 0;
  virtual bool MouseButtonsSwapped() = 0;
  virtual bool LeftHandedKeyboard() = 0;
  virtual std::string LanguageCode() = 0;
  // Sub-commands of the radial menu, the filter panel and the chains; the
  // sub-command is known and a string; false refuses the rest.
  virtual bool RadialMenuCall(const std::string& sub, const MovieValue* rest, int32_t count,
                              MovieValue* reply) = 0;
  virtual bool FilteringCall(const std::string& sub, const MovieValue* rest, int32_t count,
                             MovieValue* reply) = 0;
  virtual void ChainEvent(const std::string& event) = 0;
  virtual void SetCoverflowLoaded(bool loaded) = 0;
  virtual bool MaterialModeCurrent() = 0;
  virtual void CoverflowSelectName(const std::string& name) = 0;
  virtual void CoverflowSelectIndex(int32_t index) = 0;
  virtual void ReleaseThumbnail(const std::string& name) = 0;
  virtual uint32_t PlayBlockFlags() = 0;
  virtual bool WideScreenClass() = 0;  // the 16:9 screen class
  virtual float AspectRatio() = 0;
  virtual SafeZone GetSafeZone() = 0;
};

// Makes the 17 objects of the library in order, then the "ZanvilChain"
// object (built later with the chain state); both idempotent. A non-null
// host is installed; it must outlive the objects. Until a host exists every
// call is refused.
void RegisterGameplayCallbacks(GameplayCallHost* host);
void RegisterChainCallback(GameplayCallHost* host);
void SetGameplayCallHost(GameplayCallHost* host);
void UnregisterGameplayCallbacks();

// Routes the movies' external calls to the list.
void ConnectExternalCallsToMovies();

// The tooltip direction turned so that the tooltip stays on screen; x, y in
// the 640 x 360 movie space.
std::string FlipToolTipDirection(const std::string& direction, float x, float y);

#endif  // ZANVIL_GAMEPLAY_SCRIPT_EXTERNAL_CALLS_H_
