#pragma once
// The compiled-in configuration of the window and the page it shows.

namespace kelvoran::shell {

inline constexpr const char* kProductName = "KELVORAN";
inline constexpr const char* kWindowTitle = "KELVORAN";
inline constexpr int kWindowWidth = 1320;
inline constexpr int kWindowHeight = 860;
inline constexpr int kWindowMinWidth = 940;
inline constexpr int kWindowMinHeight = 620;
// #050506, the page's --void colour: shown before the page paints.
inline constexpr double kBackgroundRed = 5 / 255.0;
inline constexpr double kBackgroundGreen = 5 / 255.0;
inline constexpr double kBackgroundBlue = 6 / 255.0;
inline constexpr const char* kBackgroundCss = "#050506";

// The page is served from a scheme of our own; "kelvoran" is the media scheme.
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppOrigin = "app://localhost";
inline constexpr const char* kStartPage = "app://localhost/index.html";
inline constexpr const char* kMediaScheme = "kelvoran";

// Sent with every page response and repeated in the page's own meta tag.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' kelvoran: http://kelvoran.localhost asset: http://asset.localhost data: "
    "blob:; style-src 'self' 'unsafe-inline'; script-src 'self'";

// The page's script message handler (window.webkit.messageHandlers.kelvoran).
inline constexpr const char* kBridgeHandler = "kelvoran";

inline constexpr const char* kShellLogTarget = "kelvoran_lib::shell";

}  // namespace kelvoran::shell
