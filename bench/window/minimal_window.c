/* The reference for the window benchmark: the least a GTK 3 + WebKitGTK 4.1 program does to show
 * a page. One 1320x860 window in the page's background colour, one web view with default
 * settings but for the rendering path, which is the product's (painted directly, no GL), and an
 * inline page showing one word. It quits on SIGTERM. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><body style=\"margin:0;height:100vh;display:flex;align-items:center;"
    "justify-content:center;background:#050506;color:#ececf0;font:11px monospace;letter-spacing:.3em\">"
    "KELVORAN</body></html>";

static gboolean quit_loop(gpointer loop) {
  gtk_main_quit();
  (void)loop;
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  GdkRGBA background = {5 / 255.0, 5 / 255.0, 6 / 255.0, 1};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_unix_signal_add(SIGTERM, quit_loop, NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, NULL);
  gtk_main();
  return 0;
}
