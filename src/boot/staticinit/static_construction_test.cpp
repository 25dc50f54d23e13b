#include "boot/staticinit/static_construction.h"

#include <gtest/gtest.h>

#include "boot/startup/movie_player.h"
#include "frontend/presentation/presentation.h"
#include "online/module/online_module.h"
#include "services/streaming/resource_table.h"

namespace {

TEST(StaticConstructionTest, ModulesAreRegisteredBeforeTheEntryAndGoneAfter) {
  RunStaticConstruction();
  RunStaticConstruction();  // a second run builds nothing twice
  ModuleRegistry& registry = ModuleRegistry::Instance();
  for (const char* name : {"MoviePlayerKVT", "OnlineModule", "SASModule", "GKStreamManager",
                           "ScaleformGFxManager", "ObjectLevelManager", "MemVisManager"}) {
    EXPECT_NE(registry.FindByName(name), nullptr) << name;
  }
  ASSERT_NE(MoviePlayerKVT::sInstance, nullptr);
  // Constructed, not started: no backend, the no-op finished callback.
  EXPECT_FALSE(MoviePlayerKVT::sInstance->Jobs().IsInitialised());
  EXPECT_NE(MoviePlayerKVT::sInstance->Finished().function, nullptr);
  ASSERT_NE(OnlineModule::sInstance, nullptr);
  EXPECT_FALSE(OnlineModule::sInstance->HasCore());
  EXPECT_EQ(OnlineModule::sInstance->Alloc(16, "t", 0), nullptr);
  EXPECT_FALSE(ScaleformGFxManager::sInstance->HasLoader());

  EndStaticConstruction();
  EXPECT_EQ(MoviePlayerKVT::sInstance, nullptr);
  EXPECT_EQ(OnlineModule::sInstance, nullptr);
  EXPECT_EQ(ScaleformGFxManager::sInstance, nullptr);
  EXPECT_EQ(MemVisManager::sInstance, nullptr);
  EXPECT_EQ(registry.FindByName("OnlineModule"), nullptr);
  EXPECT_FALSE(IsStaticConstructionDone());
}

TEST(StaticConstructionTest, PublishedValueIsTheStreamingSystemsCurrentDelivery) {
  const uintptr_t previous = SAS::SetCurrentDelivery(6);
  EXPECT_EQ(GetStreamPublishedValue(), 6u);
  SAS::SetCurrentDelivery(previous);
}

}  // namespace
