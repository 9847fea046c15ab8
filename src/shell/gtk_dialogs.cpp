/*
 * Shows GTK boxes and choosers on the main thread while callers on other threads sleep on a
 * Waiter. run_and_wait registers the waiter, posts the closure that builds the dialog and blocks;
 * the dialog's response handler then completes the waiter, which wakes the caller with the chosen
 * paths. shut_down completes the waiters still registered with an empty list, which callers read
 * as a cancel. Called on the main thread itself, a message box runs its own nested loop and a
 * chooser is refused.
 */
#include "shell/gtk_dialogs.hpp"

#include "logging/logger.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell_config.hpp"

namespace kelvoran::shell {
namespace {

// The native boxes and choosers follow the window's dark look. The preference is set when the first
// of them is built rather than at start-up: setting it makes GTK load its theme a second time,
// which cost about 40 ms before the window could show, and only these dialogs are drawn by GTK.
void prefer_dark_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  // Later dialogs find the preference already set and skip the theme reload.
  if (!dark) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

GtkWidget* new_message_dialog(GtkWindow* parent, MessageKind kind, const std::string& title, const std::string& text) {
  prefer_dark_theme();
  // The text is passed through a "%s" format, so a percent sign in it is shown as written.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             kind == MessageKind::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                             text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  return dialog;
}

// Signal data is a raw pointer, so this heap object carries a shared reference that keeps the
// waiter alive for as long as the handler is connected.
struct ResponseTarget {
  std::shared_ptr<GtkDialogs::Waiter> waiter;
};

void delete_target(gpointer data, GClosure*) { delete static_cast<ResponseTarget*>(data); }

// A box has no answer to report, so whichever way it is dismissed the waiter gets an empty list.
void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  static_cast<ResponseTarget*>(data)->waiter->complete({});
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::vector<std::string> paths;
  // Escape and closing the chooser answer DELETE_EVENT, not CANCEL: only ACCEPT is an answer.
  if (response == GTK_RESPONSE_ACCEPT) {
    // The list and the names in it belong to the caller: each name is copied, then freed, and the
    // list goes last.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item; item = item->next) {
      paths.emplace_back(static_cast<char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
  }
  static_cast<ResponseTarget*>(data)->waiter->complete(std::move(paths));
  // Releases the reference that gtk_file_chooser_native_new returned, which nothing else here
  // drops.
  g_object_unref(dialog);
}

// Turns the list of a single-choice chooser into an optional: an empty list, meaning cancelled,
// becomes nullopt.
std::optional<std::string> first(std::vector<std::string> paths) {
  if (paths.empty()) return std::nullopt;
  return std::move(paths.front());
}

}  // namespace

// Only the first call counts. If shutdown completes the waiter with an empty list and the user
// then accepts a file, the second list is dropped and the caller still sees a cancel.
void GtkDialogs::Waiter::complete(std::vector<std::string> result) {
  std::lock_guard lock(mutex);
  if (done) return;
  done = true;
  paths = std::move(result);
  answered.notify_all();
}

std::vector<std::string> GtkDialogs::run_and_wait(std::function<void(std::shared_ptr<Waiter>)> show) {
  auto waiter = std::make_shared<Waiter>();
  {
    // The flag is tested and the waiter registered under one lock, so a caller is either turned
    // away here or is in the set that shut_down empties; none can slip between and wait forever.
    std::lock_guard lock(mutex_);
    if (shut_down_) return {};
    waiting_.insert(waiter);
  }
  post_to_main([show = std::move(show), waiter] { show(waiter); });
  std::vector<std::string> result;
  {
    std::unique_lock lock(waiter->mutex);
    // The predicate covers an answer given before the wait began, as well as spurious wakeups.
    waiter->answered.wait(lock, [&] { return waiter->done; });
    result = std::move(waiter->paths);
  }
  std::lock_guard lock(mutex_);
  // Does nothing after a shutdown, which has already swapped the set out.
  waiting_.erase(waiter);
  return result;
}

// Takes the waiters out under mutex_ but completes them after releasing it, so mutex_ and a
// waiter's own mutex are never held together.
void GtkDialogs::shut_down() {
  std::set<std::shared_ptr<Waiter>> pending;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    pending.swap(waiting_);
  }
  for (const auto& waiter : pending) waiter->complete({});
}

