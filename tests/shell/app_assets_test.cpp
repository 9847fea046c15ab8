#include <gtest/gtest.h>

#include "shell/app_assets.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/shell_config.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran::shell {
namespace {

// The two names under /assets are repeated in the page markup and in the request tables below, so
// a UI build that yields other names needs all of these places changed together.
const char* kPaths[] = {"/index.html", "/assets/index-CpqOIFgc.js", "/assets/index-6xZsUrW5.css"};

// Takes the first header whose name matches exactly, case included. A header that is absent reads
// as an empty string, so comparing the result with the policy text also fails when the header was
// not sent.
std::string header(const AppResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

TEST(EmbeddedAssets, CarryExactlyTheThreeBuiltFilesCompressed) {
  ASSERT_EQ(embedded_assets().size(), 3u);
  for (const char* path : kPaths) {
    SCOPED_TRACE(path);
    const EmbeddedAsset* asset = find_embedded_asset(path);
    ASSERT_NE(asset, nullptr);
    auto bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes.has_value());
    // Each path begins with a slash, so it can be appended directly to the build folder.
    EXPECT_EQ(*bytes, testing::read_file(std::string(KELVORAN_UI_DIST) + path));
    EXPECT_LT(asset->compressed_size, asset->size);
  }
}

TEST(EmbeddedAssets, DamagedBytesAreRefusedNotServed) {
  const EmbeddedAsset& real = *find_embedded_asset("/index.html");
  std::string bytes(reinterpret_cast<const char*>(real.compressed), real.compressed_size);
  // XOR with a non-zero value is certain to change the byte, whatever it was.
  bytes[bytes.size() / 2] ^= 0x5a;
  // The asset borrows the buffer of bytes, which therefore has to outlive it. The declared size
  // stays correct, so the altered byte is the sole reason for refusal.
  const EmbeddedAsset damaged{real.path, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                              real.size};
  EXPECT_FALSE(decompress_asset(damaged).has_value());
  // Here the compressed bytes are intact and the declared size is one too large, so unpacking has
  // to compare its output length with size as well.
  const EmbeddedAsset wrong_size{real.path, real.compressed, real.compressed_size, real.size + 1};
  EXPECT_FALSE(decompress_asset(wrong_size).has_value());
}

TEST(EmbeddedPage, IsTheConfiguredDocument) {
  const std::string page = *decompress_asset(*find_embedded_asset("/index.html"));
  for (const std::string& expected : {
           std::string("<html lang=\"en\" data-app=\"kelvoran\">"),
           std::string("<meta charset=\"UTF-8\" />"),
           std::string("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />"),
           std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") + kContentSecurityPolicy + "\"",
           std::string("<title>KELVORAN</title>"),
           std::string("<script type=\"module\" crossorigin src=\"/assets/index-CpqOIFgc.js\"></script>"),
           std::string("<link rel=\"stylesheet\" crossorigin href=\"/assets/index-6xZsUrW5.css\">"),
           std::string("<div id=\"root\"><main class=\"boot-screen\" aria-busy=\"true\">KELVORAN</main></div>\n  </body>"),
       }) {
    // A plain substring search: attribute order, spacing and quoting in the built page must match
    // these strings exactly.
    EXPECT_NE(page.find(expected), std::string::npos) << expected;
  }
}

TEST(AppRequests, ServeTheEmbeddedFilesWithTheirTypesAndThePolicy) {
  struct Case {
    const char* uri;
    int status;
    const char* content_type;
  } cases[] = {
      {"app://localhost/index.html", 200, "text/html; charset=utf-8"},
      {"app://localhost/", 200, "text/html; charset=utf-8"},
      {"app://localhost", 200, "text/html; charset=utf-8"},
      {"app://localhost/index.html?x=1#top", 200, "text/html; charset=utf-8"},
      {"app://localhost/assets/index-CpqOIFgc.js", 200, "text/javascript; charset=utf-8"},
      {"app://localhost/assets/index-6xZsUrW5.css", 200, "text/css; charset=utf-8"},
      {"app://localhost/assets/other.js", 404, "text/plain; charset=utf-8"},
      {"app://localhost/../index.html", 404, "text/plain; charset=utf-8"},
      {"app://localhost/INDEX.HTML", 404, "text/plain; charset=utf-8"},
      {"app://elsewhere/index.html", 404, "text/plain; charset=utf-8"},
      {"app://localhost.example/index.html", 404, "text/plain; charset=utf-8"},
      {"kelvoran://localhost/index.html", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const AppResponse response = serve_app_request(c.uri);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, c.content_type);
    // Checked for the 404 rows too, so an error answer carries the same policy as the page.
    EXPECT_EQ(header(response, "Content-Security-Policy"), kContentSecurityPolicy);
    if (c.status == 200) {
      EXPECT_FALSE(response.body.empty());
    }
  }
}

TEST(AppRequests, OnlyThePagesOwnOriginIsNavigable) {
  // The origin must match exactly: a port, a host that merely begins with localhost, or an
  // upper-case scheme is refused. The path plays no part, so /x?y passes although no such file is
  // embedded.
  struct Case {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"app://localhost/index.html", true}, {"app://localhost", true},          {"app://localhost/x?y", true},
      {"app://localhost:80/", false},       {"app://localhost.evil/", false},   {"app://other/", false},
      {"https://example.com/", false},      {"file:///etc/passwd", false},      {"kelvoran://localhost/", false},
      {"about:blank", false},               {"", false},                        {"APP://localhost/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.allowed) << c.uri;
}

TEST(AppRequests, OnlyThePageItselfMayBeNavigatedTo) {
  // Query and fragment are dropped before the path is compared, so /?x=1 counts as /. The path is
  // not normalised: /index.html/.. and //index.html are refused, not resolved to the page.
  struct Case {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"app://localhost/index.html", true},        {"app://localhost", true},
      {"app://localhost/", true},                  {"app://localhost/index.html#after", true},
      {"app://localhost/?x=1", true},              {"app://localhost/assets/app.js", false},
      {"app://localhost/nowhere", false},          {"app://localhost/index.html/..", false},
      {"app://localhost//index.html", false},      {"app://localhost.evil/index.html", false},
      {"https://example.com/index.html", false},   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_uri(c.uri), c.allowed) << c.uri;
}

TEST(AppRequests, ThePolicyAllowsOnlyTheOriginTheMediaSchemeAndInlineData) {
  // Adjacent literals join without a separator, so the space closing the first line is part of the
  // expected text.
  EXPECT_STREQ(kContentSecurityPolicy,
               "default-src 'self'; img-src 'self' kelvoran: http://kelvoran.localhost asset: http://asset.localhost "
               "data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'");
}

}  // namespace
}  // namespace kelvoran::shell
