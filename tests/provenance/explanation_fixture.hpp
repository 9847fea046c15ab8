#pragma once
// An archive built row by row for explanations: the custody fixture's objects, snapshots,
// artifacts and preservation sets, with an explainer over them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../maintenance/custody_fixture.hpp"
#include "core/json.hpp"
#include "provenance/explanation_builder.hpp"

namespace kelvoran::testing {

class ExplanationArchive {
 public:
  ExplanationArchive()
      : store_(std::make_shared<ObjectStore>(archive.store())),
        explainer(archive.handle(), store_, ArchiveHandles{archive.handle(), store_}) {}

  Result<ProvenanceExplanation> explain(ClaimKind kind, const std::string& value, size_t workers = 1) const {
    return build_provenance_explanation(explainer, Claim{kind, value}, workers);
  }
  // The explanation as the command writes it, parsed back.
  Json explain_json(ClaimKind kind, const std::string& value) const {
    auto e = explain(kind, value);
    EXPECT_TRUE(e.has_value()) << e.error().display();
    if (!e) return Json();
    return Json::parse(serialize_provenance_explanation(*e));
  }
  std::string object_file(const std::string& hash) const { return *object_path(archive.store().root(), hash); }
  // An artifact of the content found at `source_path` (none: no source), discovered at `at`.
  std::string add_artifact(const std::string& hash, const std::string& custody, const std::string& name,
                           const std::optional<std::string>& source_path, int64_t at = 1) {
    const std::string id = archive.add_artifact(hash, custody, name);
    archive.exec("UPDATE artifacts SET discovered_at = " + std::to_string(at) +
                 (source_path ? ", source_path = '" + *source_path + "'" : std::string()) + " WHERE id = '" + id + "'");
    return id;
  }

  CustodyArchive archive;

 private:
  ObjectStoreHandle store_;

 public:
  ProvenanceExplainer explainer;
};

}  // namespace kelvoran::testing
