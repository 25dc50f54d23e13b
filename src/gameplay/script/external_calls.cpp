/*
 * Answers the calls that movies make into the game. Each callback object links itself into a
 * global list when constructed; Dispatch finds one by the hash of the called name, marks it as
 * running and invokes it. For the library's own calls this leads to a plain handler function that
 * vets the arguments and leaves any answer in a local value, which is passed on only once the call
 * is accepted. The handlers share one host pointer, and without a host they are refused. Movies
 * reach Dispatch through MovieEntry after ConnectExternalCallsToMovies has run.
 */
#include "gameplay/script/external_calls.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "framework/text/name_hash.h"
#include "services/core/print.h"

namespace {

// Points to the newest object. Registration order therefore decides which of two objects with the
// same name answers.
ExternalInterfaceCallback* gHead = nullptr;
GameplayCallHost* gHost = nullptr;

using Kind = MovieValue::Kind;

bool IsText(const MovieValue& v) { return v.kind == Kind::String; }
// NaN and the infinities do not count as numbers, which also keeps them away from the cast in
// IntOf.
bool IsNumber(const MovieValue& v) { return v.kind == Kind::Number && std::isfinite(v.number); }
// Flags arrive as booleans or numbers depending on the movie.
bool IsFlag(const MovieValue& v) { return v.kind == Kind::Bool || IsNumber(v); }
// Call only after IsFlag has passed, because every kind but Bool is read through the number field.
// 0 gives false; 0.5 and -1 give true.
bool FlagOf(const MovieValue& v) { return v.kind == Kind::Bool ? v.b : v.number != 0; }
// Movie numbers go to 32-bit game values; anything outside that range is refused.
bool IsInt(const MovieValue& v) {
  return IsNumber(v) && v.number >= -2147483648.0 && v.number <= 2147483647.0;
}
// Needs a value that passed IsInt, since converting an out-of-range double to int32_t is
// undefined. The fraction is cut toward zero: 3.9 becomes 3 and -3.9 becomes -3.
int32_t IntOf(const MovieValue& v) { return static_cast<int32_t>(v.number); }

bool OneOf(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (s == n) return true;
  }
  return false;
}

using Handler = bool (*)(GameplayCallHost& host, const MovieValue* args, int32_t count, MovieValue* reply);

// One named call of the gameplay library.
class GameplayCallback : public ExternalInterfaceCallback {
 public:
  GameplayCallback(const char* name, Handler handler) : ExternalInterfaceCallback(name), mHandler(handler) {}
  bool Invoke(const MovieValue* args, int32_t count) override {
    if (!gHost) return false;
    // The handler fills a local value, so a refused call leaves the caller's reply as it was. A
    // value still Undefined means there is no answer to pass on.
    MovieValue reply;
    if (!mHandler(*gHost, args, count, &reply)) return false;
    if (reply.kind != Kind::Undefined) Reply(reply);
    return true;
  }

 private:
  // Returns false to refuse the call. It must decide that before changing anything, because
  // Dispatch reports the result as kRefused.
  Handler mHandler;
};

bool TogglePlayStop(GameplayCallHost& host, const MovieValue*, int32_t count, MovieValue*) {
  if (count != 0) return false;
  host.RequestTogglePlayStop();
  return true;
}

// Bit 1 can be set only while bit 0 is set; in every other case it is cleared and the call still
// counts as accepted. Flags 1 with true become 3, 3 with false become 1, and 0 with true stay 0.
bool OverTrashCan(GameplayCallHost& host, const MovieValue* a, int32_t count, MovieValue*) {
  if (count != 1 || !IsFlag(a[0])) return false;
  uint32_t& flags = host.GameFlags();
  if ((flags & 1u) && FlagOf(a[0])) {
    flags |= 2u;
  } else {
    flags &= ~2u;
  }
  return true;
}

bool ShowToolTip(GameplayCallHost& host, const MovieValue* a, int32_t count, MovieValue*) {
  // The optional second text sits before the flag, so the flag is a[6] with seven arguments and
  // a[7] with eight. The host is called only after every argument has passed.
  if (count != 7 && count != 8) return false;
  for (int i = 0; i < 4; ++i) {
    if (!IsInt(a[i])) return false;
  }
  if (!IsText(a[4]) || !IsText(a[5])) return false;
  ToolTipRequest r;
  r.x = IntOf(a[0]);
  r.y = IntOf(a[1]);
  r.width = IntOf(a[2]);
  r.height = IntOf(a[3]);
  r.textKey = a[5].text;
  const MovieValue* flag = &a[6];
  if (count == 8) {
    if (!IsText(a[6])) return false;
    r.secondText = a[6].text;
    flag = &a[7];
  }
  if (!IsFlag(*flag)) return false;
  r.flag = FlagOf(*flag) ? 1 : 0;
  // Uses the uncut coordinates, not r.x and r.y. At x = 448.5 the scaled value is 560.625 and
  // "East" turns to "West"; the cut 448 would scale to exactly 560 and not turn.
  r.direction =
      FlipToolTipDirection(a[4].text, static_cast<float>(a[0].number), static_cast<float>(a[1].number));
  host.ShowToolTip(r);
  return true;
}

