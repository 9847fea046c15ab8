// The "kelvoran" scheme through its handler, without a window.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "analysis/image/image_codec.hpp"
#include "image_fixtures.hpp"
#include "media_archive.hpp"
#include "replay/difference_cache.hpp"
#include "replay/thumbnail_cache.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

using testing::header;
using testing::header_lines;

// Held as a whole header line in the "Name: value" form that header_lines gives, so it can be
// compared with the last line of an answer. It is expected on the full view of a drawing and on
// artifact answers, refusals included.
const char* const kSandbox = "Content-Security-Policy: sandbox; default-src 'none'; style-src 'unsafe-inline'";

// Sends a request with a null state, which the handler has to answer before it returns. The
// callback writes to locals by reference and out is read straight after the call, so a callback
// run later would write to variables that no longer exist. The flag tells a missing answer from a
// default MediaResponse.
MediaResponse answer_without_state(const std::string& uri) {
  MediaResponse out;
  bool answered = false;
  handle_media_request(nullptr, uri, [&](MediaResponse r) {
    out = std::move(r);
    answered = true;
  });
  EXPECT_TRUE(answered) << "requests without an engine are answered at once";
  return out;
}

// The whole MediaRoute is compared, so the fields a route does not use must hold fixed values: an
// empty second id and the card variant.
TEST(MediaRoutes, ParseExactlyTheFiveRoutes) {
  struct Case {
    std::string uri;
    std::optional<MediaRoute> route;
  };
  // Extra slashes at either end are dropped, but an empty segment in the middle, as in
  // /thumb//snp_x, refuses the route. A query or fragment is cut off, and percent escapes stay as
  // they are: snp%20x is kept as the id. Route and variant names are case-sensitive, so Snapshot
  // and Card match nothing.
  const Case cases[] = {
      {"kelvoran://localhost/snapshot/snp_x", MediaRoute{MediaRouteKind::snapshot, "snp_x", "", ThumbnailVariant::card}},
      {"kelvoran://localhost//snapshot/snp_x//", MediaRoute{MediaRouteKind::snapshot, "snp_x", "", ThumbnailVariant::card}},
      {"kelvoran://localhost/snapshot/snp_x?v=2", MediaRoute{MediaRouteKind::snapshot, "snp_x", "", ThumbnailVariant::card}},
      {"kelvoran://localhost/snapshot/snp%20x#top", MediaRoute{MediaRouteKind::snapshot, "snp%20x", "", ThumbnailVariant::card}},
      {"kelvoran://localhost/thumb/strip/snp_y", MediaRoute{MediaRouteKind::thumb, "snp_y", "", ThumbnailVariant::strip}},
      {"kelvoran://localhost/diff/snp_a/snp_b", MediaRoute{MediaRouteKind::diff, "snp_a", "snp_b", ThumbnailVariant::card}},
      {"kelvoran://localhost/artifact/art_1", MediaRoute{MediaRouteKind::artifact, "art_1", "", ThumbnailVariant::card}},
      {"kelvoran://localhost/artifact-thumb/trail/art_1",
       MediaRoute{MediaRouteKind::artifact_thumb, "art_1", "", ThumbnailVariant::trail}},
      {"kelvoran://localhost/snapshot/", std::nullopt},
      {"kelvoran://localhost/snapshot", std::nullopt},
      {"kelvoran://localhost/snapshot/a/b", std::nullopt},
      {"kelvoran://localhost/thumb/huge/snp_x", std::nullopt},
      {"kelvoran://localhost/Snapshot/snp_x", std::nullopt},
      {"kelvoran://localhost/thumb//snp_x", std::nullopt},
      {"kelvoran://localhost/thumb/Card/snp_x", std::nullopt},
      {"kelvoran://localhost/diff/snp_a/", std::nullopt},
      {"kelvoran://localhost/diff//snp_b", std::nullopt},
      {"kelvoran://localhost/", std::nullopt},
      {"kelvoran://localhost", std::nullopt},
      {"kelvoran://localhost/elsewhere/x", std::nullopt},
  };
  // Both sides are optionals, so a refused address must give nullopt and cannot pass by giving an
  // empty route. The address is printed because the rows share this one check.
  for (const Case& c : cases) EXPECT_EQ(parse_media_route(c.uri), c.route) << c.uri;
}

