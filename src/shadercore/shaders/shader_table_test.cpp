/*
 * Drives the shader table through its public functions against an in-memory registry and a device
 * whose calls are logged. The fixture puts the two standard files in place, installs the fake
 * registry and initialises the table, so each test begins with those two loaded. Tests then make
 * files arrive, change or vanish, and the fake passes this on to the listeners the table attached.
 * Released and replaced device shaders outlive the event until FlushReleasedShaders ends the
 * frame, so many checks compare the live object count before and after that call. Indices without
 * a usable shader are expected to draw with the default one.
 */
#include "shadercore/shaders/shader_table.h"

#include <gtest/gtest.h>

#include "framework/text/name_hash.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d9/device.h"
#include "platform/d3d9/shader_programs.h"
#include "shadercore/device/device.h"
#include "shadercore/device/state_cache.h"

namespace d3d9 = platform::d3d9;

namespace {

// Code the device takes, distinct for each n (0-3 for pixel code, 0-7 for vertex code).
std::vector<std::uint8_t> Px(int n) {
  // The remainder wraps the argument, so Px(4) gives the same bytes as Px(0) but still differs
  // from Px(2) and Px(3).
  const auto c = d3d9::MakeProgramCode(true, d3d9::kProgramModulate + static_cast<std::uint32_t>(n % 4), 0);
  return {c.begin(), c.end()};
}
std::vector<std::uint8_t> Vx(int n) {
  const auto c = d3d9::MakeProgramCode(false, d3d9::kProgramTransform, static_cast<std::uint32_t>(n & 7));
  return {c.begin(), c.end()};
}

// The streaming system as the table sees it: shader files that are present
// or not, listeners bound by base name, and arrivals, unloads and
// replacements a test triggers.
class FakeShaderFiles : public ShaderCore::ResourceRegistry {
 public:
  // A file that is already present is delivered before Attach returns, so the caller must be ready
  // for OnLoaded inside this call. Without a file the binding just waits for Arrive.
  void Attach(ShaderCore::ResourceListener* listener, const ShaderCore::ResourceKey& key) override {
    EXPECT_STREQ(key.type, "PSH");
    // The hash must belong to the name exactly as the key spells it; folding happens only for the
    // fake's own maps.
    EXPECT_EQ(key.nameHash, ::StringHashUntil(key.name, 0));
    listeners_[listener] = Fold(key.name);
    ++attaches;
    auto it = files_.find(Fold(key.name));
    if (it != files_.end()) listener->OnLoaded(it->second.data(), Size(it->second));
  }
  // Detaching a listener that was never attached fails the test. One whose file is present hears
  // OnUnloaded first, while it is still listed and the bytes are still valid.
  void Detach(ShaderCore::ResourceListener* listener) override {
    auto it = listeners_.find(listener);
    ASSERT_NE(it, listeners_.end());
    auto file = files_.find(it->second);
    if (file != files_.end()) listener->OnUnloaded(file->second.data(), Size(file->second));
    listeners_.erase(it);
    ++detaches;
  }

  // A first arrival reports OnLoaded and a later one OnRebound. The callbacks run inside the loop
  // over listeners_, so a listener must not detach itself from within one.
  void Arrive(const std::string& name, std::vector<std::uint8_t> bytes) {
    auto& data = files_[Fold(name)];
    // Presence is judged by the bytes, so this has to be read before they are moved away on the
    // next line.
    bool replaced = !data.empty();
    old_.push_back(std::move(data));  // listeners may still point at it this frame
    data = std::move(bytes);
    for (auto& [listener, bound] : listeners_) {
      if (bound != Fold(name)) continue;
      if (replaced) {
        listener->OnRebound(data.data(), Size(data));
      } else {
        listener->OnLoaded(data.data(), Size(data));
      }
    }
  }
  // The name must be one that has arrived and is still present. Bindings stay in listeners_, so a
  // later Arrive of the same name reaches the same listeners again, as OnLoaded.
  void Unload(const std::string& name) {
    auto file = files_.find(Fold(name));
    for (auto& [listener, bound] : listeners_) {
      if (bound == Fold(name)) listener->OnUnloaded(file->second.data(), Size(file->second));
    }
    // Moving a vector keeps its buffer at the same address, so pointers handed out earlier stay
    // readable after the file is gone.
    old_.push_back(std::move(file->second));
    files_.erase(file);
  }
  bool Attached(const std::string& name) const {
    for (const auto& [listener, bound] : listeners_) {
      if (bound == Fold(name)) return true;
    }
    return false;
  }