void GtkDialogs::show_message(MessageKind kind, const std::string& title, const std::string& text) {
  if (on_gtk_main_thread()) {
    // Start-up runs on the main thread before any window exists: the box is modal and the
    // nested loop of gtk_dialog_run is what "blocking" means there.
    GtkWidget* dialog = new_message_dialog(parent_, kind, title, text);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return;
  }
  // The strings are captured by copy because a shutdown can release the caller before the closure
  // runs, when references to its arguments would dangle.
  run_and_wait([this, kind, title, text](std::shared_ptr<Waiter> waiter) {
    GtkWidget* dialog = new_message_dialog(parent_, kind, title, text);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), new ResponseTarget{waiter},
                          delete_target, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

// Builds the chooser from the request on the main thread and returns the accepted paths. An empty
// list stands for a cancel, a shutdown or a call from the main thread.
std::vector<std::string> GtkDialogs::choose(ChooserRequest request) {
  if (on_gtk_main_thread()) {
    // A chooser waited for on the main thread would stall the loop that has to show it.
    log_warn(kShellLogTarget, "a chooser was requested on the main thread and was cancelled",
             {{"cause", request.title}});
    return {};
  }
  return run_and_wait([this, request = std::move(request)](std::shared_ptr<Waiter> waiter) {
    const bool save = request.action == GTK_FILE_CHOOSER_ACTION_SAVE;
    prefer_dark_theme();
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(request.title.c_str(), parent_, request.action,
                                                                save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, request.multiple);
    gtk_file_chooser_set_local_only(files, TRUE);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
      if (!request.suggested_name.empty()) gtk_file_chooser_set_current_name(files, request.suggested_name.c_str());
    }
    // One extension gives one pattern: "csv" becomes "*.csv".
    if (request.type) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.type->name.c_str());
      gtk_file_filter_add_pattern(filter, ("*." + request.type->extension).c_str());
      gtk_file_chooser_add_filter(files, filter);  // the chooser takes the floating reference
    }
    if (request.open_types) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.open_types->name.c_str());
      for (const std::string& extension : request.open_types->extensions) {
        // Patterns match case-sensitively: offer the lower- and the upper-case spelling.
        std::string upper = extension;
        // Converts ASCII letters only, whatever the locale: "jpg" yields the patterns "*.jpg" and
        // "*.JPG".
        for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
      gtk_file_chooser_add_filter(files, filter);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect_data(chooser, "response", G_CALLBACK(on_chooser_response), new ResponseTarget{waiter},
                          delete_target, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

std::optional<std::string> GtkDialogs::choose_folder(const std::string& title) {
  return first(choose({GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}, false}));
}

std::vector<std::string> GtkDialogs::choose_folders(const std::string& title) {
  // The last value turns on multiple selection, so the whole list is returned instead of its first
  // entry.
  return choose({GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}, true});
}

std::optional<std::string> GtkDialogs::choose_file(const std::string& title) {
  return first(choose({GTK_FILE_CHOOSER_ACTION_OPEN, title, {}, false}));
}

std::optional<std::string> GtkDialogs::choose_file_of_types(const std::string& title, const OpenFileFilter& filter) {
  // The nullopt fills the single-type slot so that the filter lands in open_types.
  return first(choose({GTK_FILE_CHOOSER_ACTION_OPEN, title, {}, false, std::nullopt, filter}));
}

std::optional<std::string> GtkDialogs::choose_save_path(const std::string& title, const std::string& suggested_name) {
  return first(choose({GTK_FILE_CHOOSER_ACTION_SAVE, title, suggested_name, false}));
}

std::optional<std::string> GtkDialogs::choose_save_path_of_type(const std::string& title,
                                                                const std::string& suggested_name,
                                                                const FileTypeFilter& type) {
  return first(choose({GTK_FILE_CHOOSER_ACTION_SAVE, title, suggested_name, false, type}));
}

}  // namespace kelvoran::shell