bool HideToolTip(GameplayCallHost& host, const MovieValue* a, int32_t count, MovieValue*) {
  if (count != 1 || !IsInt(a[0])) return false;
  host.HideToolTip(IntOf(a[0]));
  return true;
}

bool HideAllToolTips(GameplayCallHost& host, const MovieValue* a, int32_t count, MovieValue*) {
  if (count != 1 || !IsFlag(a[0])) return false;
  host.HideAllToolTips(FlagOf(a[0]) ? 1 : 0);
  return true;
}

bool IsPlayModeActive(GameplayCallHost& host, const MovieValue*, int32_t count, MovieValue* reply) {
  if (count != 0) return false;
  *reply = MovieValue::Bool(!host.EditMode());
  return true;
}

bool PlaySoundEffect(GameplayCallHost& host, const MovieValue* a, int32_t count, MovieValue*) {
  if (count != 1 || !IsText(a[0])) return false;
  host.PlaySoundByName(a[0].text);
  return true;
}

bool GetPlatform(GameplayCallHost&, const MovieValue*, int32_t count, MovieValue* reply) {
  if (count != 0) return false;
  *reply = MovieValue::String("WIN32");
  return true;
}

bool GetPlatformWithMAC(GameplayCallHost& host, const MovieValue*, int32_t count, MovieValue* reply) {
  if (count != 0) return false;
  *reply = MovieValue::String(host.RunningUnderMacWrapper() ? "MAC" : "WIN32");
  return true;
}

bool IsPointerPlatform(GameplayCallHost&, const MovieValue*, int32_t count, MovieValue* reply) {
  if (count != 0) return false;
  *reply = MovieValue::Bool(true);
  return true;
}

// Packs two settings into one number: 1 for swapped mouse buttons, 2 for a left-handed keyboard,
// so both together give 3.
bool ControlConfig(GameplayCallHost& host, const MovieValue*, int32_t count, MovieValue* reply) {
  if (count != 0) return false;
  *reply = MovieValue::Number((host.MouseButtonsSwapped() ? 1 : 0) | (host.LeftHandedKeyboard() ? 2 : 0));
  return true;
}

bool GetLanguage(GameplayCallHost& host, const MovieValue*, int32_t count, MovieValue* reply) {
  if (count != 0) return false;
  // The movies want the code without its three-character prefix; a code that
  // short has nothing after it.
  const std::string code = host.LanguageCode();
  *reply = MovieValue::String(code.size() > 3 ? code.substr(3) : std::string());
  return true;
}

// Only the sub-command and the arguments of "Select" are checked here. The host gets the values
// after the sub-command, with the count reduced to match, and its false refuses the call.
bool RadialMenu(GameplayCallHost& host, const MovieValue* a, int32_t count, MovieValue* reply) {
  if (count < 1 || !IsText(a[0])) return false;
  const std::string& sub = a[0].text;
  if (!OneOf(sub, {"IsReady", "SetIsLoaded", "Open", "Close", "Select", "Highlight"})) return false;
  if (sub == "Select" && (count != 2 || !IsText(a[1]))) return false;
  return host.RadialMenuCall(sub, a + 1, count - 1, reply);
}

bool Coverflow(GameplayCallHost& host, const MovieValue* a, int32_t count, MovieValue*) {
  if (count != 2 || !IsText(a[0])) return false;
  const std::string& sub = a[0].text;
  if (sub == "SetIsLoaded") {
    if (!IsFlag(a[1])) return false;
    host.SetCoverflowLoaded(FlagOf(a[1]));
    return true;
  }
  if (sub == "Select") {
    if (IsText(a[1])) {
      // Outside material mode a selection by name is accepted but ignored, so it is not reported
      // as a refused call.
      if (host.MaterialModeCurrent()) host.CoverflowSelectName(a[1].text);
      return true;
    }
    if (!IsInt(a[1])) return false;
    host.CoverflowSelectIndex(IntOf(a[1]));
    return true;
  }
  if (sub == "RemoveThumbnail") {
    // Compares just the first six characters; a shorter text compares unequal and is refused. The
    // host receives the name with its prefix.
    if (!IsText(a[1]) || a[1].text.compare(0, 6, "Thumb:") != 0) return false;
    host.ReleaseThumbnail(a[1].text);
    return true;
  }
  return false;
}

