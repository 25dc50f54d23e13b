/*
 * Checks that RunStaticConstruction builds the engine's static objects and registers their
 * modules, and that EndStaticConstruction takes them down again. The tests share one process, and
 * so one module registry, one chain of type clients and one set of instance pointers; a test that
 * builds the statics therefore also ends them, and the first test relies on starting with nothing
 * built. Being constructed is kept apart from being started or bound: objects are expected to
 * exist without a backend, core or loader, while handlers and type callbacks appear only after
 * Start or BindDataTypes.
 */
#include "boot/staticinit/static_construction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "boot/startup/movie_player.h"
#include "datamodel/schema_content/content_records.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "frontend/presentation/gfx_resource_tables.h"
#include "frontend/presentation/presentation.h"
#include "media/audio/audio_bank_table.h"
#include "media/audio/audio_file_io.h"
#include "media/audio/audio_manager.h"
#include "media/audio/audio_module.h"
#include "online/module/online_module.h"
#include "paint/manager/descriptor_clients.h"
#include "paint/manager/paint_records.h"
#include "paint/manager/painter_manager.h"
#include "services/streaming/resource_table.h"
#include "services/thread/singleton_manager.h"

namespace {

using PaintManager::DescriptorKind;

TEST(StaticConstructionTest, ModulesAreRegisteredBeforeTheEntryAndGoneAfter) {
  ModuleRegistry& registry = ModuleRegistry::Instance();
  // Only static construction makes these, so each is there exactly once.
  ASSERT_FALSE(IsStaticConstructionDone());
  EXPECT_EQ(registry.FindByName("AudioModule"), nullptr);
  EXPECT_EQ(registry.FindByName("cPainterManager"), nullptr);
  RunStaticConstruction();
  RunStaticConstruction();  // a second run builds nothing twice
  for (const char* name :
       {"MoviePlayerKVT", "cPainterManager", "OnlineModule", "SASModule", "GKStreamManager", "AudioModule",
        "ScaleformGFxManager", "ObjectLevelManager", "MemVisManager"}) {
    EXPECT_NE(registry.FindByName(name), nullptr) << name;
  }
  // Walks the whole list, because a lookup by name gives one module back even if two of that name
  // were registered.
  int audioModules = 0;
  for (Module* m = registry.GetFirst(); m != nullptr; m = ModuleRegistry::GetNext(m)) {
    audioModules += std::string(m->GetName()) == "AudioModule";
  }
  EXPECT_EQ(audioModules, 1);
  ASSERT_NE(MoviePlayerKVT::sInstance, nullptr);
  // Constructed, not started: no backend, the no-op finished callback.
  EXPECT_FALSE(MoviePlayerKVT::sInstance->Jobs().IsInitialised());
  EXPECT_NE(MoviePlayerKVT::sInstance->Finished().function, nullptr);
  ASSERT_NE(OnlineModule::sInstance, nullptr);
  EXPECT_FALSE(OnlineModule::sInstance->HasCore());
  // With no core there is nothing to allocate from, so a request for 16 bytes is expected to give
  // null.
  EXPECT_EQ(OnlineModule::sInstance->Alloc(16, "t", 0), nullptr);
  EXPECT_FALSE(ScaleformGFxManager::sInstance->HasLoader());
  // The process's singleton registry is joined once for the whole run.
  ASSERT_NE(qn::core::SingletonManager::ThisModule().registry(), nullptr);
  // Still one reference after two calls of RunStaticConstruction; a second join would show here as
  // 2.
  EXPECT_EQ(qn::core::SingletonManager::ThisModule().registry()->references.load(), 1);

  EndStaticConstruction();
  EXPECT_EQ(qn::core::SingletonManager::ThisModule().registry(), nullptr);
  EXPECT_EQ(MoviePlayerKVT::sInstance, nullptr);
  EXPECT_EQ(OnlineModule::sInstance, nullptr);
  EXPECT_EQ(ScaleformGFxManager::sInstance, nullptr);
  EXPECT_EQ(MemVisManager::sInstance, nullptr);
  EXPECT_EQ(cPainterManager::sInstance, nullptr);
  EXPECT_EQ(PaintManager::StickyTagTable::sInstance, nullptr);
  EXPECT_EQ(PaintManager::PaintOperationQueue::sInstance, nullptr);
  EXPECT_EQ(AudioFileIO::sInstance, nullptr);
  EXPECT_EQ(AudioBankTable::Get(), nullptr);
  EXPECT_EQ(AudioModule::sInstance, nullptr);
  EXPECT_EQ(GFxResourceTables::sInstance, nullptr);
  // The registry reference taken at the top is still used here, so the registry itself has to
  // outlive the statics; only the modules leave it.
  for (const char* name : {"OnlineModule", "cPainterManager", "AudioModule"}) {
    EXPECT_EQ(registry.FindByName(name), nullptr) << name;
  }
  EXPECT_FALSE(IsStaticConstructionDone());
}

// What each step of the paint manager's statics could see when it ran.
struct PaintSteps {
  // Holds the steps in the order they ran, so a hook called twice would show up as a repeated
  // name.
  std::vector<std::string> ran;
  bool tagsBeforeStamps = false;
  // True when the queue did not exist yet at the acetates step, which means that the queue is
  // built after the acetates.
  bool queueAfterAcetates = false;
};
// Kept outside the test because the hooks are lambdas without captures and cannot reach a test's
// local variables.
PaintSteps g_paintSteps;

TEST(StaticConstructionTest, PaintTablesAreBuiltEmptyInTheirOrder) {
  g_paintSteps = PaintSteps();
  // The hooks must be in place before RunStaticConstruction, as they are called from inside it.
  // They are cleared straight after, so that construction in a later test does not write into
  // g_paintSteps.
  PaintManager::SetStaticInitHooks(
      [] {
        g_paintSteps.ran.push_back("stamps");
        g_paintSteps.tagsBeforeStamps = PaintManager::StickyTagTable::sInstance != nullptr;
      },
      [] {
        g_paintSteps.ran.push_back("acetates");
        g_paintSteps.queueAfterAcetates = PaintManager::PaintOperationQueue::sInstance == nullptr;
      });
  RunStaticConstruction();
  PaintManager::SetStaticInitHooks(nullptr, nullptr);
  EXPECT_EQ(g_paintSteps.ran, (std::vector<std::string>{"stamps", "acetates"}));
  EXPECT_TRUE(g_paintSteps.tagsBeforeStamps);
  EXPECT_TRUE(g_paintSteps.queueAfterAcetates);

  const PaintManager::StickyTagTable& tags = *PaintManager::StickyTagTable::sInstance;
  EXPECT_EQ(tags.nextFree, 0);
  // Index 0 is a real record, so -1 stands for "none", both in the head and in each record's next.
  EXPECT_EQ(tags.head, -1);
  for (const PaintManager::StickyTag& tag : tags.records) {
    EXPECT_EQ(tag.scale, 0.0f);  // free
    EXPECT_EQ(tag.next, -1);
    EXPECT_EQ(tag.owner, 0u);
    // Compares the bits and not the values, so even a negative zero in the matrix would fail.
    EXPECT_EQ(std::memcmp(&tag.collision.matrix, &cMatrix::kIdentity, sizeof(cMatrix)), 0);
  }
  const PaintManager::PaintOperationQueue& queue = *PaintManager::PaintOperationQueue::sInstance;
  EXPECT_EQ(queue.count, 0);
  // A record far from the start, to show that the unit scales are not set in the first ones alone.
  // A count of 0 does not mean that the records are zeroed.
  EXPECT_EQ(queue.records[63].uScale, 1.0f);
  EXPECT_EQ(queue.records[63].vScale, 1.0f);
  EndStaticConstruction();
}

// Keeps binds and unbinds in one list in the order they arrive, so a test can check their sequence
// as well as their arguments. The pointers are stored as they come and are good only while the
// caller's object and record live.
class RecordingBinder : public PaintManager::DescriptorBinder {
 public:
  void OnBind(DescriptorKind kind, datamodel::DataObject* object, void* record) override {
    calls.push_back({true, kind, object, record});
  }
  void OnUnbind(DescriptorKind kind, datamodel::DataObject* object, void* record) override {
    calls.push_back({false, kind, object, record});
  }
  struct Call {
    bool bind;
    DescriptorKind kind;
    datamodel::DataObject* object;
    void* record;
  };
  std::vector<Call> calls;
};

TEST(StaticConstructionTest, TypeClientsWaitOnTheChainUntilBindingAndLeaveWithTheStatics) {
  struct Type {
    datamodel::DataTypeInfo* info;
    // True for the eight types whose clients come from the paint manager; these have no change
    // callback, while the clients of the other two types have one.
    bool paint;
  };
  const Type types[] = {
      {&datamodel::gPaintBrushDescriptorType, true},    {&datamodel::gPaintTubeDescriptorType, true},
      {&datamodel::gPaintBackdropDescriptorType, true}, {&datamodel::gSpriteBrushDescriptorType, true},
      {&datamodel::gFlipBookDescriptorType, true},      {&datamodel::gAcetateDescriptorType, true},
      {&datamodel::gErasorDescriptorType, true},        {&datamodel::gStickyTagDescriptorType, true},
      {&datamodel::gGameObjectInstanceType, false},     {&datamodel::gLayoutType, false},
  };
  RunStaticConstruction();
  // Constructing a client only puts it on the chain. The type's mpCallbacks stays null until
  // BindDataTypes looks the type up by name.
  for (const Type& t : types) EXPECT_EQ(t.info->mpCallbacks, nullptr) << t.info->TypeName.text;

  // Binding reaches exactly the clients that are on the chain.
  datamodel::BindDataTypes();
  for (const Type& t : types) {
    SCOPED_TRACE(t.info->TypeName.text);
    const datamodel::DataTypeClient* client = t.info->mpCallbacks;
    ASSERT_NE(client, nullptr);
    // Null here means that the type has this one client and no second.
    EXPECT_EQ(client->nextOfType, nullptr);
    EXPECT_STREQ(client->typeName, t.info->TypeName.text);
    EXPECT_NE(client->bindCallback, nullptr);
    EXPECT_NE(client->unbindCallback, nullptr);
    EXPECT_EQ(client->changeCallback == nullptr, t.paint);
  }
  // Registered in the order of the kinds, each in front of the one before.
  const datamodel::DataTypeClient* c = datamodel::gStickyTagDescriptorType.mpCallbacks;
  // The client registered last stands first, so the walk meets the kinds from the highest down to
  // 0. It starts at the sticky tag's client, which is therefore expected to have the kind
  // kDescriptorKinds - 1.
  for (int i = PaintManager::kDescriptorKinds - 1; i >= 0; --i, c = c->nextRegistered) {
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->typeName, PaintManager::DescriptorTypeName(static_cast<DescriptorKind>(i)));
  }

