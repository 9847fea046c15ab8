#pragma once
// A swept file that passed the first pass, and the order candidates are analysed in.
#include <string>
#include <string_view>

#include "archaeology/fingerprint/fingerprint.hpp"

namespace kelvoran {

struct SweepCandidate {
  std::string path;          // as the walk made it
  std::string display_name;  // its final component, lossy UTF-8
  std::string content_hash;
  Fingerprint fingerprint;
  std::string prefilter_reason;
  bool identical = false;  // the file's SHA-256 is the subject's
  // similarity_signal(subject, fingerprint): a pure function of the two, so it is measured
  // once rather than in every comparison of the sort.
  double signal = 0.0;
};

// Paths compared component by component ("/"-separated, empty components passed over), each
// byte by byte, a path that is a prefix of the other first; paths equal that way fall back to
// their whole texts. <0, 0 or >0; 0 only for equal texts.
int compare_paths_by_component(std::string_view a, std::string_view b);

// Identical candidates first, then the signal descending (a signal that is not a number after
// every number), then the paths by component. A total order, so a sort by it is well defined.
int compare_sweep_candidates(const SweepCandidate& a, const SweepCandidate& b);

}  // namespace kelvoran