bool Filtering(GameplayCallHost& host, const MovieValue* a, int32_t count, MovieValue* reply) {
  if (count < 1 || !IsText(a[0])) return false;
  const std::string& sub = a[0].text;
  if (!OneOf(sub,
             {"ToggleShowHide", "IsFilteringSupported", "Initialize", "NextPage", "PreviousPage",
              "ToggleFilter", "ToggleMode", "IsNextPageValid", "IsPreviousPageValid", "GetFilterMode"})) {
    return false;
  }
  return host.FilteringCall(sub, a + 1, count - 1, reply);
}

bool Hud(GameplayCallHost& host, const MovieValue* a, int32_t count, MovieValue* reply) {
  if (count < 1 || !IsText(a[0])) return false;
  const std::string& sub = a[0].text;
  if (sub == "GetPlayStopVisible" && count == 1) {
    *reply = MovieValue::Bool(host.PlayBlockFlags() == 0);
    return true;
  }
  // Without the wide screen class the answer is true whatever the ratio. With it, the comparison
  // is strict, so exactly 16:9 gives false and 1.7 gives true.
  if (sub == "IsAspectRadio43" && (count == 1 || (count == 2 && IsText(a[1]) && a[1].text == "Coverflow"))) {
    *reply = MovieValue::Bool(!host.WideScreenClass() || host.AspectRatio() < 16.0f / 9.0f);
    return true;
  }
  return false;
}

bool GetSafeZone(GameplayCallHost& host, const MovieValue*, int32_t count, MovieValue* reply) {
  if (count != 0) return false;
  const SafeZone z = host.GetSafeZone();
  // The movies read the safe area as left, right, top, bottom.
  *reply = MovieValue::Array({MovieValue::Number(z.left), MovieValue::Number(z.right),
                              MovieValue::Number(z.top), MovieValue::Number(z.bottom)});
  return true;
}

bool ZanvilChain(GameplayCallHost& host, const MovieValue* a, int32_t count, MovieValue*) {
  if (count != 1 || !IsText(a[0]) ||
      !OneOf(a[0].text, {"PipCountFinished", "ShowFinished", "CloseFinished"})) {
    return false;
  }
  host.ChainEvent(a[0].text);
  return true;
}

// A new library call needs a handler and a row in the table below. Each row adds one object to the
// list, whose length the tests check.
struct Entry {
  const char* name;
  Handler handler;
};
// In the order the library builds them.
const Entry kEntries[] = {
    {"TogglePlayStop", TogglePlayStop},
    {"OverTrashCan", OverTrashCan},
    {"ShowToolTip", ShowToolTip},
    {"HideToolTip", HideToolTip},
    {"HideAllToolTips", HideAllToolTips},
    {"IsPlayModeActive", IsPlayModeActive},
    {"PlaySoundEffect", PlaySoundEffect},
    {"GetPlatform", GetPlatform},
    {"GetPlatformWithMAC", GetPlatformWithMAC},
    {"IsPointerPlatform", IsPointerPlatform},
    {"ControlConfig", ControlConfig},
    {"GetLanguage", GetLanguage},
    {"RadialMenu", RadialMenu},
    {"Coverflow", Coverflow},
    {"Filtering", Filtering},
    {"HUD", Hud},
    {"GetSafeZone", GetSafeZone},
};

// Owns the objects that the registration functions make; the global list only links them. Objects
// created elsewhere join that list without being owned here.
std::vector<std::unique_ptr<ExternalInterfaceCallback>>& Owned() {
  static std::vector<std::unique_ptr<ExternalInterfaceCallback>> owned;
  return owned;
}
bool gLibraryRegistered = false;
bool gChainRegistered = false;

// Tells the movie side only whether the call was handled, so an unknown name and a refused call
// both come back as false.
bool MovieEntry(const MovieSlot* movie, const char* name, const MovieValue* args, int32_t count,
                MovieValue* reply) {
  // A call without a movie would only ask whether the name exists.
  static const MovieSlot kAnonymous;
  return ExternalInterfaceCallback::Dispatch(name, movie ? movie : &kAnonymous, args, count, reply) ==
         DispatchResult::kHandled;
}

}  // namespace

// mNext takes the old head before the body replaces it. Only the hash of the name is kept, not the
// pointer.
ExternalInterfaceCallback::ExternalInterfaceCallback(const char* name)
    : mNameHash(StringHashUntil(name, '\0')), mNext(gHead) {
  gHead = this;
}

ExternalInterfaceCallback::~ExternalInterfaceCallback() {
  // Walks the links themselves rather than the objects, so removing the head and removing a later
  // object are the same assignment.
  for (ExternalInterfaceCallback** p = &gHead; *p; p = &(*p)->mNext) {
    if (*p == this) {
      *p = mNext;
      break;
    }
  }
}