// The state is null for both groups, so the two statuses show the order of the checks: the address
// is parsed first, and only a recognised route gets as far as finding that there is no engine. A
// bad address is therefore 400 both before and after set-up.
TEST(MediaRoutes, BadRoutesAre400AndGoodOnes503BeforeSetUp) {
  for (const char* uri : {"kelvoran://localhost/snapshot/", "kelvoran://localhost/snapshot/a/b",
                          "kelvoran://localhost/thumb/huge/x", "kelvoran://localhost/Snapshot/x",
                          "kelvoran://localhost/thumb//x"}) {
    const MediaResponse r = answer_without_state(uri);
    EXPECT_EQ(r.status, 400) << uri;
    EXPECT_EQ(r.body, "unrecognised media route") << uri;
  }
  const MediaResponse early = answer_without_state("kelvoran://localhost/snapshot/snp_x");
  EXPECT_EQ(early.status, 503);
  EXPECT_EQ(early.reason, "Service Unavailable");
  EXPECT_EQ(early.body, "engine is not ready");
  // Comparing the full list pins the order of the lines and also fails on an extra one. An early
  // answer must not be stored, since the same address can succeed once the engine is up.
  EXPECT_EQ(header_lines(early), (std::vector<std::string>{"Content-Type: text/plain; charset=utf-8",
                                                           "Cache-Control: no-store",
                                                           "X-Content-Type-Options: nosniff"}));
}

// INVALID becomes 415, a media type the server cannot work with, and not 400, which is left for
// addresses that do not parse. OBJECT_MISSING is 410 because the record is known and just its
// bytes are gone, while NOT_FOUND means there is no record.
TEST(MediaRoutes, ErrorCodesMapToStatuses) {
  EXPECT_EQ(status_for_error_code(ErrorCode::INVALID), 415);
  EXPECT_EQ(status_for_error_code(ErrorCode::NOT_FOUND), 404);
  EXPECT_EQ(status_for_error_code(ErrorCode::OBJECT_MISSING), 410);
  // These codes tell of trouble on the serving side, which the caller cannot mend by changing the
  // request, so they share 500.
  for (ErrorCode code : {ErrorCode::DATABASE, ErrorCode::IO, ErrorCode::WATCHER, ErrorCode::CONFLICT, ErrorCode::INTERNAL}) {
    EXPECT_EQ(status_for_error_code(code), 500);
  }
}

// GoogleTest builds a new fixture object for each test, so media_ is constructed anew each time.
// The tests that count cached files or log lines rely on starting from none.
class MediaSchemeTest : public ::testing::Test {
 protected:
  testing::MediaArchive media_;
};

TEST_F(MediaSchemeTest, ServesAStoredVersionWithItsHeaders) {
  const std::string png = testing::png_file(testing::pattern_image(30, 20, 3));
  const std::string id = media_.add_version(png, "png");
  const std::string hash = sha256_hex(png);
  // The three spellings name the same version: extra slashes and the query are dropped before the
  // lookup, so status, headers and bytes must not differ between them.
  for (const std::string& uri : {"kelvoran://localhost/snapshot/" + id, "kelvoran://localhost//snapshot/" + id + "//",
                                "kelvoran://localhost/snapshot/" + id + "?v=2"}) {
    const MediaResponse r = media_.get(uri);
    EXPECT_EQ(r.status, 200) << uri;
    EXPECT_EQ(r.reason, "OK");
    // Read through body_of and not r.body, because whole contents can arrive as an open file with
    // an empty body, as the streaming test below shows.
    EXPECT_EQ(testing::body_of(r), png);
    // The long max-age and "immutable" fit an id whose bytes do not change. The ETag is the quoted
    // SHA-256 of the stored bytes. A plain snapshot of a raster image carries no sandbox line,
    // which the exact list also checks.
    EXPECT_EQ(header_lines(r), (std::vector<std::string>{"Content-Type: image/png",
                                                         "Content-Length: " + std::to_string(png.size()),
                                                         "Cache-Control: public, max-age=31536000, immutable",
                                                         "ETag: \"" + hash + "\"", "X-Content-Type-Options: nosniff"}));
  }
}