  int attaches = 0;
  int detaches = 0;

 private:
  // Files and listeners both pass through here, which is how "WATER" arriving meets a request made
  // for "water". The buffer has one place more than the longest base name, for the terminator.
  static std::string Fold(const char* name) {
    char base[ShaderCore::kMaxBaseName + 1];
    std::string s = ShaderCore::GetBaseName(name, base);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  static std::string Fold(const std::string& name) { return Fold(name.c_str()); }
  static std::uint32_t Size(const std::vector<std::uint8_t>& v) {
    return static_cast<std::uint32_t>(v.size());
  }

  std::map<std::string, std::vector<std::uint8_t>> files_;
  std::map<ShaderCore::ResourceListener*, std::string> listeners_;
  // Bytes of replaced and unloaded files, kept until the fixture is destroyed.
  std::vector<std::vector<std::uint8_t>> old_;
};

class ShaderTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShaderCore::test::Reset();
    d3d9::test::SetLogging(true);
    ShaderCore::SetMainWindow(1);
    ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 6), ShaderCore::kDeviceOk);
    ASSERT_FALSE(ShaderCore::FallbackPath());
    // Must come before InitShaders, whose attaches go through the installed registry. With both
    // files already there, their code is delivered during those attaches.
    ShaderCore::SetResourceRegistry(&files_);
    files_.Arrive("VLIT", Px(1));
    files_.Arrive("SHADERTYPE_ZPREPASS", Px(2));
    ShaderCore::InitShaders();
    // Drops the calls made during set-up, so a test's log holds just its own.
    d3d9::test::ClearCallLog();
  }
  // Shaders are released while the registry can still take their detaches, and the registry is
  // uninstalled before files_ is destroyed with the fixture.
  void TearDown() override {
    ShaderCore::ReleaseAllShaders();
    EXPECT_EQ(ShaderCore::LiveShaderCount(), 0);
    ShaderCore::SetResourceRegistry(nullptr);
    ShaderCore::test::Reset();
    EXPECT_EQ(d3d9::test::LiveObjects(), 0);
  }
  // Uses GetShaderObject because it has no fallback: if the default shader were missing, this
  // would be null.
  static d3d9::Shader* DefaultPixelShader() {
    return ShaderCore::GetShaderObject(ShaderCore::DefaultShaderIndex());
  }

  FakeShaderFiles files_;
};

TEST_F(ShaderTableTest, StandardShadersLoadAtInit) {
  ASSERT_NE(DefaultPixelShader(), nullptr);
  EXPECT_EQ(DefaultPixelShader()->Code(), Px(1));
  // The depth prepass has code but binds no pixel shader.
  ShaderCore::Shader* prepass = ShaderCore::GetShaderEntry(ShaderCore::ZPrepassShaderIndex());
  ASSERT_NE(prepass, nullptr);
  EXPECT_NE(prepass->code, nullptr);
  EXPECT_EQ(prepass->deviceShader, nullptr);
  // Null is the expected answer for this entry, unlike an entry whose file is missing, which gets
  // the default shader.
  EXPECT_EQ(ShaderCore::GetPixelShaderObject(ShaderCore::ZPrepassShaderIndex()), nullptr);
}

TEST_F(ShaderTableTest, NamesFoldCaseDirectoryAndExtension) {
  const std::uint16_t vlit = ShaderCore::DefaultShaderIndex();
  for (const char* name : {"vlit", "shaders/VLIT.psh", "C:\\data\\Vlit.PSH", "VLIT"}) {
    SCOPED_TRACE(name);
    ShaderCore::Shader* found = ShaderCore::FindShader(name, false);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->index, vlit);
    EXPECT_EQ(ShaderCore::FindOrLoadShader(name, 0), vlit);
  }
  // One reference from InitShaders plus one from each of the four FindOrLoadShader calls;
  // FindShader adds none.
  EXPECT_EQ(ShaderCore::GetShaderEntry(vlit)->referenceCount, 5);
  // A longer name that begins with a known one must not match.
  EXPECT_EQ(ShaderCore::FindShader("VLITE", false), nullptr);
  EXPECT_EQ(ShaderCore::FindShader(nullptr, false), nullptr);
  EXPECT_EQ(files_.attaches, 2);  // only the two standard shaders were ever requested
}