  // The callbacks reach the paint manager's binder, and nothing without one.
  datamodel::DataTypeClient* tube = datamodel::gPaintTubeDescriptorType.mpCallbacks;
  uint8_t record[112] = {};
  datamodel::DataObject object;
  object.mpData = record;
  // No binder is set yet, so this call must leave no trace; the two calls counted below are the
  // ones made while the binder was set.
  tube->OnBind(&object);
  RecordingBinder binder;
  PaintManager::SetDescriptorBinder(&binder);
  tube->OnBind(&object);
  datamodel::gStickyTagDescriptorType.mpCallbacks->OnUnbind(&object);
  // The binder is a local variable, so the pointer to it has to be cleared before the test
  // returns.
  PaintManager::SetDescriptorBinder(nullptr);
  ASSERT_EQ(binder.calls.size(), 2u);
  EXPECT_TRUE(binder.calls[0].bind);
  EXPECT_EQ(binder.calls[0].kind, DescriptorKind::kPaintTube);
  EXPECT_EQ(binder.calls[0].object, &object);
  EXPECT_EQ(binder.calls[0].record, record);
  EXPECT_FALSE(binder.calls[1].bind);
  EXPECT_EQ(binder.calls[1].kind, DescriptorKind::kStickyTag);

  EndStaticConstruction();
  // Destroying a client also unbinds it, which takes it out of its type's list, so mpCallbacks is
  // null even before the types are bound again.
  for (const Type& t : types) EXPECT_EQ(t.info->mpCallbacks, nullptr) << t.info->TypeName.text;
  datamodel::BindDataTypes();  // the chain no longer holds them
  for (const Type& t : types) EXPECT_EQ(t.info->mpCallbacks, nullptr) << t.info->TypeName.text;
  datamodel::UnbindDataTypes();
}

