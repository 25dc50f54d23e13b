// Interface-movie kit stand-in. The real movies do not exist, so each movie
// file is described by a small contract file of our own that lists the
// methods it answers and the variables it holds. The kit loads movies into
// ten slots, invokes methods by path with formatted arguments or a value
// array, keeps variables, slot alpha and flags, an input-focus list, takes
// key and mouse events, and carries external calls from a movie into the
// game through one installed handler.
//
// Contract file ("<movie file>.contract" in the contract folder, set with
// SetContractFolder or ZANVIL_MOVIE_CONTRACTS), one entry per line:
//   method <path> [<default reply value>]
//   variable <path> [<initial value>]
// '#' starts a comment. Values: true, false, a number, or "text".
//
// Movies advance with the game's frames. A scripted player can stand in for
// a person pressing the movies' buttons: a script (SetScript, or the
// variable ZANVIL_MOVIE_SCRIPT read at the first advance) lists
// "<seconds> <movie file> <external call>" entries separated by ';', and
// each entry fires once, from that movie, when the movie has been loaded for
// its seconds of advanced time (a person presses a button only once it is
// on screen). A malformed script is refused whole and noted in the
// transcript.
//
// Every invoke, key and mouse event is written to a transcript that tests
// read; tests also script replies and fire external calls. The transcript
// keeps at least the most recent kTranscriptKeep lines and never more than
// twice that, so a long run keeps constant memory; older lines are counted.
//
// Threading: main thread only. Bad input: a missing or unreadable contract
// loads no movie; an invoke of a method the contract does not list, a bad
// format or a bad slot is refused (false) and noted in the transcript.
#ifndef ZANVIL_PLATFORM_MOVIEKIT_MOVIEKIT_H_
#define ZANVIL_PLATFORM_MOVIEKIT_MOVIEKIT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {
namespace moviekit {

struct Value {
  enum class Kind : uint8_t { Undefined, Bool, Number, String, WideString, Array };
  Kind kind = Kind::Undefined;
  bool b = false;
  double number = 0;
  std::string text;
  std::u16string wide;
  std::vector<Value> elements;  // Array

  static Value Bool(bool v);
  static Value Number(double v);
  static Value String(std::string v);
  static Value Wide(std::u16string v);
  static Value Array(std::vector<Value> v);
  bool IsNumber() const { return kind == Kind::Number; }
  bool IsBool() const { return kind == Kind::Bool; }
  bool IsString() const { return kind == Kind::String; }
  // Transcript form: undefined, true, 1.5, "text", L"text", [a, b].
  std::string ToText() const;
};

constexpr int32_t kSlotCount = 10;
constexpr int32_t kMaxFocusEntries = 20;
constexpr int32_t kNoSlot = -1;

void SetContractFolder(const std::string& folder);

// Slot index, or kNoSlot for an empty name, a missing contract or when all
// slots are in use.
int32_t LoadMovie(const std::string& file, int32_t drawLevel, uint32_t flags);
void ReleaseMovie(int32_t slot);
bool IsLoaded(int32_t slot);
std::string MovieFile(int32_t slot);
int32_t DrawLevel(int32_t slot);

void SetSlotAlpha(int32_t slot, float alpha);
float SlotAlpha(int32_t slot);
void SetSlotFlags(int32_t slot, uint32_t flags);
uint32_t SlotFlags(int32_t slot);

// Invoke with a printf-like format of %d %f %s %ls %b, one value per
// conversion. `result` (optional) receives the method's reply.
bool Invoke(int32_t slot, const std::string& path, const char* format, const std::vector<Value>& values,
            Value* result = nullptr);
bool InvokeArgs(int32_t slot, const std::string& path, const std::vector<Value>& args,
                Value* result = nullptr);

bool SetVariable(int32_t slot, const std::string& path, const Value& value);
bool GetVariable(int32_t slot, const std::string& path, Value* value);

// Input focus: one entry per owner (updated in place), at most 20.
bool RequestInputFocus(int32_t level, const void* owner);
void ReleaseInputFocus(const void* owner);
// Highest focus level held, or -1 without entries.
int32_t TopFocusLevel();

// Key codes and pointer events; the answer is what the movies did with
// them (false / 0 unless a test scripted otherwise).
bool OnKeyDown(uint32_t keyCode);
bool OnKeyUp(uint32_t keyCode);
int32_t OnMouseDown(float x, float y, uint32_t padMask);
int32_t OnMouseUp(float x, float y, uint32_t padMask);

// The game's entry for movie calls: (slot, method name, args, reply) ->
// handled.
using ExternalCallHandler =
    std::function<bool(int32_t slot, const std::string& name, const std::vector<Value>& args, Value* reply)>;
void SetExternalCallHandler(ExternalCallHandler handler);

// Advances the loaded movies by `seconds` and fires the script's entries
// that are due. Answers how many fired.
int32_t Advance(float seconds);
// Seconds advanced since the kit was reset.
double AdvancedTime();
// Replaces the script; false (and no script) when it is malformed.
bool SetScript(const std::string& script);
// Entries of the script not fired yet.
int32_t PendingScriptEntries();

// --- Test controls ------------------------------------------------------------
void ResetForTesting();
constexpr std::size_t kTranscriptKeep = 4096;
const std::vector<std::string>& Transcript();
// Lines dropped from the front of the transcript since it was last cleared.
std::uint64_t DroppedTranscriptLines();
void ClearTranscript();
// Scripted reply of a method (per movie file) instead of the contract's.
void SetReply(const std::string& file, const std::string& path, const Value& reply);
// Scripted answers of the input events for one key code / pad mask.
void SetKeyAnswer(uint32_t keyCode, bool taken);
void SetMouseAnswer(uint32_t padMask, int32_t result);
// A movie calling into the game; false when no handler took it.
bool FireExternalCall(int32_t slot, const std::string& name, const std::vector<Value>& args,
                      Value* reply = nullptr);

}  // namespace moviekit
}  // namespace platform

#endif  // ZANVIL_PLATFORM_MOVIEKIT_MOVIEKIT_H_
