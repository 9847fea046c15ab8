// The image measurement records in their stored JSON form: the exact texts the writers make,
// reading them back, and the reader's refusals anywhere in a nested report.
#include <gtest/gtest.h>

#include <limits>

#include "archaeology/align/alignment_json.hpp"
#include "archaeology/fingerprint/archaeology_version.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "archaeology/transform/transform_report_json.hpp"

namespace kelvoran {
namespace {

// Only the width varies, so a report with 1000 for its subject and 640 for its candidate shows at
// once if the two are swapped. The other values are constants: aspect_ratio stays 2.0 whatever the
// width.
Fingerprint sample_fingerprint(uint32_t width) {
  Fingerprint f;
  f.width = width;
  f.height = 500;
  f.aspect_ratio = 2.0;
  f.ahash = "00000000000000ff";
  f.dhash = "0123456789abcdef";
  f.phash = "7fffffffffffffff";
  // The assignment clears all 96 bins, so it has to come before the three single bins are set.
  // Those positions and values are repeated in sample_histogram_text and must change together with
  // it.
  f.colour_histogram.assign(96, 0.0);
  f.colour_histogram[16] = 1.0;
  f.colour_histogram[48] = 0.5;
  f.colour_histogram[80] = 0.03125;
  f.edge_histogram = {0.125, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.875};
  f.edge_density = 0.01231;
  f.has_alpha_channel = true;
  f.transparent_fraction = 0.25;
  f.fully_transparent_fraction = 0.1;
  f.chroma_spread = 12.345;
  f.mean_luminance = 128.0;
  return f;
}

// The shared sample most tests here edit or compare with. Its order matters: refusals name paths
// such as `cascade[0]` and `hypotheses[0]`, and edited_report changes the first match in the text,
// so a new entry placed in front would move both.
TransformReport sample_report() {
  TransformReport r;
  r.cascade.push_back(Residual{"RAW", "Compared as decoded.", 3.25, 12.5, true});
  // A stage that did not apply has no numbers, which covers the null form of both measurements.
  r.cascade.push_back(Residual{"RESIZE NORMALISED", "Not the same aspect.", std::nullopt, std::nullopt, false});
  Hypothesis crop;
  crop.kind = TransformKind::CROPPED;
  crop.grade = Grade::INFERRED;
  crop.headline = "CROPPED";
  // The quotes and the line break make the writer use JSON escapes.
  crop.explanation = "One image is a \"region\" of the other.\n";
  crop.evidence.push_back(EvidenceLine{"Correlation", "0.951", "zero-mean normalised cross-correlation"});
  crop.direction = Direction::CANDIDATE_IS_EARLIER;
  // The trim's x of 1 differs from the region's x of 10, so the text `"x":1,` matches the trim and
  // not the region around it.
  crop.region = Alignment{0.9512, 10, 20, 300, 200, 0.5, 0.75, Rect{1, 2, 3, 4}};
  r.hypotheses.push_back(crop);
  Hypothesis tone;
  tone.kind = TransformKind::BRIGHTNESS_ADJUSTED;
  tone.grade = Grade::POSSIBLE;
  tone.direction = Direction::UNDETERMINED;
  // Has no trim, so the sample holds a region with the optional rectangle and one without it.
  tone.region = Alignment{0.8, 0, 0, 1, 1, 1.0, 1.0, std::nullopt};
  r.hypotheses.push_back(tone);
  r.relation = Relation::CROPPED_FROM;
  r.grade = Grade::INFERRED;
  r.direction = Direction::CANDIDATE_IS_EARLIER;
  r.summary = "A crop.";
  r.subject = sample_fingerprint(1000);
  r.candidate = sample_fingerprint(640);
  // The exact text in a test below ends with version 1, so raising the constant means changing
  // that text too.
  r.analysis_version = ARCHAEOLOGY_VERSION;
  return r;
}

// The colour histogram of sample_fingerprint as written: 96 entries, three of them set.
std::string sample_histogram_text() {
  std::string text;
  for (int i = 0; i < 96; ++i) {
    if (i > 0) text += ',';
    // Zeros are written as "0.0" because the writer keeps a decimal part on whole reals.
    text += i == 16 ? "1.0" : i == 48 ? "0.5" : i == 80 ? "0.03125" : "0.0";
  }
  return text;
}

// Spelt out by hand and not taken from the writer, so a change in key order, spacing or number
// form is noticed. It matches the sample of width 1000 only.
const std::string kSampleFingerprintText =
    R"({"width":1000,"height":500,"aspect_ratio":2.0,"ahash":"00000000000000ff","dhash":"0123456789abcdef",)"
    R"("phash":"7fffffffffffffff","colour_histogram":[)" +
    sample_histogram_text() +
    R"(],"edge_histogram":[0.125,0.0,0.0,0.0,0.0,0.0,0.0,0.875],"edge_density":0.01231,)"
    R"("has_alpha_channel":true,"transparent_fraction":0.25,"fully_transparent_fraction":0.1,)"
    R"("chroma_spread":12.345,"mean_luminance":128.0})";

// The fixed text is checked in both directions: the writer must produce it, and the reader must
// turn it back into an equal record.
TEST(MeasurementRecords, FingerprintIsWrittenCompactlyInDeclarationOrder) {
  EXPECT_EQ(serialize_fingerprint(sample_fingerprint(1000)), kSampleFingerprintText);
  auto back = parse_fingerprint(kSampleFingerprintText);
  ASSERT_TRUE(back) << back.error().detail;
  EXPECT_EQ(*back, sample_fingerprint(1000));
}

// Strips the sample down to one hypothesis and clears the relation and the trim, so that the full
// text stays short enough to write out while still showing each absent optional as an explicit
// null.
TEST(MeasurementRecords, ReportWritesEveryKeyAndOptionalsAsNull) {
  TransformReport r = sample_report();
  r.relation.reset();
  r.hypotheses.resize(1);
  r.hypotheses[0].region->needle_trim.reset();
  // The sample already has two entries; this holds the count should the sample grow.
  r.cascade.resize(2);
  const std::string text = serialize_transform_report(r);
  // The fingerprint form is fixed by the test above, so here the writer's own text can be spliced
  // in. Their different widths still prove which one stands under which key.
  const std::string fp_subject = serialize_fingerprint(r.subject);
  const std::string fp_candidate = serialize_fingerprint(r.candidate);
  EXPECT_EQ(text,
            R"({"cascade":[{"stage":"RAW","note":"Compared as decoded.","mean_difference":3.25,)"
            R"("difference_percent":12.5,"applicable":true},{"stage":"RESIZE NORMALISED",)"
            R"("note":"Not the same aspect.","mean_difference":null,"difference_percent":null,"applicable":false}],)"
            R"("hypotheses":[{"kind":"CROPPED","grade":"INFERRED","headline":"CROPPED",)"
            R"("explanation":"One image is a \"region\" of the other.\n","evidence":[{"label":"Correlation",)"
            R"("value":"0.951","derivation":"zero-mean normalised cross-correlation"}],)"
            R"("direction":"CANDIDATE_IS_EARLIER","region":{"correlation":0.9512,"x":10,"y":20,"width":300,)"
            R"("height":200,"coverage":0.5,"scale":0.75,"needle_trim":null}}],"relation":null,"grade":"INFERRED",)"
            R"("direction":"CANDIDATE_IS_EARLIER","summary":"A crop.","subject":)" +
                fp_subject + R"(,"candidate":)" + fp_candidate + R"(,"analysis_version":1})");
  auto back = deserialize_transform_report(text);
  ASSERT_TRUE(back) << back.error().detail;
  EXPECT_EQ(*back, r);
}

// Covers what the trimmed report above leaves out: a relation that is set, a second hypothesis
// with empty texts, and a region with its trim.
TEST(MeasurementRecords, ReportReadsBackWhole) {
  const TransformReport r = sample_report();
  auto back = deserialize_transform_report(serialize_transform_report(r));
  ASSERT_TRUE(back) << back.error().detail;
  EXPECT_EQ(*back, r);
}

// Replaces the first occurrence of `from` in the sample report's text.
std::string edited_report(std::string_view from, std::string_view to) {
  std::string text = serialize_transform_report(sample_report());
  const size_t at = text.find(from);
  // Without this check a pattern that no longer matches would return the unedited report, and the
  // cases that expect acceptance would pass without testing anything.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each edited text must read as a report equal to the untouched sample, so what is skipped or
// spelt differently leaves no trace in the result.
TEST(MeasurementRecords, ReaderAcceptsWhatTheWriterWouldNotProduceButTheRulesAllow) {
  const TransformReport expected = sample_report();
  struct Case {
    std::string text;
    const char* why;
  };
  // The skipped value `{"a":1,"a":2}` repeats a key and is still accepted, whereas repeating a
  // known key is refused in the next test. For the reals, 2 and 0.2e1 both read as 2.0.
  const Case cases[] = {
      {edited_report(R"("summary")", R"("later":{"x":[1,{"y":null}]},"summary")"), "unknown key skipped"},
      {edited_report(R"("label")", R"("why":"x","label")"), "unknown key in a nested evidence line"},
      {edited_report(R"("width":1000,)", R"("width":1000,"note":{"a":1,"a":2},)"),
       "unknown key with its own duplicate skipped"},
      {"\n\t " + serialize_transform_report(expected) + " \r\n", "whitespace around the value"},
      {edited_report(R"("aspect_ratio":2.0)", R"("aspect_ratio":2)"), "a real written as an integer"},
      {edited_report(R"("aspect_ratio":2.0)", R"("aspect_ratio":0.2e1)"), "a real with an exponent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto read = deserialize_transform_report(c.text);
    ASSERT_TRUE(read) << read.error().detail;
    EXPECT_EQ(*read, expected);
  }

  // relation: absent, null and written read the same way as the writer means them.
  TransformReport none = expected;
  none.relation.reset();
  // The pattern takes the trailing comma with it, so the text stays valid JSON once the key is
  // gone.
  auto absent = deserialize_transform_report(edited_report(R"("relation":"CROPPED_FROM",)", ""));
  ASSERT_TRUE(absent) << absent.error().detail;
  EXPECT_EQ(*absent, none);
  auto null = deserialize_transform_report(edited_report(R"("relation":"CROPPED_FROM")", R"("relation":null)"));
  ASSERT_TRUE(null) << null.error().detail;
  EXPECT_EQ(*null, none);
}

// Pins the complete message for each refusal. A wrong value is located by the path of the field
// itself, while a missing or duplicate field is located by the object that holds it; at the top
// level that object has no path, so the message ends without one.
TEST(MeasurementRecords, ReaderRefusals) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Each pattern is long enough to hit one place first: a grade followed by "direction" is the
  // report's own, since a hypothesis has its headline there. For a u32, 1e2 counts as the real
  // 100.0 and is refused although whole, and 4294967296 is one above the largest value. With width
  // and height both removed, only width is reported. In the map case the old array moves under an
  // unknown key, which keeps the text valid.
  const Case cases[] = {
      {edited_report(R"("grade":"INFERRED","direction")", R"("grade":"fact","direction")"),
       "unknown variant `fact`, expected one of `FACT`, `TEMPORAL`, `INFERRED`, `POSSIBLE`, `UNKNOWN` at `grade`"},
      {edited_report(R"("relation":"CROPPED_FROM")", R"("relation":"COPIED_FROM")"),
       "unknown variant `COPIED_FROM`, expected one of `DUPLICATE_OF`, `REENCODED_FROM`, `RESIZED_FROM`, "
       "`CROPPED_FROM`, `TRANSFORMED_FROM`, `PARTIAL_MATCH`, `DERIVED_FROM`, `POSSIBLY_DERIVED_FROM` at `relation`"},
      {edited_report(R"("kind":"CROPPED")", R"("kind":"Cropped")"),
       "unknown variant `Cropped`, expected one of `IDENTICAL`, `REENCODED`, `RESIZED`, `CROPPED`, `ROTATED`, "
       "`FLIPPED`, `GREYSCALE`, `BRIGHTNESS_ADJUSTED`, `CONTRAST_ADJUSTED`, `SATURATION_ADJUSTED`, "
       "`COLOUR_ADJUSTED`, `TRANSPARENCY_CHANGED`, `BORDER_ADDED`, `PARTIAL_CONTENT` at `hypotheses[0].kind`"},
      {edited_report(R"("width":1000)", R"("width":128.0)"),
       "invalid type: floating point `128.0`, expected u32 at `subject.width`"},
      {edited_report(R"("width":1000)", R"("width":1e2)"),
       "invalid type: floating point `100.0`, expected u32 at `subject.width`"},
      {edited_report(R"("width":1000)", R"("width":-0)"),
       "invalid type: floating point `-0.0`, expected u32 at `subject.width`"},
      {edited_report(R"("width":1000)", R"("width":4294967296)"),
       "invalid value: integer `4294967296`, expected u32 at `subject.width`"},
      {edited_report(R"("x":1,)", R"("x":-1,)"),
       "invalid value: integer `-1`, expected u32 at `hypotheses[0].region.needle_trim.x`"},
      {edited_report(R"(,"mean_luminance":128.0})", "}"), "missing field `mean_luminance` at `subject`"},
      {edited_report(R"("width":1000,"height":500,)", ""), "missing field `width` at `subject`"},
      {edited_report(R"("note":"Compared as decoded.",)", ""), "missing field `note` at `cascade[0]`"},
      {edited_report(R"("note":"Compared as decoded.")", R"("note":null)"),
       "invalid type: null, expected a string at `cascade[0].note`"},
      {edited_report(R"("edge_density":0.01231)", R"("edge_density":null)"),
       "invalid type: null, expected f64 at `subject.edge_density`"},
      {edited_report(R"("applicable":true)", R"("applicable":1)"),
       "invalid type: integer `1`, expected a boolean at `cascade[0].applicable`"},
      {edited_report(R"("evidence":[)", R"("evidence":{},"x":[)"),
       "invalid type: map, expected a sequence at `hypotheses[0].evidence`"},
      {edited_report(R"("summary":"A crop.")", R"("summary":"A crop.","summary":"B")"), "duplicate field `summary`"},
      {edited_report(R"("width":300,)", R"("width":300,"width":301,)"),
       "duplicate field `width` at `hypotheses[0].region`"},
      {edited_report(R"("x":1,)", R"("x":1,"x":1,)"), "duplicate field `x` at `hypotheses[0].region.needle_trim`"},
      {edited_report(R"("label":"Correlation",)", R"("label":"Correlation","label":"Again",)"),
       "duplicate field `label` at `hypotheses[0].evidence[0]`"},
      {edited_report(R"("analysis_version":1)", R"("analysis_version":"1")"),
       R"(invalid type: string "1", expected u32 at `analysis_version`)"},
      {edited_report(R"({"cascade")", R"([{"cascade")") + "]", "invalid type: sequence, expected struct TransformReport"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto read = deserialize_transform_report(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ErrorKind::Invalid);
    EXPECT_EQ(read.error().detail, c.reason);
  }

  // Whitespace after the report is accepted, a second value is not. Only part of the message is
  // compared, so the rest of its wording is left open.
  auto trailing = deserialize_transform_report(serialize_transform_report(sample_report()) + " {}");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().detail.find("syntax error"), std::string::npos) << trailing.error().detail;
}

// The reader checks types and keys, not meaning: ten bins in place of 96 and a hash that is not
// hexadecimal are read back unchanged. Code that relies on those properties cannot take them from
// a successful parse.
TEST(MeasurementRecords, FingerprintReaderLeavesTheProducersInvariantsToThem) {
  Fingerprint short_histogram = sample_fingerprint(1000);
  short_histogram.colour_histogram.assign(10, 0.1);
  short_histogram.ahash = "not hex";
  auto read = parse_fingerprint(serialize_fingerprint(short_histogram));
  ASSERT_TRUE(read) << read.error().detail;
  EXPECT_EQ(read->colour_histogram.size(), 10u);
  EXPECT_EQ(*read, short_histogram);

  // Dropping the opening brace of the sample text lets a new first key be put in front, so the
  // original mean_luminance at the end becomes the duplicate. The integer 1 is itself acceptable
  // as a real, which leaves the repetition as the only complaint.
  auto one = parse_fingerprint(R"({"mean_luminance":1,)" + kSampleFingerprintText.substr(1));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().detail, "duplicate field `mean_luminance`");
}

// JSON has no NaN, so the writer puts null, and the reader takes null for a required real as a
// type error. Such a record can be written but not recovered, so values must be finite before they
// are stored.
TEST(MeasurementRecords, NonFiniteRealsAreWrittenAsNullAndDoNotReadBack) {
  Fingerprint f = sample_fingerprint(1000);
  f.edge_density = std::numeric_limits<double>::quiet_NaN();
  const std::string text = serialize_fingerprint(f);
  EXPECT_NE(text.find(R"("edge_density":null)"), std::string::npos);
  auto read = parse_fingerprint(text);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().detail, "invalid type: null, expected f64 at `edge_density`");
}

TEST(MeasurementRecords, InvalidUtf8InATextIsRepairedNotThrown) {
  TransformReport r = sample_report();
  // The byte c3 opens a two-byte UTF-8 sequence, but a space follows it. The writer replaces the
  // broken byte with U+FFFD, whose encoding is ef bf bd, and keeps the rest of the text. The space
  // also ends the hex escape, which would otherwise take in the b of "byte".
  r.summary = "bad \xc3 byte";
  const std::string text = serialize_transform_report(r);
  auto read = deserialize_transform_report(text);
  ASSERT_TRUE(read) << read.error().detail;
  EXPECT_EQ(read->summary, "bad \xef\xbf\xbd byte");
}

// The entry writers put down key and value together, while serialize_grade and
// serialize_transform_kind write only the value and need key() called first. All of them expect an
// object to be open already.
TEST(MeasurementRecords, EntryWritersWriteTheSharedKeys) {
  JsonWriter w;
  w.begin_object();
  serialize_relation_entry(w, std::nullopt);
  // The second relation shows the named form beside the null one. The writer does not check for
  // repeated keys, so both appear in the output.
  serialize_relation_entry(w, Relation::POSSIBLY_DERIVED_FROM);
  serialize_direction_entry(w, Direction::CANDIDATE_IS_LATER);
  serialize_evidence_entry(w, {EvidenceLine{"a", "b", "c"}});
  w.key("grade");
  serialize_grade(w, Grade::TEMPORAL);
  w.key("kind");
  serialize_transform_kind(w, TransformKind::PARTIAL_CONTENT);
  w.end_object();
  EXPECT_EQ(w.take(),
            R"({"relation":null,"relation":"POSSIBLY_DERIVED_FROM","direction":"CANDIDATE_IS_LATER",)"
            R"("evidence":[{"label":"a","value":"b","derivation":"c"}],"grade":"TEMPORAL","kind":"PARTIAL_CONTENT"})");
}

TEST(MeasurementRecords, EnumerationNamesRoundTripInDeclarationOrder) {
  const char* grades[] = {"FACT", "TEMPORAL", "INFERRED", "POSSIBLE", "UNKNOWN"};
  ASSERT_EQ(all_grades().size(), std::size(grades));
  for (size_t i = 0; i < std::size(grades); ++i) {
    // The list position must equal the numeric value, so reordering the enumerators or the list
    // alone fails here.
    EXPECT_EQ(static_cast<size_t>(all_grades()[i]), i);
    EXPECT_EQ(grade_name(all_grades()[i]), grades[i]);
    EXPECT_EQ(parse_grade(grades[i]), all_grades()[i]);
  }
  // If two values shared a name, parsing could return only one of them and the other would fail
  // its round trip.
  for (Relation r : all_relations()) EXPECT_EQ(parse_relation(relation_name(r)), r);
  for (Direction d : all_directions()) EXPECT_EQ(parse_direction(direction_name(d)), d);
  for (TransformKind k : all_transform_kinds()) EXPECT_EQ(parse_transform_kind(transform_kind_name(k)), k);
  // Fixed counts make a newly listed name fail here, a reminder that the reader's refusal messages
  // spell out these lists too.
  EXPECT_EQ(all_relations().size(), 8u);
  EXPECT_EQ(all_transform_kinds().size(), 14u);
  EXPECT_EQ(transform_kind_name(TransformKind::PARTIAL_CONTENT), "PARTIAL_CONTENT");
  // Names are matched exactly, so a different case or an empty text gives no value.
  EXPECT_FALSE(parse_grade("Fact"));
  EXPECT_FALSE(parse_direction(""));
}

}  // namespace
}  // namespace kelvoran