// Asks with an entry in which only the type hash is filled in, so the check needs no loaded
// resource.
bool BankHandlerRegistered() {
  SAS::ResourceEntry entry;
  entry.typeHash = StringHashUntil(AudioBankTable::kResourceType, 0);
  return SAS::FindTypeHandler(&entry) != nullptr;
}

TEST(StaticConstructionTest, SoundBankHandlerIsRegisteredOnlyWhileTheAudioModuleRuns) {
  RunStaticConstruction();
  ASSERT_NE(AudioFileIO::sInstance, nullptr);
  const AudioFileIO& io = *AudioFileIO::sInstance;
  for (const char16_t* path : {io.basePath, io.bankPath, io.audioSourcePath, io.languageDirectory}) {
    // A terminator in the first place makes the path empty, whatever follows it in the array.
    EXPECT_EQ(path[0], u'\0');
  }
  EXPECT_EQ(io.packages, nullptr);
  EXPECT_EQ(io.deviceId, -1);

  AudioBankTable* banks = AudioBankTable::Get();
  ASSERT_NE(banks, nullptr);
  EXPECT_EQ(banks->mpNextAll, nullptr);
  for (const void* key : banks->keys) EXPECT_EQ(key, nullptr);
  // The table has existed since static construction, but its handler reaches the streaming system
  // only through the module's Start.
  EXPECT_FALSE(BankHandlerRegistered());

  ASSERT_NE(AudioModule::sInstance, nullptr);
  EXPECT_EQ(AudioModule::sInstance->Start(), ModuleResult::Done);
  EXPECT_TRUE(AudioManager::IsRunning());
  EXPECT_TRUE(BankHandlerRegistered());
  EXPECT_EQ(AudioModule::sInstance->Shutdown(), ModuleResult::Done);
  EXPECT_FALSE(AudioManager::IsRunning());
  EXPECT_FALSE(BankHandlerRegistered());

  // Taking the statics down never leaves the streaming system a handler
  // that is gone, even when the module did not shut down.
  AudioModule::sInstance->Start();
  EndStaticConstruction();
  EXPECT_FALSE(BankHandlerRegistered());
  // The module object is gone by now and can no longer shut down what its Start brought up, so the
  // manager is ended directly; otherwise it would still run in the next test.
  AudioManager::Term();
}

