/*
 * Reduces a list of hypotheses to one conclusion by precedence: an identical pair settles it at
 * once, then evidence about geometry or encoding, then a change in appearance, and last a
 * transparency difference, which yields no relation. conclude_report filters by grade and hands
 * the structural hypotheses to structural_conclusion, which weighs how many of them are firm. Both
 * work on pointers into the caller's vector and copy the text they keep, so the result does not
 * depend on that vector. The order of the input matters, because ties go to the first entry.
 */
#include "archaeology/transform/transform_conclusion.hpp"

#include <algorithm>
#include <cctype>

namespace kelvoran {
namespace {

// TEMPORAL and UNKNOWN are left out, so a hypothesis that records a negative finding cannot become
// the conclusion.
bool is_supported(const Hypothesis& h) {
  return h.grade == Grade::FACT || h.grade == Grade::INFERRED || h.grade == Grade::POSSIBLE;
}

Relation single_kind_relation(TransformKind kind) {
  switch (kind) {
    case TransformKind::REENCODED: return Relation::REENCODED_FROM;
    case TransformKind::RESIZED: return Relation::RESIZED_FROM;
    case TransformKind::CROPPED: return Relation::CROPPED_FROM;
    case TransformKind::ROTATED:
    case TransformKind::FLIPPED: return Relation::TRANSFORMED_FROM;
    default: return Relation::PARTIAL_MATCH;  // BORDER_ADDED and PARTIAL_CONTENT
  }
}

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string lower_case(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Requires a non-empty list of supported hypotheses, since the branch without a firm one reads
// front().
Conclusion structural_conclusion(const std::vector<const Hypothesis*>& structural) {
  Conclusion c;
  // The direction comes from the first hypothesis that has one, firm or not, so it may stem from
  // another hypothesis than the relation does.
  const auto placed = std::find_if(structural.begin(), structural.end(),
                                   [](const Hypothesis* h) { return h->direction != Direction::UNDETERMINED; });
  c.direction = placed == structural.end() ? Direction::UNDETERMINED : (*placed)->direction;
  std::vector<const Hypothesis*> firm;
  std::copy_if(structural.begin(), structural.end(), std::back_inserter(firm),
               [](const Hypothesis* h) { return h->grade == Grade::INFERRED; });
  // With nothing graded INFERRED, the first hypothesis supplies the wording and the grade stays
  // POSSIBLE, however many there are.
  if (firm.empty()) {
    c.relation = Relation::POSSIBLY_DERIVED_FROM;
    c.grade = Grade::POSSIBLE;
    c.summary = structural.front()->explanation;
  } else if (firm.size() == 1) {
    c.relation = single_kind_relation(firm.front()->kind);
    c.grade = Grade::INFERRED;
    c.summary = firm.front()->explanation;
  } else {
    std::string kinds;
    // Kinds are joined in input order, for example "resized, cropped".
    for (const Hypothesis* h : firm) {
      if (!kinds.empty()) kinds += ", ";
      kinds += lower_case(transform_kind_display_name(h->kind));
    }
    c.relation = Relation::DERIVED_FROM;
    c.grade = Grade::INFERRED;
    c.summary = std::to_string(firm.size()) + " independent transformations hold between these images: " + kinds +
                ". Each was tested separately and each passed. The order they happened in is not recorded anywhere "
                "and is not claimed.";
  }
  return c;
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. These texts differ
// from transform_kind_name, which gives "REENCODED" where this gives "RE-ENCODED";
// parse_transform_kind does not accept the display form.
std::string_view transform_kind_display_name(TransformKind kind) {
  switch (kind) {
    case TransformKind::IDENTICAL: return "IDENTICAL";
    case TransformKind::REENCODED: return "RE-ENCODED";
    case TransformKind::RESIZED: return "RESIZED";
    case TransformKind::CROPPED: return "CROPPED";
    case TransformKind::ROTATED: return "ROTATED";
    case TransformKind::FLIPPED: return "FLIPPED";
    case TransformKind::GREYSCALE: return "CONVERTED TO GREYSCALE";
    case TransformKind::BRIGHTNESS_ADJUSTED: return "BRIGHTNESS ADJUSTED";
    case TransformKind::CONTRAST_ADJUSTED: return "CONTRAST ADJUSTED";
    case TransformKind::SATURATION_ADJUSTED: return "SATURATION ADJUSTED";
    case TransformKind::COLOUR_ADJUSTED: return "COLOUR TRANSFORMED";
    case TransformKind::TRANSPARENCY_CHANGED: return "TRANSPARENCY CHANGED";
    case TransformKind::BORDER_ADDED: return "BORDER OR CANVAS ADDED";
    case TransformKind::PARTIAL_CONTENT: return "PARTIAL CONTENT MATCH";
  }
  return "";
}

bool is_structural_kind(TransformKind kind) {
  switch (kind) {
    case TransformKind::REENCODED:
    case TransformKind::RESIZED:
    case TransformKind::CROPPED:
    case TransformKind::ROTATED:
    case TransformKind::FLIPPED:
    case TransformKind::BORDER_ADDED:
    case TransformKind::PARTIAL_CONTENT: return true;
    default: return false;
  }
}

// The pointers gathered here stay valid because the input vector is not changed during the call.
Conclusion conclude_report(const std::vector<Hypothesis>& hypotheses) {
  std::vector<const Hypothesis*> supported;
  for (const Hypothesis& h : hypotheses) {
    if (is_supported(h)) supported.push_back(&h);
  }
  if (supported.empty()) {
    return {std::nullopt, Grade::UNKNOWN, Direction::UNDETERMINED,
            "No transformation KELVORAN can test for connects these two images. That is not proof they are "
            "unrelated, only that nothing measurable links them."};
  }
  // This runs over the whole list before anything else is weighed, so an IDENTICAL entry wins from
  // any position.
  for (const Hypothesis* h : supported) {
    if (h->kind == TransformKind::IDENTICAL) return {Relation::DUPLICATE_OF, Grade::FACT, h->direction, h->explanation};
  }
  std::vector<const Hypothesis*> structural;
  std::copy_if(supported.begin(), supported.end(), std::back_inserter(structural),
               [](const Hypothesis* h) { return is_structural_kind(h->kind); });
  if (!structural.empty()) return structural_conclusion(structural);
  // The first appearance hypothesis decides. Its own grade is not carried over: even an INFERRED
  // tone change ends as POSSIBLE.
  for (const Hypothesis* h : supported) {
    if (h->kind == TransformKind::TRANSPARENCY_CHANGED) continue;
    return {Relation::POSSIBLY_DERIVED_FROM, Grade::POSSIBLE, h->direction,
            h->explanation +
                " The only evidence is a change in appearance with no geometric relationship established, which "
                "supports a possibility rather than a conclusion."};
  }
  // Reached when TRANSPARENCY_CHANGED is the sole supported kind.
  return {std::nullopt, Grade::UNKNOWN, Direction::UNDETERMINED,
          "These two files differ in transparency and in nothing else that could be tested. That is a fact about "
          "the files, not a link between them."};
}

}  // namespace kelvoran
