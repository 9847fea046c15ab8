// Vector versions through the media routes: drawn by the renderer program of this build behind a
// small script that counts its starts, so a test sees when a drawing was not started again.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "analysis/image/image_codec.hpp"
#include "media_archive.hpp"
#include "replay/vector_thumbnails.hpp"
#include "store/object_store.hpp"
#include "support/svg_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::header;
using testing::read_file;

// Logged when a drawing goes over its limits. warnings_logged() counts it to check that a
// remembered refusal is not logged again.
constexpr const char* kWarning = "a vector image could not be rendered within its limits";

// The renderer of this build, started through a script that first appends a line to a file.
class CountedRenderer {
 public:
  CountedRenderer() {
    // The line is appended before the renderer runs, so a start counts even if the drawing then
    // fails. exec replaces the shell, so the renderer runs in the very process that was started,
    // and "$@" passes the arguments on unchanged.
    testing::write_file(script(), "#!/bin/sh\necho started >> '" + dir_.sub("starts") + "'\nexec '" +
                                      testing::test_engine_settings().vector_renderer_path + "' \"$@\"\n");
    ::chmod(script().c_str(), 0755);
  }
  std::string script() const { return dir_.sub("renderer"); }
  // Takes the usual test settings and swaps just the renderer's path, so the archive runs the
  // script in its place.
  EngineSettings settings() const {
    EngineSettings settings = testing::test_engine_settings();
    settings.vector_renderer_path = script();
    return settings;
  }
  // The file appears with the first start, so its absence means 0. After that there is one line
  // for each start.
  int starts() const {
    const std::string lines = std::filesystem::exists(dir_.sub("starts")) ? read_file(dir_.sub("starts")) : "";
    return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
  }

 private:
  testing::TempDir dir_;
};

// Joins an archive to the counting renderer, so a test can check both what was answered and how
// often a drawing was started.
class VectorMediaTest : public ::testing::Test {
 protected:
  MediaResponse get(const std::string& route, const std::string& id) {
    return media_.get("kelvoran://localhost/" + route + id);
  }
  std::vector<std::string> cached() const { return testing::files_below(media_.state()->paths.thumbnails); }
  // Log lines are written in order by one writer: once a later line is there, so is every earlier one.
  int warnings_logged() {
    // The request for the removed object makes a log line of a known kind. Waiting for it proves
    // that earlier warnings are in the log, so a count of 0 can be trusted as well.
    media_.get("kelvoran://localhost/snapshot/" + gone_);
    // The lines add up over a test, so the number to wait for goes up by one with each call.
    media_.wait_for_log("could not serve snapshot content", ++flushes_);
    return media_.wait_for_log(kWarning, 0);
  }
  void SetUp() override {
    // The comment inside makes this content, and so its hash, differ from the drawings in the
    // tests. Removing its object then takes nothing away from them.
    const std::string bytes = testing::svg_document("width=\"1\" height=\"1\"", "<!-- gone -->");
    gone_ = media_.add_version(bytes, "svg");
    std::filesystem::remove(*object_path(media_.state()->store->root(), sha256_hex(bytes)));
  }

  // Must stay above media_: its settings are needed to construct the archive, and as members are
  // destroyed in reverse order, the script outlives the archive that starts it.
  CountedRenderer renderer_;
  testing::MediaArchive media_{renderer_.settings()};
  std::string gone_;
  int flushes_ = 0;
};

// When the body is not an image, the first 200 bytes are printed, which for a refusal is its
// message. The 0 x 0 result then fails the caller's comparison too.
std::pair<std::uint32_t, std::uint32_t> png_size(const MediaResponse& r) {
  auto image = decode_image(byte_span(r.body));
  EXPECT_TRUE(image) << r.body.substr(0, 200);
  return image ? std::pair(image->width, image->height) : std::pair(0u, 0u);
}