TEST_F(ShaderTableTest, ReferencesAndReleaseAtTheEndOfTheFrame) {
  files_.Arrive("WATER", Px(3));
  std::uint16_t first = ShaderCore::FindOrLoadShader("water", 1);
  std::uint16_t second = ShaderCore::FindOrLoadShader("Water.psh", 0);
  ASSERT_EQ(first, second);
  ShaderCore::Shader* entry = ShaderCore::GetShaderEntry(first);
  EXPECT_EQ(entry->referenceCount, 2);
  // The second request passed 0, which leaves the 1 from the first in place.
  EXPECT_EQ(entry->flags, 1);
  d3d9::Shader* device = ShaderCore::GetPixelShaderObject(first);
  ASSERT_NE(device, nullptr);
  ASSERT_NE(device, DefaultPixelShader());

  // The count goes from 2 to 1, so the call reports false and leaves the caller's index alone. The
  // release that reaches 0 reports true and overwrites the index with kNoShader.
  EXPECT_FALSE(ShaderCore::ReleaseShader(&first));
  EXPECT_EQ(first, second);
  EXPECT_NE(ShaderCore::FindShader("WATER", false), nullptr);
  EXPECT_TRUE(ShaderCore::ReleaseShader(&second));
  EXPECT_EQ(second, ShaderCore::kNoShader);
  // Gone by name at once, yet it still draws in this frame.
  EXPECT_EQ(ShaderCore::FindShader("WATER", false), nullptr);
  EXPECT_EQ(ShaderCore::GetPixelShaderObject(first), device);
  EXPECT_FALSE(ShaderCore::ReleaseShader(&first));  // count already 0
  EXPECT_FALSE(ShaderCore::ReleaseShader(&second));
  const int live = d3d9::test::LiveObjects();

  ShaderCore::FlushReleasedShaders();
  EXPECT_EQ(d3d9::test::LiveObjects(), live - 1);
  EXPECT_FALSE(files_.Attached("WATER"));
  EXPECT_EQ(ShaderCore::GetShaderEntry(first), nullptr);
  EXPECT_EQ(ShaderCore::GetPixelShaderObject(first), DefaultPixelShader());
  // A load in a later frame is a new request.
  std::uint16_t again = ShaderCore::FindOrLoadShader("WATER", 0);
  EXPECT_NE(ShaderCore::GetPixelShaderObject(again), DefaultPixelShader());
  // Two standard shaders, the first WATER request and this one; the second request found the entry
  // and attached nothing.
  EXPECT_EQ(files_.attaches, 4);
}