ExternalInterfaceCallback* ExternalInterfaceCallback::Head() { return gHead; }

void ExternalInterfaceCallback::Reply(const MovieValue& value) {
  // mReply is set only while Dispatch runs the object, and it is null then too if the caller wants
  // no answer.
  if (mReply) *mReply = value;
}

DispatchResult ExternalInterfaceCallback::Dispatch(const char* name, const MovieSlot* movie,
                                                   const MovieValue* args, int32_t count, MovieValue* reply) {
  if (!name || count < 0 || (count > 0 && !args)) return DispatchResult::kUnknown;
  const uint32_t hash = StringHashUntil(name, '\0');
  ExternalInterfaceCallback* cb = gHead;
  while (cb && cb->mNameHash != hash) cb = cb->mNext;
  if (!cb) {
    // The name comes from the movie, so the printed part is capped at 64 characters.
    Plim::PrintChannel(Plim::kPrintChStd, "movie call \"%.64s\" is not handled by the game", name);
    return DispatchResult::kUnknown;
  }
  // Tested after the search, so a probe without a movie can tell a known name from an unknown one.
  if (!movie) return DispatchResult::kNameExists;
  // These pointers belong to the caller and are valid only for this call, hence the reset right
  // after Invoke, whether or not it accepts.
  cb->mMethod = name;
  cb->mMovie = movie;
  cb->mReply = reply;
  const bool accepted = cb->Invoke(args, count);
  cb->mMethod = nullptr;
  cb->mMovie = nullptr;
  cb->mReply = nullptr;
  if (!accepted) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "movie call \"%.64s\" refused: %d argument(s) of the wrong number or type", name,
                       count);
    return DispatchResult::kRefused;
  }
  return DispatchResult::kHandled;
}

// Unlike the registration functions, this takes null as well, after which library calls are
// refused until a host is set again.
void SetGameplayCallHost(GameplayCallHost* host) { gHost = host; }

void RegisterGameplayCallbacks(GameplayCallHost* host) {
  // Done before the early return, so registering again can swap the host without adding objects. A
  // null host keeps the current one.
  if (host) gHost = host;
  if (gLibraryRegistered) return;
  for (const Entry& e : kEntries) Owned().push_back(std::make_unique<GameplayCallback>(e.name, e.handler));
  gLibraryRegistered = true;
}

void RegisterChainCallback(GameplayCallHost* host) {
  if (host) gHost = host;
  if (gChainRegistered) return;
  Owned().push_back(std::make_unique<GameplayCallback>("ZanvilChain", ZanvilChain));
  gChainRegistered = true;
}

// Clearing both flags lets the library be registered afresh. The movie entry is not touched; calls
// arriving through it afterwards no longer find these names.
void UnregisterGameplayCallbacks() {
  while (!Owned().empty()) Owned().pop_back();  // reverse order of construction
  gLibraryRegistered = false;
  gChainRegistered = false;
  gHost = nullptr;
}

void ConnectExternalCallsToMovies() { SetExternalCallEntry(MovieEntry); }

std::string FlipToolTipDirection(const std::string& d, float x, float y) {
  // Scales the 640 x 360 movie space to 800 x 450, a factor of 1.25 on both axes. In movie units
  // the limits below are y < 86.4, y > 273.6, x > 448 and x < 192.
  const float sx = x * 800.0f / 640.0f;
  const float sy = y * 450.0f / 360.0f;
  const bool top = sy<108.0f, bottom = sy> 342.0f, right = sx > 560.0f, left = sx < 240.0f;
  if (d == "North") return top ? "South" : d;
  // For diagonals each half flips on its own: at (500, 50), scaled to (625, 62.5), both top and
  // right hold and the result is "SouthWest". With only right it would be "NorthWest".
  if (d == "NorthEast") {
    if (top) return right ? "SouthWest" : "SouthEast";
    return right ? "NorthWest" : d;
  }
  if (d == "East") return right ? "West" : d;
  if (d == "SouthEast") {
    if (bottom) return right ? "NorthWest" : "NorthEast";
    return right ? "SouthWest" : d;
  }
  if (d == "South") return bottom ? "North" : d;
  if (d == "SouthWest") {
    if (bottom) return left ? "NorthEast" : "NorthWest";
    return left ? "SouthEast" : d;
  }
  if (d == "West") return left ? "East" : d;
  if (d == "NorthWest") {
    if (top) return left ? "SouthEast" : "SouthWest";
    return left ? "NorthEast" : d;
  }
  // An unrecognised direction is returned unchanged rather than refused.
  return d;
}
