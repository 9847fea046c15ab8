/*
 * Compares two mirrors of one project and reports differences through googletest. Whole-project
 * fields and lookup indexes come first, then the parallel lists, and last the files with their
 * events and snapshots. Lists are compared position by position, so the same entries in another
 * order count as a difference. Small lambdas tie the fields of a struct into a tuple of
 * references, which compares them without copying.
 */
#pragma once
// Whether two mirrors of one project hold the same thing, field by field and in the same order.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "replay/history_cache.hpp"

namespace kelvoran::testing {

// The text in `what` is added to each message to tell which comparison failed. A field added to a
// mirrored struct goes unchecked until it is also added here, to the matching tie or as its own
// expectation.
inline void expect_same_mirror(const ProjectHistory& a, const ProjectHistory& b, const std::string& what) {
  EXPECT_EQ(a.project_id, b.project_id) << what;
  EXPECT_EQ(a.instants, b.instants) << what;
  EXPECT_EQ(a.detailed, b.detailed) << what;
  EXPECT_EQ(a.outside_known, b.outside_known) << what;
  EXPECT_EQ(a.contents, b.contents) << what;
  // Testing the result of == requires no printable form of the index, but a failure then shows no
  // contents.
  EXPECT_TRUE(a.content_index == b.content_index) << what;
  EXPECT_EQ(a.labels, b.labels) << what;
  EXPECT_TRUE(a.label_index == b.label_index) << what;
  EXPECT_TRUE(a.file_index == b.file_index) << what;
  auto rename = [](const MirroredRename& r) { return std::tie(r.previous_path, r.new_path); };
  // The sizes are asserted because the loop indexes both lists by the size of the first. A
  // mismatch ends this function, though not the calling test.
  ASSERT_EQ(a.renames.size(), b.renames.size()) << what;
  for (size_t i = 0; i < a.renames.size(); ++i) EXPECT_EQ(rename(a.renames[i]), rename(b.renames[i])) << what << " " << i;
  auto copy = [](const ContentCopies& c) {
    return std::tie(c.count, c.earliest_created_at, c.earliest_rowid, c.outside, c.outside_created_at, c.outside_rowid);
  };
  ASSERT_EQ(a.copies.size(), b.copies.size()) << what;
  for (size_t i = 0; i < a.copies.size(); ++i) EXPECT_EQ(copy(a.copies[i]), copy(b.copies[i])) << what << " " << i;
  auto counts = [](const RunningCounts& c) {
    return std::tie(c.tracked_files, c.active_files, c.deleted_files, c.versions, c.logical_bytes, c.unique_objects,
                    c.physical_bytes);
  };
  EXPECT_TRUE(counts(a.counts) == counts(b.counts)) << what;
  ASSERT_EQ(a.stored_sizes.size(), b.stored_sizes.size()) << what;
  for (size_t i = 0; i < a.stored_sizes.size(); ++i) {
    EXPECT_EQ(a.stored_sizes[i].size, b.stored_sizes[i].size) << what << " " << i;
    EXPECT_EQ(a.stored_sizes[i].count, b.stored_sizes[i].count) << what << " " << i;
  }
  EXPECT_EQ(a.other_stored_sizes, b.other_stored_sizes) << what;
  // Events and snapshots are left out of this tuple, since the loops below compare them entry by
  // entry.
  auto file = [](const MirroredFile& f) {
    return std::tie(f.rowid, f.id, f.current_path, f.original_path, f.extension, f.created_at, f.last_seen_at, f.status);
  };
  auto event = [](const MirroredEvent& e) {
    return std::tie(e.timestamp, e.rowid, e.rename, e.type, e.evidence, e.has_snapshot);
  };
  auto version = [](const MirroredSnapshot& v) {
    return std::tie(v.created_at, v.rowid, v.size, v.id, v.content, v.extension, v.mime_type, v.stored);
  };
  ASSERT_EQ(a.files.size(), b.files.size()) << what;
  for (size_t i = 0; i < a.files.size(); ++i) {
    const auto& x = a.files[i];
    const auto& y = b.files[i];
    EXPECT_EQ(file(x), file(y)) << what << " file " << i;
    ASSERT_EQ(x.events.size(), y.events.size()) << what << " " << x.id;
    for (size_t k = 0; k < x.events.size(); ++k) EXPECT_EQ(event(x.events[k]), event(y.events[k])) << what << " " << x.id;
    ASSERT_EQ(x.snapshots.size(), y.snapshots.size()) << what << " " << x.id;
    for (size_t k = 0; k < x.snapshots.size(); ++k)
      EXPECT_EQ(version(x.snapshots[k]), version(y.snapshots[k])) << what << " " << x.id;
  }
}

}  // namespace kelvoran::testing
