#include "shell/main_window.hpp"

#include "logging/logger.hpp"
#include "shell/app_assets.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/page_bridge.hpp"
#include "shell/shell_config.hpp"
#include "shell/web_schemes.hpp"

namespace kelvoran::shell {
namespace {

// Only the page itself may be shown; links elsewhere (other paths of its origin included) and
// new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_page_uri(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      log_warn(kShellLogTarget, "refused a navigation away from the page", {{"path", uri ? uri : ""}});
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  log_warn(kShellLogTarget, "the page's web process ended; reloading the page",
           {{"cause", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended"}});
  webkit_web_view_load_uri(view, kStartPage);
}

// Files dragged in from other programs are taken by the shell and dropped: the page handles
// none, and the view must not open them. Drags inside the page keep working.
bool from_outside(GdkDragContext* drag) { return gtk_drag_get_source_widget(drag) == nullptr; }

gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!from_outside(drag)) return FALSE;
  gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!from_outside(drag)) return FALSE;
  gtk_drag_finish(drag, FALSE, FALSE, time);
  return TRUE;
}

void apply_window_background(GtkWidget* window) {
  gtk_widget_set_name(window, "kelvoran-main");
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("#kelvoran-main { background-color: ") + kBackgroundCss + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

WebKitSettings* page_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Console messages, CSP reports and script errors of the page reach our standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // The page is flat 2D (panels, plates of thumbnails, an SVG timeline): painted directly it needs
  // no GL. Composited through GL (a software rasteriser on machines without a GPU) every replay
  // frame cost about 150 ms against 18 ms painted directly, the first paint came about half a
  // second later, and the layers' textures held over a hundred MiB in the web process.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

// The carried icons as pixbufs, smallest first; an icon that does not decode is left out.
GList* bundle_icon_list() {
  GList* icons = nullptr;
  for (const EmbeddedAsset& asset : bundle_icons()) {
    const auto bytes = decompress_asset(asset);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                                 bytes->size(), nullptr) &&
                         gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
    else log_warn("kelvoran_lib::shell", "a window icon could not be decoded", {{"icon", std::string(asset.path)}});
    g_object_unref(loader);
  }
  return icons;
}

}  // namespace

MainWindow::MainWindow(AppStateHandle state, WindowOptions options, std::function<void()> on_destroyed)
    : MainWindow(options, std::move(on_destroyed)) {
  show(std::move(state));
}

MainWindow::MainWindow(WindowOptions options, std::function<void()> on_destroyed)
    : bridge_{nullptr, false, nullptr}, on_destroyed_(std::move(on_destroyed)) {
  // Nothing of the page is kept on disk: the page stores nothing, and every file the program
  // writes belongs inside the archive folder.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  media_.observe = std::move(options.observe_media);
  register_web_schemes(context_, &media_);
  if (options.allow_automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  install_page_bridge(content_, &bridge_);

  WebKitSettings* settings = page_settings();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_, "settings", settings, "is-controlled-by-automation",
                                       options.allow_automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  const GdkRGBA background{kBackgroundRed, kBackgroundGreen, kBackgroundBlue, 1.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  // Held until show() puts the view in the window, so that the window owns it from then on.
  g_object_ref_sink(view_);
  webkit_web_view_load_uri(view_, kStartPage);
}

void MainWindow::show(AppStateHandle state) {
  if (shown_) return;
  shown_ = true;
  media_.state = std::move(state);
  bridge_.state = media_.state;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, kWindowTitle);
  gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
  GdkGeometry limits{};
  limits.min_width = kWindowMinWidth;
  limits.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  if (GList* icons = bundle_icon_list()) {
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  }
  apply_window_background(window_);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_object_unref(view_);  // the window's now

  gtk_widget_show_all(window_);
}

MainWindow::~MainWindow() {
  close();
  if (!shown_ && view_) {  // never given to a window: ours alone
    GtkWidget* view = GTK_WIDGET(view_);
    view_ = nullptr;
    gtk_widget_destroy(view);
    g_object_unref(view);
  }
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
}

void MainWindow::close() {
  if (window_) gtk_widget_destroy(window_);
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->on_destroyed_) self->on_destroyed_();
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) self->bridge_.connected = false;
  if (event == WEBKIT_LOAD_FINISHED) log_info(kShellLogTarget, "page loaded");
}

void MainWindow::on_view_close(WebKitWebView*, gpointer data) { static_cast<MainWindow*>(data)->close(); }

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kelvoran");
  webkit_application_info_set_version(info, 0, 2, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), data);
}

WebKitWebView* MainWindow::on_create_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<MainWindow*>(data)->view_;
}

}  // namespace kelvoran::shell
