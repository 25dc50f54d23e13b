// Fuzz entry point over the movie-call dispatcher: the input is one movie
// call, a method name and a list of typed values, handed to the same
// dispatch the movies reach, with the gameplay library's objects registered
// over a host that accepts everything.
//
// Input layout: name bytes up to a 0 byte, then values, each a kind byte
// (0 undefined, 1 bool, 2 number, 3 text, 4 wide text, other: stop) and its
// payload: bool one byte, number 8 bytes, texts a length byte and the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "gameplay/script/external_calls.h"

namespace {

class AcceptingHost : public GameplayCallHost {
 public:
  void RequestTogglePlayStop() override {}
  uint32_t& GameFlags() override { return flags; }
  void ShowToolTip(const ToolTipRequest&) override {}
  void HideToolTip(int32_t) override {}
  void HideAllToolTips(int32_t) override {}
  bool EditMode() override { return true; }
  void PlaySoundByName(const std::string&) override {}
  bool RunningUnderMacWrapper() override { return false; }
  bool MouseButtonsSwapped() override { return false; }
  bool LeftHandedKeyboard() override { return false; }
  std::string LanguageCode() override { return "en"; }
  bool RadialMenuCall(const std::string&, const MovieValue*, int32_t, MovieValue*) override { return true; }
  bool FilteringCall(const std::string&, const MovieValue*, int32_t, MovieValue*) override { return true; }
  void ChainEvent(const std::string&) override {}
  void SetCoverflowLoaded(bool) override {}
  bool MaterialModeCurrent() override { return true; }
  void CoverflowSelectName(const std::string&) override {}
  void CoverflowSelectIndex(int32_t) override {}
  void ReleaseThumbnail(const std::string&) override {}
  uint32_t PlayBlockFlags() override { return 0; }
  bool WideScreenClass() override { return true; }
  float AspectRatio() override { return 1.6f; }
  SafeZone GetSafeZone() override { return {}; }
  uint32_t flags = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  static AcceptingHost host;
  RegisterGameplayCallbacks(&host);
  RegisterChainCallback(&host);

  size_t at = 0;
  std::string name;
  while (at < size && data[at] != 0) name.push_back(static_cast<char>(data[at++]));
  if (at < size) ++at;
  std::vector<MovieValue> args;
  while (at < size && args.size() < 16) {
    const uint8_t kind = data[at++];
    if (kind == 0) {
      args.emplace_back();
    } else if (kind == 1 && at < size) {
      args.push_back(MovieValue::Bool(data[at++] & 1));
    } else if (kind == 2 && size - at >= 8) {
      double d;
      std::memcpy(&d, data + at, 8);
      at += 8;
      args.push_back(MovieValue::Number(d));
    } else if ((kind == 3 || kind == 4) && at < size) {
      size_t n = data[at++];
      if (n > size - at) n = size - at;
      std::string text(reinterpret_cast<const char*>(data + at), n);
      at += n;
      args.push_back(kind == 3 ? MovieValue::String(text)
                               : MovieValue::Wide(std::u16string(text.begin(), text.end())));
    } else {
      break;
    }
  }
  MovieSlot movie;
  MovieValue reply;
  ExternalInterfaceCallback::Dispatch(name.c_str(), &movie, args.data(), static_cast<int32_t>(args.size()),
                                      &reply);
  return 0;
}
