#include "shell/run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/thread_name.hpp"
#include "ipc/state/setup.hpp"
#include "logging/logger.hpp"
#include "shell/gtk_shell_port.hpp"
#include "shell/main_thread.hpp"
#include "shell/main_window.hpp"
#include "shell/shell_config.hpp"
#include "shell/shell_variant.hpp"

namespace kelvoran {
namespace {

// Everything the main loop's callbacks share; lives on run()'s stack.
struct Program {
  shell::ShellVariant variant;
  std::shared_ptr<shell::GtkShellPort> port;
  std::optional<std::string> portable_dir;
  std::optional<RunningArchive> archive;
  std::unique_ptr<shell::MainWindow> window;
  int exit_status = 0;
};

void window_destroyed(Program& program) {
  // The watchers stop before the loop ends, while their final statuses can still be sent.
  if (program.archive && program.archive->state && program.archive->state->watchers) {
    program.archive->state->watchers->stop_all_watchers();
  }
  program.port->attach_view(nullptr);
  gtk_main_quit();
}

gboolean set_up(gpointer data) {
  auto& program = *static_cast<Program*>(data);
  // The web process starts and the page loads while the archive opens; nothing is shown until
  // the archive is open.
  program.window = std::make_unique<shell::MainWindow>(shell::WindowOptions{program.variant.allow_automation, program.variant.observe_media},
                                                       [&program] { window_destroyed(program); });
  auto archive = setup_archive(program.port, program.portable_dir);
  if (!archive) {
    program.exit_status = archive.error().exit_status;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  program.archive = std::move(*archive);
  program.window->show(program.archive->state);
  if (program.variant.set_dialog_parent) program.variant.set_dialog_parent(program.window->window());
  program.port->attach_view(program.window->view());
  return G_SOURCE_REMOVE;
}

// A start-up box (already open, could not start) runs its own nested loop inside set_up; a
// signal answers it as if the user had closed it, so set-up returns and the process ends with
// that box's exit status.
void dismiss_startup_boxes() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    if (GTK_IS_DIALOG(item->data)) gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_DELETE_EVENT);
  }
  g_list_free(toplevels);
}

gboolean on_quit_signal(gpointer data) {
  auto& program = *static_cast<Program*>(data);
  if (program.window && program.window->open()) {
    program.window->close();  // the same road as the user closing it
  } else {
    dismiss_startup_boxes();
    gtk_main_quit();
  }
  return G_SOURCE_CONTINUE;
}

// Releases the archive in reverse order of registration. A command still holding the state
// (one stuck in a task) keeps it; the process then ends without tearing it down.
bool release_archive(Program& program) {
  if (!program.archive) return true;
  RunningArchive archive = std::move(*program.archive);
  program.archive.reset();
  const bool sole_owner = archive.state.use_count() == 1;
  if (sole_owner) {
    archive.state.reset();
  } else {
    new AppStateHandle(std::move(archive.state));  // deliberately kept alive until exit
  }
  archive.log_guard.reset();  // flushes the log
  archive.lock.reset();
  return sole_owner;
}

}  // namespace

int run() {
  mark_main_thread();
  shell::set_gtk_main_thread();
  Program program;
  program.portable_dir = portable_data_dir();

  // The page is painted without GL (see page_settings in main_window.cpp), so WebKit's buffer
  // sharing through DMA-BUF has nothing to carry; left on, making the web context sets up an EGL
  // display in this process (Mesa's software rasteriser on machines without a GPU), about 170 ms
  // of the start before anything can be shown. Set before GTK or WebKit start any thread; a
  // value the user set is kept.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

  // The program reads no arguments; GTK gets none either.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("KELVORAN failed to start: cannot open the display\n", stderr);
    return 1;
  }
  g_set_prgname("kelvoran");
  g_set_application_name(shell::kProductName);
  // The dark preference of GTK's own dialogs is set when the first of them is built (gtk_dialogs.cpp).

  program.variant = shell::make_shell_variant();
  program.port = std::make_shared<shell::GtkShellPort>(program.variant.dialogs);

  g_unix_signal_add(SIGTERM, on_quit_signal, &program);
  g_unix_signal_add(SIGINT, on_quit_signal, &program);
  g_idle_add(set_up, &program);
  gtk_main();

  program.port->shut_down();
  program.window.reset();
  const bool clean = release_archive(program);
  std::fflush(stdout);
  std::fflush(stderr);
  if (!clean) std::_Exit(program.exit_status);
  return program.exit_status;
}

}  // namespace kelvoran