TEST_F(VectorMediaTest, ThumbnailsArePngDrawnOnceAndCachedLikeRasterOnes) {
  const std::string drawing = testing::red_drawing();
  const std::string id = media_.add_version(drawing, "svg");
  const std::string a_copy = media_.add_version(drawing, "SVG");  // same content, another version

  const MediaResponse card = get("thumb/card/", id);
  ASSERT_EQ(card.status, 200) << card.body;
  EXPECT_EQ(header(card, "Content-Type"), "image/png");
  EXPECT_EQ(header(card, "ETag"), "\"" + sha256_hex(drawing) + "\"");
  EXPECT_EQ(header(card, "Content-Security-Policy"), "");
  // The drawing is twice as wide as high, so an edge of 480 gives a height of 240.
  EXPECT_EQ(png_size(card), (std::pair{480u, 240u}));
  EXPECT_EQ(cached().size(), 3u) << "every variant is drawn in the one run";

  const std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>> variants[] = {
      {"thumb/strip/", {160, 80}}, {"thumb/trail/", {240, 120}}, {"thumb/card/", {480, 240}}};
  for (const auto& [route, size] : variants) {
    // Asked through the other version's id, these still come from the first drawing, because
    // drawings are known by their content.
    const MediaResponse r = get(route, a_copy);
    ASSERT_EQ(r.status, 200) << route << r.body;
    EXPECT_EQ(png_size(r), size) << route;
  }
  const MediaResponse full = get("snapshot/", id);
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(testing::body_of(full), drawing);
  // Five requests followed each other, and the first one's run served them all, the full view
  // included.
  EXPECT_EQ(renderer_.starts(), 1);
}

TEST_F(VectorMediaTest, ADrawingOverItsLimitsIsRefusedOnceDrawnAndThenAtOnce) {
  const std::string drawing = testing::long_text_drawing();
  const std::string id = media_.add_version(drawing, "svg");
  // The card comes twice and the full view in between, so the refusal must hold for the content as
  // a whole and not for one variant or route.
  for (const char* route : {"thumb/card/", "thumb/strip/", "snapshot/", "thumb/trail/", "thumb/card/"}) {
    const MediaResponse r = get(route, id);
    EXPECT_EQ(r.status, 415) << route;
    EXPECT_EQ(r.reason, "Unsupported Media Type");
    EXPECT_EQ(r.body, kVectorOverLimits) << route;
    EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(r, "Cache-Control"), "no-store");
  }
  EXPECT_EQ(renderer_.starts(), 1);
  EXPECT_EQ(warnings_logged(), 1);
  // A refused drawing leaves no file, so the cache folder cannot be what remembers the refusal.
  EXPECT_TRUE(cached().empty());
}

TEST_F(VectorMediaTest, RequestsArrivingTogetherWaitForTheOneDrawing) {
  const std::string id = media_.add_version(testing::long_text_drawing(), "svg");
  std::vector<std::future<MediaResponse>> answers;
  for (const char* route : {"thumb/card/", "thumb/strip/", "thumb/trail/", "snapshot/"}) {
    auto promise = std::make_shared<std::promise<MediaResponse>>();
    answers.push_back(promise->get_future());
    // The requests are handed over without waiting for an answer, so they can overlap. The promise
    // is shared because the callback may run after the loop has moved on.
    handle_media_request(media_.state(), "kelvoran://localhost/" + std::string(route) + id,
                         [promise](MediaResponse r) { promise->set_value(std::move(r)); });
  }
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get().body, kVectorOverLimits);
  }
  // Holds however the requests fall: one that comes during the drawing waits for it, and one that
  // comes later finds the remembered result.
  EXPECT_EQ(renderer_.starts(), 1);
  EXPECT_EQ(warnings_logged(), 1);
}

