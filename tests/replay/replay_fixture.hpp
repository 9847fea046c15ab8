#pragma once
// A real archive with a history builder, read either through the history mirror or straight
// from the database: every read test runs both ways.
#include <gtest/gtest.h>

#include <memory>

#include "history_builder.hpp"
#include "replay/history_cache.hpp"
#include "support/test_archive.hpp"

namespace kelvoran::testing {

class ReplayTest : public ::testing::TestWithParam<bool> {
 protected:
  ReplayTest() : build(archive.db()) {
    if (GetParam()) cache_ = HistoryCache::attach(archive.handle());
  }
  // The mirror, or nullptr when the test reads the database directly.
  HistoryCache* cache() { return cache_.get(); }
  DatabaseLock lock() { return lock_database(archive.db()); }

  TestArchive archive;
  HistoryBuilder build;

 private:
  std::shared_ptr<HistoryCache> cache_;
};

inline std::string read_path_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Mirror" : "Database";
}

#define KV_REPLAY_SUITE(Suite) INSTANTIATE_TEST_SUITE_P(Reads, Suite, ::testing::Bool(), ::kelvoran::testing::read_path_name)

}  // namespace kelvoran::testing