TEST_F(MediaSchemeTest, ServesThumbnailsAndSharesThemBetweenEqualContents) {
  const std::string jpeg = testing::jpeg_file(testing::pattern_image(800, 600, 3));
  const std::string first = media_.add_version(jpeg, "jpg");
  // The extension differs in spelling too, so this also shows that "JPEG" and "jpg" are both taken
  // as raster images.
  const std::string second = media_.add_version(jpeg, "JPEG");  // same bytes, another project
  const MediaResponse a = media_.get("kelvoran://localhost/thumb/card/" + first);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(header(a, "Content-Type"), "image/png");
  // The tag is the hash of the stored JPEG, not of the PNG in the body, so the card and the strip
  // of one content carry the same tag under different addresses.
  EXPECT_EQ(header(a, "ETag"), "\"" + sha256_hex(jpeg) + "\"");
  auto image = decode_image(byte_span(a.body));
  ASSERT_TRUE(image);
  // The longest edge becomes 480 and the other follows: 600 * 480 / 800 = 360.
  EXPECT_EQ(std::pair(image->width, image->height), (std::pair{480u, 360u}));
  const MediaResponse b = media_.get("kelvoran://localhost/thumb/card/" + second);
  EXPECT_EQ(b.body, a.body);
  // Two versions were asked for but one file exists, because the cache is keyed by content hash
  // and variant, not by version id.
  EXPECT_EQ(testing::files_below(media_.state()->paths.thumbnails).size(), 1u);
  EXPECT_EQ(media_.get("kelvoran://localhost/thumb/strip/" + second).status, 200);
  // The strip adds a second file. Raster variants are rendered one at a time as they are asked
  // for, unlike drawings, whose three variants come from one run.
  EXPECT_EQ(testing::files_below(media_.state()->paths.thumbnails).size(), 2u);
}

TEST_F(MediaSchemeTest, ServesOtherKindsAsTheirOwnBytes) {
  const std::string text = media_.add_version("plain words\n", "TXT");
  // Text has no picture to scale, so the thumbnail route falls back to the stored bytes. They go
  // out as application/octet-stream, not as text.
  for (const char* route : {"/snapshot/", "/thumb/card/"}) {
    const MediaResponse r = media_.get(std::string("kelvoran://localhost") + route + text);
    EXPECT_EQ(r.status, 200) << route;
    EXPECT_EQ(testing::body_of(r), "plain words\n");
    EXPECT_EQ(header(r, "Content-Type"), "application/octet-stream");
    // An absent header reads as an empty string here, so this checks that no policy is sent for
    // plain bytes.
    EXPECT_EQ(header(r, "Content-Security-Policy"), "");
  }
  // A drawing's own bytes go to the page only for its full view, and never run script there.
  const std::string svg_bytes = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
  const std::string svg = media_.add_version(svg_bytes, "svg");
  const MediaResponse full = media_.get("kelvoran://localhost/snapshot/" + svg);
  EXPECT_EQ(full.status, 200) << full.body;
  // The drawing is not rewritten: the script element is still in the body. What keeps a browser
  // from running it is the sandbox line checked next, so dropping that header would change what
  // the page may do.
  EXPECT_EQ(testing::body_of(full), svg_bytes);
  EXPECT_EQ(header_lines(full).back(), kSandbox);
  EXPECT_EQ(header(full, "Content-Type"), "image/svg+xml");
  // A small view of a drawing is a rendered PNG, so no SVG markup reaches the page by this route.
  EXPECT_EQ(header(media_.get("kelvoran://localhost/thumb/trail/" + svg), "Content-Type"), "image/png");
  EXPECT_EQ(header(media_.get("kelvoran://localhost/snapshot/" + text), "X-Content-Type-Options"), "nosniff");
}

TEST_F(MediaSchemeTest, AnswersMissingAndUnretainedVersions) {
  // An id far longer than the ones above is still a well-formed route, so it fails at the lookup
  // with 404 and not at parsing with 400.
  const MediaResponse unknown = media_.get("kelvoran://localhost/snapshot/" + std::string(200, 'x'));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "no such snapshot");
  EXPECT_EQ(header(unknown, "Cache-Control"), "no-store");

  // The last argument records the version without keeping its bytes. Both routes must then say 410
  // with the reason, since the version itself is known.
  const std::string not_kept = media_.add_version(testing::png_file(testing::pattern_image(5, 5, 3)), "png", false);
  for (const char* route : {"/snapshot/", "/thumb/card/"}) {
    const MediaResponse r = media_.get(std::string("kelvoran://localhost") + route + not_kept);
    EXPECT_EQ(r.status, 410) << route;
    EXPECT_EQ(r.reason, "Gone");
    EXPECT_EQ(r.body, "this version was recorded without retaining its content");
  }

  const std::string png = testing::png_file(testing::pattern_image(6, 6, 3));
  const std::string gone = media_.add_version(png, "png");
  // Takes the object file away behind the store's back. The record still says the content was
  // kept, so the failure shows up when the file is opened, which is a different path from the
  // unretained version above.
  std::filesystem::remove(*object_path(media_.state()->store->root(), sha256_hex(png)));
  const MediaResponse r = media_.get("kelvoran://localhost/snapshot/" + gone);
  EXPECT_EQ(r.status, 410);
  EXPECT_EQ(r.body, "snapshot content is not available locally: " + sha256_hex(png));
  EXPECT_EQ(header(r, "Cache-Control"), "no-store");
  // Four requests were refused by now, yet one line is expected: the unknown id and the two
  // unretained answers are ordinary outcomes and are not logged under this message, while a
  // vanished object is.
  EXPECT_EQ(media_.wait_for_log("could not serve snapshot content"), 1);
}