TEST_F(ShaderTableTest, MissingOrUnloadedFileDrawsWithTheDefault) {
  std::uint16_t index = ShaderCore::FindOrLoadShader("LAVA", 0);
  ASSERT_NE(index, ShaderCore::kNoShader);
  EXPECT_EQ(ShaderCore::GetPixelShaderObject(index), DefaultPixelShader());
  // These are the same bytes as the default shader's, so the pointer comparison below shows that
  // equal code still gets a device shader of its own.
  files_.Arrive("LAVA", Px(1));
  d3d9::Shader* first = ShaderCore::GetPixelShaderObject(index);
  ASSERT_NE(first, DefaultPixelShader());
  ShaderCore::SetPixelShaderByIndex(index, false);
  ASSERT_EQ(d3d9::test::CallLog().back(), "SetPixelShader(#" + std::to_string(first->Serial()) + ")");

  // Unloaded while in use: the default stands in, and the old device shader
  // lives until the frame ends.
  const int live = d3d9::test::LiveObjects();
  files_.Unload("LAVA");
  EXPECT_EQ(ShaderCore::GetPixelShaderObject(index), DefaultPixelShader());
  EXPECT_EQ(d3d9::test::LiveObjects(), live);
  ShaderCore::FlushReleasedShaders();
  EXPECT_EQ(d3d9::test::LiveObjects(), live - 1);

  // Back, then replaced twice within one frame.
  files_.Arrive("LAVA", Px(2));
  files_.Arrive("LAVA", Px(3));
  files_.Arrive("LAVA", Px(4));
  EXPECT_EQ(ShaderCore::GetPixelShaderObject(index)->Code(), Px(4));
  ShaderCore::FlushReleasedShaders();
  // The count was live - 1 after the last flush. Of the three arrivals only the final device
  // shader may remain, which brings it back to live.
  EXPECT_EQ(d3d9::test::LiveObjects(), live);
  // The pixel shader bound before is gone; binding by index sends the new one.
  d3d9::test::ClearCallLog();
  ShaderCore::SetPixelShaderByIndex(index, true);
  EXPECT_EQ(d3d9::test::CallLog().size(), 1u);
}

TEST_F(ShaderTableTest, ShadersFromCodeAreAlwaysNewAndNeverReleasedByCount) {
  const std::vector<std::uint8_t> code = Px(0);
  const std::vector<std::uint8_t> vertexCode = Vx(0);
  std::uint16_t a = ShaderCore::CreateShaderFromCode(code.data(), code.size(), true, 3);
  std::uint16_t b = ShaderCore::CreateShaderFromCode(code.data(), code.size(), true, 3);
  ASSERT_NE(a, b);
  // Looking up the first shader's name yields the second: of two made from the same code, the
  // later one is found.
  ShaderCore::Shader* found = ShaderCore::FindShader(ShaderCore::GetShaderEntry(a)->name, false);
  EXPECT_EQ(found->index, b);
  EXPECT_EQ(found->referenceCount, 0);
  // The count starts at 0, so there is nothing to drop and the following flush must leave the
  // shader in place.
  EXPECT_FALSE(ShaderCore::ReleaseShader(&a));
  ShaderCore::FlushReleasedShaders();
  // GetPixelShaderObject would hide a loss here by returning the default shader.
  EXPECT_NE(ShaderCore::GetShaderObject(a), nullptr);
  std::uint16_t vertex = ShaderCore::CreateShaderFromCode(vertexCode.data(), vertexCode.size(), false, 0);
  EXPECT_FALSE(ShaderCore::GetShaderObject(vertex)->IsPixelShader());
  d3d9::test::ClearCallLog();
  ShaderCore::SetVertexShaderByIndex(vertex);
  ShaderCore::SetVertexShaderByIndex(vertex);
  // Binding the vertex shader that is already bound sends nothing to the device.
  EXPECT_EQ(d3d9::test::CallLog().size(), 1u);
}

TEST_F(ShaderTableTest, OwnerOnlyLookUpsPassOverOtherOwners) {
  const std::vector<std::uint8_t> code = Px(1);
  std::uint16_t index = ShaderCore::CreateShaderFromCode(code.data(), code.size(), true, 0);
  const std::string name = ShaderCore::GetShaderEntry(index)->name;
  EXPECT_NE(ShaderCore::FindShader(name.c_str(), false), nullptr);
  EXPECT_EQ(ShaderCore::FindShader(name.c_str(), true), nullptr);  // made for no owner (-1)
  // An owner-only look-up matches entries whose owner equals the published value, so setting it to
  // -1 brings this one into view.
  ShaderCore::SetStreamPublishedValue(-1);
  EXPECT_NE(ShaderCore::FindShaderByName(name.c_str(), true), nullptr);
  ShaderCore::SetStreamPublishedValue(0);
}

