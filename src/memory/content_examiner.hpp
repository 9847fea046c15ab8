#pragma once
// The full comparison of a memory search candidate read straight from the object store: the
// stored bytes are proved against their hash, decoded and run through the transformation
// cascade against the subject's pixels. A candidate whose bytes are gone, damaged, unreadable
// or undecodable is answered with its cause, never an error, so one bad candidate does not end
// a search.
#include <memory>

#include "analysis/image/decoded_image.hpp"
#include "memory/memory_search.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// Examines one recorded content against the subject's decoded pixels.
Result<CandidateExamination> examine_stored_content(const ObjectStore& store, const DecodedImage& subject,
                                                    const std::string& content_hash);

// The examiner for run_memory_search; holds the store and the subject's pixels.
CandidateExaminer stored_content_examiner(ObjectStoreHandle store, std::shared_ptr<const DecodedImage> subject);

}  // namespace kelvoran