TEST_F(MediaSchemeTest, ServesAndRefusesDifferenceImages) {
  const std::string before = media_.add_version(testing::png_file(testing::pattern_image(40, 30, 3)), "png");
  const std::string after = media_.add_version(testing::png_file(testing::solid_image(40, 30, 3, {9, 9, 9})), "png");
  const std::string svg = media_.add_version("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "svg");

  const MediaResponse ok = media_.get("kelvoran://localhost/diff/" + before + "/" + after);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(header(ok, "Content-Type"), "image/png");
  EXPECT_EQ(header(ok, "ETag"), "\"" + difference_image_key(before, after) + "\"");  // over the ids
  // A difference image is made for the request and held in the body itself, so its length is
  // compared with body.size() and there is no object file to read.
  EXPECT_EQ(header(ok, "Content-Length"), std::to_string(ok.body.size()));

  const MediaResponse raster_only = media_.get("kelvoran://localhost/diff/" + before + "/" + svg);
  // The renderer reports INVALID for a drawing on either side, and status_for_error_code turns
  // that into 415. Here the first image is a raster and the second is not, so one unsuitable side
  // is enough.
  EXPECT_EQ(raster_only.status, 415);
  EXPECT_EQ(raster_only.reason, "Unsupported Media Type");
  EXPECT_EQ(raster_only.body, "invalid input: a difference image can only be rendered for raster images");

  const MediaResponse missing = media_.get("kelvoran://localhost/diff/" + before + "/snp_nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "snapshot snp_nothing not found");
  // Both refusals are logged, the 415 as well as the 404. This differs from the snapshot route,
  // where an unknown id leaves no such line.
  EXPECT_EQ(media_.wait_for_log("could not render a difference image", 2), 2);
}

TEST_F(MediaSchemeTest, ServesArtifactsInASandbox) {
  const std::string png = testing::png_file(testing::pattern_image(12, 12, 3));
  const std::string archived = media_.add_artifact(png, "png", Custody::ARCHIVED);
  // The size differs from the archived image on purpose: equal bytes would have an equal hash, and
  // the archived object would then be in the store for both.
  const std::string analysed = media_.add_artifact(testing::png_file(testing::pattern_image(13, 13, 3)), "png",
                                                   Custody::ANALYSED);

  const MediaResponse full = media_.get("kelvoran://localhost/artifact/" + archived);
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(testing::body_of(full), png);
  // The same lines as for a snapshot, with the sandbox added at the end. For artifacts it is sent
  // even with a PNG, where a snapshot gets it for a drawing.
  EXPECT_EQ(header_lines(full), (std::vector<std::string>{"Content-Type: image/png",
                                                          "Content-Length: " + std::to_string(png.size()),
                                                          "Cache-Control: public, max-age=31536000, immutable",
                                                          "ETag: \"" + sha256_hex(png) + "\"",
                                                          "X-Content-Type-Options: nosniff", kSandbox}));

  const MediaResponse never = media_.get("kelvoran://localhost/artifact/" + analysed);
  EXPECT_EQ(never.status, 410);
  EXPECT_EQ(never.body, "this image was analysed but never archived, so KELVORAN does not hold its bytes");
  // A refusal carries the sandbox line too, so it belongs to the route and not to a successful
  // answer.
  EXPECT_EQ(header_lines(never).back(), kSandbox);

  const MediaResponse unknown = media_.get("kelvoran://localhost/artifact/art_nothing");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "no such artifact");

  // A thumbnail not cached yet is rendered from the held bytes, and cached.
  const MediaResponse preview = media_.get("kelvoran://localhost/artifact-thumb/card/" + archived);
  EXPECT_EQ(preview.status, 200);
  EXPECT_EQ(header(preview, "Content-Type"), "image/png");
  EXPECT_EQ(header_lines(preview).back(), kSandbox);
  // The cached file is looked up by the hash of the source PNG and must equal the body just sent.
  // An empty result here would mean the preview was rendered but not stored.
  EXPECT_EQ(preview.body, *read_cached_thumbnail(media_.state()->thumbnails->folder(), sha256_hex(png), ThumbnailVariant::card));

  // Bytes that do not decode give no preview.
  const std::string undecodable = media_.add_artifact("not an image at all", "png", Custody::ARCHIVED);
  // The extension says png but the bytes do not decode. The answer is 410 with its own text, not
  // the 415 that INVALID maps to elsewhere.
  const MediaResponse no_preview = media_.get("kelvoran://localhost/artifact-thumb/strip/" + undecodable);
  EXPECT_EQ(no_preview.status, 410);
  EXPECT_EQ(no_preview.body, "no preview was generated for this artifact; its content could not be decoded");
}

// Whole contents go to the shell as their open object file: the answer holds no copy of the
// bytes, however large, and reading the file gives exactly the stored content.
TEST_F(MediaSchemeTest, StreamsWholeContentsFromTheirObjectFiles) {
  std::string large(24u << 20, '\0');
  // Fills 24 MiB with varied bytes, so that a missing or misplaced block would show. For i = 1 the
  // product shifted right by 13 is 324027, whose low eight bits are 187; the cast keeps just those
  // bits.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string text = media_.add_version(large, "txt");
  // The contents are not a real PNG, and the answers are still 200: a raster version or artifact
  // is handed over whole without being decoded. The text appears under two routes because its
  // thumbnail is its own bytes.
  const std::string uris[] = {"kelvoran://localhost/snapshot/" + media_.add_version(large, "png"),
                              "kelvoran://localhost/snapshot/" + text, "kelvoran://localhost/thumb/card/" + text,
                              "kelvoran://localhost/artifact/" + media_.add_artifact(large, "png", Custody::ARCHIVED)};
  for (const std::string& uri : uris) {
    const MediaResponse r = media_.get(uri);
    ASSERT_EQ(r.status, 200) << uri << r.body;
    EXPECT_TRUE(r.body.empty()) << uri;
    // This has to stop the test, because the next line reads through r.file.
    ASSERT_TRUE(r.file) << uri;
    EXPECT_EQ(r.file->size, large.size()) << uri;
    EXPECT_EQ(header(r, "Content-Length"), std::to_string(large.size())) << uri;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 24 MiB.
    EXPECT_TRUE(testing::body_of(r) == large) << uri;
  }
}

TEST_F(MediaSchemeTest, AnswersManyRequestsOnThePoolNotTheCallersThread) {
  const std::string jpeg = testing::jpeg_file(testing::pattern_image(640, 480, 3));
  std::vector<std::string> ids;
  // Six versions share one content, and four rounds over them make 24 requests for the same trail
  // thumbnail, so several workers may be rendering and caching the same file at once.
  for (int i = 0; i < 6; ++i) ids.push_back(media_.add_version(jpeg, "jpg"));
  const auto caller = std::this_thread::get_id();
  std::vector<std::future<std::pair<int, bool>>> answers;
  for (int round = 0; round < 4; ++round) {
    for (const std::string& id : ids) {
      // The callback runs on another thread, after this turn of the loop has ended, so it must
      // share ownership of the promise. A reference to a local would dangle by then.
      auto promise = std::make_shared<std::promise<std::pair<int, bool>>>();
      answers.push_back(promise->get_future());
      handle_media_request(media_.state(), "kelvoran://localhost/thumb/trail/" + id, [promise, caller](MediaResponse r) {
        // The thread is compared inside the callback, the one place where the answering thread can
        // be seen.
        promise->set_value({r.status, std::this_thread::get_id() != caller});
      });
    }
  }
  for (auto& answer : answers) {
    // Stops the test if an answer does not come in time. Going on to get() would block for as long
    // as the promise stayed unset.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get(), (std::pair{200, true}));
  }
}

}  // namespace
}  // namespace kelvoran
