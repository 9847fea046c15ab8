/*
 * Writes a finished explanation as JSON text, and decides whether a recorded version is still the
 * running one. A single JsonWriter is passed down the tree: the caller writes a key, and the
 * helper it calls then appends one complete value for it. The order of the calls is therefore the
 * order of keys in the reply. Serializing looks nothing up, so the explanation has to be complete
 * before it gets here.
 */
#include "provenance/provenance_explanation.hpp"

#include "core/json_writer.hpp"

namespace kelvoran {
namespace {

// These texts are part of the reply, so changing one changes what readers of the JSON receive. As
// in the three functions below, the fallback for a value outside the enum is the same state the
// owning struct starts with.
std::string_view level_name(EvidenceLevel level) {
  switch (level) {
    case EvidenceLevel::RECORD: return "RECORD";
    case EvidenceLevel::MEASUREMENT: return "MEASUREMENT";
    case EvidenceLevel::DEDUCTION: return "DEDUCTION";
  }
  return "RECORD";
}

std::string_view reach_name(ReachKind kind) {
  switch (kind) {
    case ReachKind::OBJECT_STORE: return "OBJECT_STORE";
    case ReachKind::ANALYSED_SOURCE: return "ANALYSED_SOURCE";
    case ReachKind::NOWHERE: return "NOWHERE";
  }
  return "NOWHERE";
}

std::string_view record_kind_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::EVENT: return "EVENT";
    case RecordKind::SNAPSHOT: return "SNAPSHOT";
    case RecordKind::FILE: return "FILE";
    case RecordKind::OBJECT: return "OBJECT";
    case RecordKind::ARTIFACT: return "ARTIFACT";
    case RecordKind::RELATION: return "RELATION";
    case RecordKind::PRESERVATION: return "PRESERVATION";
    case RecordKind::MAINTENANCE: return "MAINTENANCE";
  }
  return "EVENT";
}

std::string_view currency_name(CurrencyState state) {
  switch (state) {
    case CurrencyState::CURRENT: return "CURRENT";
    case CurrencyState::SUPERSEDED: return "SUPERSEDED";
    case CurrencyState::UNRECORDED: return "UNRECORDED";
    case CurrencyState::NOT_VERSIONED: return "NOT_VERSIONED";
  }
  return "NOT_VERSIONED";
}

// The second key depends on the kind: an ANCHOR with value "abc" becomes
// {"kind":"ANCHOR","content_hash":"abc"}, a shape that Claim::read_argument accepts.
void write_claim(JsonWriter& w, const Claim& claim) {
  w.begin_object();
  w.key("kind");
  w.string(claim_kind_name(claim.kind));
  w.key(claim_member_name(claim.kind));
  w.string(claim.value);
  w.end_object();
}

void write_input(JsonWriter& w, const ExplanationInput& input) {
  w.begin_object();
  w.key("content_hash");
  w.string(input.content_hash);
  w.key("role");
  w.string(input.role);
  w.key("integrity");
  // The state arrives already serialized, so it is inserted as JSON. Passing it to string() would
  // turn it into a quoted text.
  w.json(serialize_integrity_state(input.integrity));
  w.key("reachable");
  w.begin_object();
  w.key("kind");
  w.string(reach_name(input.reachable.kind));
  // The key is left out for the other kinds, for which finish_input sets no description.
  if (input.reachable.kind == ReachKind::ANALYSED_SOURCE) {
    w.key("described");
    w.string(input.reachable.described);
  }
  w.end_object();
  w.end_object();
}

void write_record(JsonWriter& w, const ProvenanceRecord& record) {
  w.begin_object();
  w.key("kind");
  w.string(record_kind_name(record.kind));
  w.key("identity");
  w.string(record.identity);
  w.key("statement");
  w.string(record.statement);
  w.key("at");
  // Unlike "described" above, this key is written even without a value, so a record with no time
  // carries an explicit null.
  if (record.at) {
    w.integer(*record.at);
  } else {
    w.null();
  }
  w.end_object();
}

void write_measurement(JsonWriter& w, const Measurement& m) {
  w.begin_object();
  w.key("name");
  w.string(m.name);
  w.key("value");
  w.string(m.value);
  w.key("over");
  w.string(m.over);
  w.key("derivation");
  w.string(m.derivation);
  w.end_object();
}

