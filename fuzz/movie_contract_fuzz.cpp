// Loads a movie whose contract file holds arbitrary bytes, then invokes and
// reads what it declares: a damaged contract loads no movie, a sound one
// answers only for what it lists.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_temp_folder.h"
#include "platform/moviekit/moviekit.h"

namespace {

namespace kit = platform::moviekit;

const std::string& ContractFolder() {
  static const FuzzTempFolder folder("zanvil-contract-fuzz");
  [[maybe_unused]] static const bool pointed = (kit::SetContractFolder(folder.Path()), true);
  return folder.Path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  const std::string contract = ContractFolder() + "/fuzz.swf.contract";
  {
    std::ofstream out(contract, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const int32_t slot = kit::LoadMovie("fuzz.swf", 0, 0);
  if (slot != kit::kNoSlot) {
    kit::Value value;
    for (const char* path : {"_root.main", "_root.score", "main", ""}) {
      kit::Invoke(slot, path, "%d %s", {kit::Value::Number(1), kit::Value::String("x")}, &value);
      kit::GetVariable(slot, path, &value);
      kit::SetVariable(slot, path, kit::Value::Bool(true));
    }
    // A frame runs the movie's own calls; one may release the movie.
    kit::AdvanceMovie(slot, 0.04f, 0);
    kit::ReleaseMovie(slot);
  }
  ::unlink(contract.c_str());
  // The kit's transcript would otherwise carry this input's lines into the
  // next ones, which reads as memory kept across inputs.
  kit::ClearTranscript();
  return 0;
}