TEST_F(ShaderTableTest, FullTableRefusesCleanly) {
  std::vector<std::uint16_t> held;
  // Starting at the live count leaves room for the standard shaders, so the loop ends with the
  // table exactly full. The names have no files, yet each still takes a slot.
  for (int i = ShaderCore::LiveShaderCount(); i < ShaderCore::kMaxShaders; ++i) {
    held.push_back(ShaderCore::FindOrLoadShader(("S" + std::to_string(i)).c_str(), 0));
    ASSERT_NE(held.back(), ShaderCore::kNoShader);
  }
  EXPECT_EQ(ShaderCore::FindOrLoadShader("ONE_TOO_MANY", 0), ShaderCore::kNoShader);
  const std::vector<std::uint8_t> code = Px(1);
  EXPECT_EQ(ShaderCore::CreateShaderFromCode(code.data(), code.size(), true, 0), ShaderCore::kNoShader);
  EXPECT_EQ(ShaderCore::FindShader("ONE_TOO_MANY", false), nullptr);
  // Drawing with the refusal gives the default shader; releasing it does nothing.
  EXPECT_EQ(ShaderCore::GetPixelShaderObject(ShaderCore::kNoShader), DefaultPixelShader());
  EXPECT_EQ(ShaderCore::GetShaderObject(ShaderCore::kNoShader), nullptr);
  std::uint16_t none = ShaderCore::kNoShader;
  EXPECT_FALSE(ShaderCore::ReleaseShader(&none));

  // A slot comes back only at the end of the frame.
  std::uint16_t last = held.back();
  ASSERT_TRUE(ShaderCore::ReleaseShader(&held.back()));
  EXPECT_EQ(ShaderCore::FindOrLoadShader("ONE_TOO_MANY", 0), ShaderCore::kNoShader);
  ShaderCore::FlushReleasedShaders();
  // The freed slot was the topmost, so the mark falls by one and the next request gets the same
  // index back.
  EXPECT_EQ(ShaderCore::ShaderHighWaterMark(), ShaderCore::kMaxShaders - 1);
  EXPECT_EQ(ShaderCore::FindOrLoadShader("ONE_TOO_MANY", 0), last);
}

TEST_F(ShaderTableTest, PixelShaderBindingAndConstantBlocks) {
  d3d9::Shader* vlit = DefaultPixelShader();
  ShaderCore::ResetPixelShaderState();
  ShaderCore::SetPixelShaderByIndex(ShaderCore::DefaultShaderIndex(), false);
  ShaderCore::SetPixelShaderByIndex(ShaderCore::ZPrepassShaderIndex(), false);
  ShaderCore::SetPixelShaderByIndex(ShaderCore::ZPrepassShaderIndex(), false);
  // Three binds give two entries: the prepass binds no shader, logged as #0, and repeating it is
  // skipped.
  EXPECT_EQ(d3d9::test::CallLog(),
            (std::vector<std::string>{"SetPixelShader(#" + std::to_string(vlit->Serial()) + ")",
                                      "SetPixelShader(#0)"}));

  // The header packs two register counts: the low 16 bits hold 2 for the pixel shader, the high 16
  // bits hold 1 for the vertex shader, which together account for the three rows.
  struct Block {
    std::uint32_t header;
    float values[3][4];
  } block{2u | (1u << 16), {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
  d3d9::test::ClearCallLog();
  ShaderCore::ApplyShaderConstantBlock(&block);
  ShaderCore::ApplyVertexConstantBlock(&block);
  ShaderCore::ApplyShaderConstantBlock(nullptr);
  // The shader call sends both parts, the vertex call only the vertex part, and the null block
  // adds nothing.
  EXPECT_EQ(d3d9::test::CallLog(),
            (std::vector<std::string>{"SetPixelShaderConstantF(32,2)", "SetVertexShaderConstantF(39,1)",
                                      "SetVertexShaderConstantF(39,1)"}));
}

TEST(ShaderNameHashTest, SumsLowerCasedBytesInEightBits) {
  EXPECT_EQ(ShaderCore::ShaderNameHash(""), 0);
  EXPECT_EQ(ShaderCore::ShaderNameHash("a"), 'a');
  EXPECT_EQ(ShaderCore::ShaderNameHash("VLIT"), ShaderCore::ShaderNameHash("vlit"));
  // 3 * 122 is 366, which wraps to 110 in eight bits.
  EXPECT_EQ(ShaderCore::ShaderNameHash("zzz"), static_cast<std::uint8_t>(3 * 'z'));
}

}  // namespace
