// Fuzz entry point: a Wiskel bind-group file through the load check; an
// accepted group is hashed and bound beside a fixed material named "m" and
// an instance of the group's base name, whose draw passes are walked at a
// few times, then everything is released in reverse.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/memory/block_allocators/testing/test_partition.h"
#include "effects/wiskel/wiskel.h"
#include "fuzz/fuzz_quiet.h"

namespace {

// A renderer that hands out numbers and selects entry 1.
class CountingHost : public WiskelHost {
 public:
  WiskelObject CreatePassObject(WiskelTexture*, const WiskelPassState*, const char*, const char*, uint32_t,
                                uint32_t, uint32_t, float, const char*) override {
    // Numbers stay within 14 bits: the first object gets 1, the 16383rd gets 16383, the next gets
    // 0 and the run starts over. The host is static, so the count carries on from one input to the
    // next.
    return static_cast<WiskelObject>(++next_ & 0x3FFF);
  }
  void ReleaseObject(WiskelObject) override {}
  void ApplyShaderType(WiskelObject, WiskelObject, uint32_t) override {}
  void SetLodBias(WiskelObject, float) override {}
  void SetAlphaRef(WiskelObject, uint32_t) override {}
  WiskelTexture* LoadTexture(const char*, const WiskelPassState*, bool) override { return nullptr; }
  void ReleaseTexture(WiskelTexture*) override {}
  bool TextureReady(WiskelTexture*) override { return true; }
  void BindRenderTarget(WiskelTexture*, const WiskelPassState*, const char*) override {}
  // The switch lies just above 6000: of the times walked below, 3000 and 4500 give 0, while 9000
  // and 30000 give 1.
  uint32_t ReadSelection(WiskelReader*, int32_t time) override { return time > 6000 ? 1u : 0u; }
  WiskelReader* AttachSelectionReader(uint32_t, const WiskelGroup*, const WiskelBinding*) override {
    return nullptr;
  }
  WiskelReader* AttachStateReader(const WiskelGroup*) override { return nullptr; }
  void DetachReader(WiskelReader*) override {}

 private:
  uint32_t next_ = 0;
};

// A material "m" with one looping two-frame pass.
std::vector<uint32_t> MaterialBlock() {
  // The zero fill also supplies the fields not set below and the terminator after the one-letter
  // name.
  std::vector<uint32_t> words(128, 0);
  auto* b = reinterpret_cast<uint8_t*>(words.data());
  // Byte offsets from the start of the block. The name sits at 240, which leaves the pass record
  // at most 208 bytes before the two would overlap.
  const uint32_t pass = 32, name = 32 + 208;
  words[0] = kWiskelMaterialVersion;
  words[1] = name;
  words[3] = 1;
  words[4] = pass;
  WiskelPassRecord r{};
  r.flags = WiskelPassRecord::FLAG_LOOPING | WiskelPassRecord::FLAG_INTERFRAMEBLEND;
  r.DURATION = 1;
  r.LOOPTIME = 1;
  r.ANIMSPEED = 3;
  r.TEXTURECOUNT = 2;
  r.baseTextureFlags = 3;
  std::memcpy(b + pass, &r, sizeof(r));
  b[name] = 'm';
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  static orvi_testkit::TestPartition* partition =
      new orvi_testkit::TestPartition("PartitionWiskelGeneral", 1u << 20);
  static CountingHost host;
  static std::vector<uint32_t> material = MaterialBlock();
  // Runs on the first input only. The material is relocated before it is registered, and its
  // static storage keeps it in place for every later input.
  static const bool ready = [] {
    OrviWaveform::BuildTables();
    Wiskel::Init(nullptr);
    Wiskel::SetHost(&host);
    auto* m = reinterpret_cast<const uint8_t*>(material.data());
    Wiskel::RelocateMaterial(m, static_cast<uint32_t>(material.size() * 4));
    Wiskel::RegisterMaterial(m);
    return true;
  }();
  (void)ready;
  (void)partition;
  if (size > (1u << 20)) return 0;
  // Rounds up to whole words and adds a zero one: 5 bytes give 3 words, and an empty input still
  // gives a valid, aligned block.
  std::vector<uint32_t> words((size + 3) / 4 + 1);
  auto* block = reinterpret_cast<uint8_t*>(words.data());
  std::memcpy(block, data, size);
  // The check is given the input's true size, not the padded one.
  if (!Wiskel::RelocateGroup(block, static_cast<uint32_t>(size))) return 0;
  Wiskel::HashGroup(block);
  Wiskel::BindGroup(block);
  if (const WiskelGroup* group = Wiskel::FindGroup(block)) {
    const WiskelHandle h = Wiskel::CreateInstance(group->baseName, "WORLD", 0, 0, 1, 5, false, "VLIT");
    Wiskel::BindInstance(h);
    for (int32_t time : {3000, 4500, 9000, 30000}) {
      Wiskel::SetTime(time);
      WiskelState state;
      if (!Wiskel::BeginEvaluate(h, state)) continue;
      // The cap ends the walk after 256 passes even if NextDrawPass keeps returning true.
      for (int guard = 0; guard < 256 && Wiskel::NextDrawPass(state); ++guard) {
      }
    }
    Wiskel::IsInstanceReady(h);
    Wiskel::ReleaseInstance(h);
  }
  // Comes after the instance is released and before words frees the block on return; it also runs
  // when FindGroup found nothing.
  Wiskel::DelocateGroup(block);
  return 0;
}