TEST_F(VectorMediaTest, ADocumentTheRendererRefusesIsUndecodableContent) {
  // The opening tag is not closed, so the XML parser fails. The status is 415, as for a drawing
  // over its limits, and the body tells the two apart.
  const std::string id = media_.add_version("<svg xmlns=\"http://www.w3.org/2000/svg\"", "svg");
  for (const char* route : {"thumb/card/", "snapshot/", "thumb/trail/"}) {
    const MediaResponse r = get(route, id);
    EXPECT_EQ(r.status, 415) << route;
    EXPECT_TRUE(r.body.starts_with("invalid input: could not decode image content: XML parse error")) << r.body;
  }
  EXPECT_EQ(renderer_.starts(), 1);
  // Broken content is not a matter of limits, so this warning stays out of the log, though the
  // refusal is remembered just the same.
  EXPECT_EQ(warnings_logged(), 0);
  EXPECT_TRUE(cached().empty());
}

TEST_F(VectorMediaTest, AFullViewIsServedOnlyOnceTheDrawingRenderedWithinItsLimits) {
  const std::string drawing = testing::red_drawing();
  const std::string id = media_.add_version(drawing, "svg");
  const MediaResponse full = get("snapshot/", id);  // draws it first: the thumbnails are left cached
  ASSERT_EQ(full.status, 200) << full.body;
  EXPECT_EQ(header(full, "Content-Type"), "image/svg+xml");
  EXPECT_EQ(cached().size(), 3u);

  const std::string crowded = media_.add_version(testing::crowded_drawing(), "svg");
  const MediaResponse refused = get("snapshot/", crowded);
  EXPECT_EQ(refused.status, 415);
  EXPECT_EQ(refused.body, kVectorOverLimits);
  EXPECT_EQ(get("thumb/strip/", crowded).body, kVectorOverLimits);
  // One start for each of the two contents: the strip asked for after the refused full view did
  // not start the crowded drawing again.
  EXPECT_EQ(renderer_.starts(), 2);
}

TEST(VectorMediaStartUp, ACachedThumbnailFromAnEarlierRunNeedsNoDrawing) {
  CountedRenderer renderer;
  testing::MediaArchive media(renderer.settings());
  const std::string drawing = testing::red_drawing();
  const std::string id = media.add_version(drawing, "svg");
  const std::string card = *thumbnail_path(media.state()->paths.thumbnails, sha256_hex(drawing), ThumbnailVariant::card);
  // Just the card is put in the cache, with bytes no renderer would make, so getting them back
  // shows where the answer came from.
  testing::write_file(card, "a card made in an earlier run");
  // A new run knows nothing of the drawing but what its cache holds.
  media.state()->vectors = std::make_shared<VectorThumbnails>(media.state()->paths.thumbnails,
                                                              VectorRenderLimits{renderer.script()});
  EXPECT_EQ(media.get("kelvoran://localhost/thumb/card/" + id).body, "a card made in an earlier run");
  // One cached thumbnail is taken as proof that the drawing once rendered within its limits, so
  // the full view is served without drawing it again.
  EXPECT_EQ(testing::body_of(media.get("kelvoran://localhost/snapshot/" + id)), drawing);
  EXPECT_EQ(renderer.starts(), 0);
}

TEST(VectorMediaStartUp, WithoutTheRendererADrawingIsAnErrorAndTriedAgainLater) {
  CountedRenderer renderer;
  EngineSettings settings = renderer.settings();
  // Gives a path ending in "renderer-missing", where no program exists. The body is searched for
  // that name below.
  settings.vector_renderer_path += "-missing";
  testing::MediaArchive media(settings);
  const std::string id = media.add_version(testing::red_drawing(), "svg");
  // A renderer that cannot start says nothing about the drawing, so this failure is not remembered
  // as a refusal is. Both attempts fail afresh with 500, and each leaves its own log line.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const MediaResponse r = media.get("kelvoran://localhost/thumb/card/" + id);
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("renderer-missing"), std::string::npos) << r.body;
  }
  EXPECT_EQ(media.wait_for_log("could not serve snapshot content", 2), 2);
}

}  // namespace
}  // namespace kelvoran