void write_deduction(JsonWriter& w, const Deduction& d) {
  w.begin_object();
  w.key("rule");
  w.string(d.rule);
  w.key("inputs");
  w.begin_array();
  for (const auto& input : d.inputs) w.string(input);
  w.end_array();
  w.key("result");
  w.string(d.result);
  w.key("grade");
  w.string(grade_text(d.grade));
  w.end_object();
}

// The state is derived from the list of reasons while writing, so the two cannot disagree, and the
// list is omitted when it is empty. An explanation with no inputs has no reasons either and reads
// as REPRODUCIBLE.
void write_reproducibility(JsonWriter& w, const Reproducibility& r) {
  w.begin_object();
  w.key("state");
  w.string(r.reproducible() ? "REPRODUCIBLE" : "NOT_REPRODUCIBLE");
  if (!r.reproducible()) {
    w.key("because");
    w.begin_array();
    for (const auto& sentence : r.because) w.string(sentence);
    w.end_array();
  }
  w.end_object();
}

void write_currency(JsonWriter& w, const Currency& c) {
  w.begin_object();
  w.key("state");
  w.string(currency_name(c.state));
  // Only the numbers that belong to the state are written, because the others are just zero
  // fillers in Currency. UNRECORDED with current 4 gives {"state":"UNRECORDED","current":4}, with
  // no misleading "recorded":0.
  switch (c.state) {
    case CurrencyState::CURRENT:
      w.key("version");
      w.unsigned_integer(c.version);
      break;
    case CurrencyState::SUPERSEDED:
      w.key("recorded");
      w.unsigned_integer(c.recorded);
      w.key("current");
      w.unsigned_integer(c.current);
      break;
    case CurrencyState::UNRECORDED:
      w.key("current");
      w.unsigned_integer(c.current);
      break;
    case CurrencyState::NOT_VERSIONED:
      break;
  }
  w.end_object();
}

void write_accounting(JsonWriter& w, const ExplanationAccounting& a) {
  w.begin_object();
  w.key("queries_performed");
  w.unsigned_integer(a.queries_performed);
  w.key("objects_verified");
  w.unsigned_integer(a.objects_verified);
  w.key("bytes_hashed");
  w.unsigned_integer(a.bytes_hashed);
  w.key("elapsed_ms");
  w.unsigned_integer(a.elapsed_ms);
  w.end_object();
}

// The element writer is called once per item and must append exactly one value each time. An empty
// vector still produces an empty array, so the key before it is never left without a value.
template <class T, class F>
void write_list(JsonWriter& w, const std::vector<T>& items, F write_one) {
  w.begin_array();
  for (const auto& item : items) write_one(w, item);
  w.end_array();
}

}  // namespace

// Compares for equality only, so a recorded version higher than the running one is SUPERSEDED as
// well. The initializers follow the field order state, version, recorded, current: against(3, 3)
// gives version 3 and zeros, while against(2, 3) gives version 0, recorded 2, current 3.
Currency Currency::against(uint32_t recorded, uint32_t running) {
  if (recorded == running) return Currency{CurrencyState::CURRENT, recorded, 0, 0};
  return Currency{CurrencyState::SUPERSEDED, 0, recorded, running};
}

std::string serialize_provenance_explanation(const ProvenanceExplanation& e) {
  JsonWriter w;
  w.begin_object();
  w.key("claim");
  write_claim(w, e.claim);
  w.key("headline");
  w.string(e.headline);
  w.key("level");
  w.string(level_name(e.level));
  w.key("grade");
  // Null means that no grade applies to the claim, as with occurrences and preservations. That is
  // different from Grade::UNKNOWN, which is a grade and is written as its text.
  if (e.grade) {
    w.string(grade_text(*e.grade));
  } else {
    w.null();
  }
  w.key("inputs");
  write_list(w, e.inputs, write_input);
  w.key("records");
  write_list(w, e.records, write_record);
  w.key("measurements");
  write_list(w, e.measurements, write_measurement);
  w.key("deductions");
  write_list(w, e.deductions, write_deduction);
  w.key("reproducible");
  write_reproducibility(w, e.reproducible);
  w.key("currency");
  write_currency(w, e.currency);
  w.key("statement");
  w.string(e.statement);
  w.key("accounting");
  write_accounting(w, e.accounting);
  w.key("explained_at");
  w.integer(e.explained_at);
  w.end_object();
  return w.take();
}

}  // namespace kelvoran
