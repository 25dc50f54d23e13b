/*
 * Checks the join counting of `SingletonManager` and that the record comes from the process's own
 * memory. Local managers stand for separate modules; the second test uses the program's own
 * through `Acquire` and `Release`.
 */
#include "services/thread/singleton_manager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace qn::core {
namespace {

TEST(SingletonManagerTest, ModulesShareOneRecordAndJoinOnce) {
  SingletonManager first, second;
  ASSERT_TRUE(first.Join());
  ASSERT_TRUE(first.Join());
  ASSERT_NE(first.registry(), nullptr);
  EXPECT_EQ(first.registry()->references.load(), 1) << "a second join of one module counts once";
  EXPECT_EQ(first.registry()->next, first.registry()) << "the shared list starts empty";
  ASSERT_TRUE(second.Join());
  EXPECT_EQ(second.registry(), first.registry());
  EXPECT_EQ(first.registry()->references.load(), 2);
  // One leave is enough after two joins, because the second join returned early and was not
  // counted.
  first.Leave();
  EXPECT_EQ(first.registry(), nullptr);
  EXPECT_EQ(second.registry()->references.load(), 1);
  second.Leave();
  // The count drops from 0 to -1 and is set back to 0; the record was already gone.
  second.Leave();  // an extra leave changes nothing
  EXPECT_EQ(second.joinCount(), 0);
}

TEST(SingletonManagerTest, TheEnvironmentNeverSuppliesTheRecord) {
  char address[32];
  int bogus = 0;
  std::snprintf(address, sizeof(address), "%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&bogus)));
  // Plants a real but wrong address under the mutex's name; joining must ignore it.
  setenv(SingletonManager::MutexName(), address, 1);
  ASSERT_TRUE(SingletonManager::Acquire());
  EXPECT_NE(static_cast<void*>(SingletonManager::ThisModule().registry()), static_cast<void*>(&bogus));
  EXPECT_EQ(SingletonManager::ThisModule().registry()->references.load(), 1);
  SingletonManager::Release();
  EXPECT_EQ(SingletonManager::ThisModule().registry(), nullptr);
  unsetenv(SingletonManager::MutexName());
  EXPECT_STREQ(SingletonManager::MutexName(), "SingleMgrMutex00000000");
}

}  // namespace
}  // namespace qn::core
