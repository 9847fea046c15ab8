#pragma once
// The one window: a GtkWindow holding the web view that shows the embedded page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "ipc/state/app_state.hpp"
#include "shell/web_schemes.hpp"
#include "shell/page_bridge.hpp"

namespace kelvoran::shell {

struct WindowOptions {
  bool allow_automation = false;  // the test variant under WebDriver only
  MediaObserver observe_media;    // the test variant only
};

class MainWindow {
 public:
  // Builds and shows the window and starts loading the page. `on_destroyed` runs on the main
  // thread when the window is gone (the user closed it, or close() was called).
  MainWindow(AppStateHandle state, WindowOptions options, std::function<void()> on_destroyed);
  // Starts the web process and the page's load without showing anything, so that they run while
  // the archive is being opened; show() then gives the page its archive and opens the window.
  // Until then the page's calls and media requests are refused (they queue on the main loop, which
  // set-up holds, and are answered only if set-up fails and shows its message).
  MainWindow(WindowOptions options, std::function<void()> on_destroyed);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  bool open() const { return window_ != nullptr; }

  // Hands the page its archive and builds and shows the window around the view (once).
  void show(AppStateHandle state);

  // Destroys the window (as closing it does).
  void close();

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer self);

  MediaSchemeSource media_;  // the media scheme points at this member; its state is the archive
  PageBridge bridge_;
  std::function<void()> on_destroyed_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool shown_ = false;
};

}  // namespace kelvoran::shell
