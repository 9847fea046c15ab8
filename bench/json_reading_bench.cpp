// The strict reader's parse (JsonDocument: the tree plus what a reader needs to refuse a repeated
// key) against the plain DOM parse of the same text, on the shapes the page bridge carries: a
// call's envelope, an envelope carrying large argument text, a restore plan's arguments, and
// wide or repeat-laden objects that must stay linear.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/json_document.hpp"

namespace kelvoran {
namespace {

struct Shape {
  // Also the tail of the key in g_seconds, so it must be unique among the shapes and the same on
  // every call of shapes().
  const char* name;
  std::string text;
};

// Escapes text for use inside a JSON string: {"limit":200} becomes {\"limit\":200}. The caller
// adds the outer quotes. Control characters pass through unescaped, so the input must hold none.
std::string quoted_args(const std::string& args) {
  std::string out;
  for (char c : args) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string restore_plan_args() {
  return R"({"plan":{"project_id":"prj_3f2a9c1e5b7d4a8f9e0c1b2a3d4e5f60","file_id":"fil_0a1b2c3d4e5f60718293a4b5c6d7e8f9",)"
         R"("snapshot_id":"snp_9f8e7d6c5b4a39281706f5e4d3c2b1a0","target_path":"photos/2021/summer/beach.png",)"
         R"("historical_path":"photos/2021/summer/beach.png","content_hash":")" +
         std::string(64, 'a') +
         R"(","size":482113,"snapshot_created_at":1700000000123,"conflict":"MODIFIED_SINCE","detail":"changed",)"
         R"("current_hash":")" +
         std::string(64, 'b') +
         R"(","current_size":482200,"occupying_file_id":null,"target_is_deleted":false,)"
         R"("suggested_copy_path":"photos/2021/summer/beach (restored).png"},"mode":"COPY","copyPath":null})";
}

std::string wide_object(int keys, bool twice) {
  std::string text = "{";
  for (int round = 0; round < (twice ? 2 : 1); ++round) {
    // The comma depends on the text so far, not on i, because the second round starts again at 0
    // and still needs one. With 2 keys given twice the result is
    // {"key0":0,"key1":1,"key0":0,"key1":1}.
    for (int i = 0; i < keys; ++i) text += fmt::format("{}\"key{}\":{}", text.size() > 1 ? "," : "", i, i);
  }
  return text + "}";
}

std::string objects_with_repeats(int count) {
  std::string text = "{";
  // Doubled braces are fmt's escape for single ones. The outer keys are distinct and each inner
  // object repeats its own: a count of 2 gives {"o0":{"a":1,"a":2},"o1":{"a":1,"a":2}}.
  for (int i = 0; i < count; ++i) text += fmt::format("{}\"o{}\":{{\"a\":1,\"a\":2}}", i ? "," : "", i);
  return text + "}";
}

std::vector<Shape> shapes() {
  const std::string call_args = R"({"projectId":"prj_3f2a9c1e5b7d4a8f9e0c1b2a3d4e5f60","limit":200})";
  // The position in this list is the benchmark argument, so adding a shape means raising the upper
  // bound of both DenseRange calls.
  return {
      {"a call's envelope", R"({"cmd":"get_project_events","args":")" + quoted_args(call_args) + "\"}"},
      {"an envelope with 1 MiB of argument text",
       R"({"cmd":"get_project","args":")" + quoted_args(R"({"blob":")" + std::string(1 << 20, 'x') + "\"}") + "\"}"},
      {"a restore plan's arguments", restore_plan_args()},
      {"200,000 distinct keys", wide_object(200000, false)},
      {"200,000 keys, each given twice", wide_object(200000, true)},
      {"100,000 objects, each repeating a key", objects_with_repeats(100000)},
  };
}

std::map<std::string, std::vector<double>> g_seconds;

// Reports the time of a single parse whatever the text's size: 20,000 parses of a small text in 40
// ms are recorded as 2 us.
template <class Parse>
void time_parses(benchmark::State& state, const std::string& label, const std::string& text, Parse parse) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Enough parses of a small text that the clock sees them; one of a large one.
    const int repeats = text.size() < 4096 ? 20000 : 1;
    // Each parse callback returns a bool, so its tree is freed inside the timed span on both sides
    // alike.
    for (int i = 0; i < repeats; ++i) benchmark::DoNotOptimize(parse(text));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
    state.SetIterationTime(seconds);
    g_seconds[label].push_back(seconds);
  }
}

void BM_StrictDocument(benchmark::State& state) {
  // A copy, because the vector returned by shapes() is gone after this statement. Building the
  // texts happens before the timing loop.
  const Shape shape = shapes()[static_cast<size_t>(state.range(0))];
  time_parses(state, std::string("ours ") + shape.name, shape.text,
              [](const std::string& t) { return JsonDocument::parse_strict(t).has_value(); });
}

// The arguments after the text mean no callback and no exceptions, so malformed text gives a
// discarded value. A repeated key is no error here; the later value replaces the earlier.
void BM_PlainTree(benchmark::State& state) {
  const Shape shape = shapes()[static_cast<size_t>(state.range(0))];
  time_parses(state, std::string("reference ") + shape.name, shape.text,
              [](const std::string& t) { return !nlohmann::json::parse(t, nullptr, false).is_discarded(); });
}

// DenseRange includes both ends, so 0 to 5 covers all six shapes, with seven timed runs each.
BENCHMARK(BM_StrictDocument)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(7);
BENCHMARK(BM_PlainTree)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(7);

}  // namespace
}  // namespace kelvoran

int main(int argc, char** argv) {
  using namespace kelvoran;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Builds the shapes again and finds the times by name, using the same prefixes as the two
  // benchmarks.
  for (const Shape& shape : shapes()) {
    const double ours = bench::median(g_seconds[std::string("ours ") + shape.name]);
    const double reference = bench::median(g_seconds[std::string("reference ") + shape.name]);
    // Leaves out a shape lacking a positive time on either side, which also keeps the ratio from
    // dividing by zero.
    if (ours <= 0 || reference <= 0) continue;
    // Our time over the reference's, so lower is better: 3.0 us against 2.0 us prints 1.50, just
    // within the goal.
    fmt::print("figure: reading {} ({} bytes): ours {:.1f} us, reference {:.1f} us (the plain tree parse, "
               "which finds no repeated key), ratio {:.2f} (goal <= 1.5)\n",
               shape.name, shape.text.size(), ours * 1e6, reference * 1e6, ours / reference);
  }
  return 0;
}
