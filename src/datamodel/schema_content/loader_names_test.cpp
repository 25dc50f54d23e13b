/*
 * Runs one table of names through both loader functions. The names are written into two objects of
 * a single resource, built and loaded once; the test then walks both Files arrays in step with the
 * table and checks the path, the resource name and the number of reports for each case.
 */
#include "datamodel/schema_content/loader_names.h"

#include <gtest/gtest.h>

#include <string>

#include "datamodel/schema_content/content_testutil.h"

namespace datamodel {
namespace {

struct NameCase {
  const char* description;  // the item's name as written in the resource
  const char* archive;      // path formed, or null when skipped
  bool reported;
};

const NameCase kNames[] = {
    {"\"level01\"", "levels\\level01.big", false},
    {"\"theme.v2\"", "levels\\theme.v2.big", false},
    {"\"\"", nullptr, false},
    {"null", nullptr, false},
    {"\"../../save/profile\"", nullptr, true},
    {"\"sub/level\"", nullptr, true},
    {"\"sub\\\\level\"", nullptr, true},
    {"\"C:level\"", nullptr, true},
    {"\"a..b\"", nullptr, true},
};

TEST(LoaderNames, OnlyPlainBaseNamesAreOpenedOrRequested) {
  LoadedResources resources;
  std::string big = "object archives DobBigLoada { Files [ ";
  std::string dare = "object resources DobDareLoada { Files [ ";
  for (const NameCase& c : kNames) {
    big += std::string("{ BoxFile ") + c.description + " BigFileHandle 9 } ";
    dare += std::string("{ DogFile ") + c.description + " } ";
  }
  std::string error;
  ASSERT_TRUE(resources.Add(big + "] }\n" + dare + "] }\n", &error)) << error;

  DataObject* a = FindDataObject("DobBigLoada", "archives");
  DataObject* d = FindDataObject("DobDareLoada", "resources");
  ASSERT_TRUE(a != nullptr && d != nullptr);
  // Both objects come from the one resource added above, so this block serves the records of both.
  const StoredBlock& block = a->resource->mpObjectsClone;
  const auto* archives = reinterpret_cast<const DobBigLoada*>(a->mpData);
  const auto* requests = reinterpret_cast<const DobDareLoada*>(d->mpData);
  // Equal counts make it valid to index both arrays with the table's index below.
  ASSERT_EQ(archives->Files.count, std::size(kNames));
  ASSERT_EQ(requests->Files.count, std::size(kNames));

  for (size_t i = 0; i < std::size(kNames); ++i) {
    const NameCase& c = kNames[i];
    SCOPED_TRACE(c.description);
    resources.host.reports.clear();
    // A skipped item must leave this text as it is.
    std::string path = "untouched";
    EXPECT_EQ(BigLoadaArchivePath(archives->Files.In(block)[i], block, &path), c.archive != nullptr);
    EXPECT_EQ(path, c.archive != nullptr ? c.archive : "untouched");
    const char* name = DareLoadaResourceName(requests->Files.In(block)[i], block);
    EXPECT_EQ(name != nullptr, c.archive != nullptr);
    // A refused name is reported once by each of the two calls, hence 2; the list was cleared for
    // this case, so earlier reports do not count.
    EXPECT_EQ(resources.host.reports.size(), c.reported ? 2u : 0u);
  }
}

}  // namespace
}  // namespace datamodel