TEST(StaticConstructionTest, InterfaceKitResourceTablesStartFree) {
  RunStaticConstruction();
  ASSERT_NE(GFxResourceTables::sInstance, nullptr);
  const GFxResourceTables& t = *GFxResourceTables::sInstance;
  // std::size takes the length from the array's type, so a changed capacity is noticed here.
  EXPECT_EQ(std::size(t.fep), 80u);
  EXPECT_EQ(std::size(t.tca), 10u);
  EXPECT_EQ(std::size(t.sft), 256u);
  for (const GFxRecordFile& f : t.fep) EXPECT_TRUE(f.IsFree());
  for (const GFxRecordFile& f : t.tca) EXPECT_TRUE(f.IsFree());
  for (const GFxFontFile& f : t.sft) EXPECT_TRUE(f.IsFree());
  EndStaticConstruction();
}

TEST(StaticConstructionTest, PublishedValueIsTheStreamingSystemsCurrentDelivery) {
  // SetCurrentDelivery hands back the value it replaces. Putting that value back leaves the state
  // as the test found it, and no static construction is needed.
  const uintptr_t previous = SAS::SetCurrentDelivery(6);
  EXPECT_EQ(GetStreamPublishedValue(), 6u);
  SAS::SetCurrentDelivery(previous);
}

}  // namespace
