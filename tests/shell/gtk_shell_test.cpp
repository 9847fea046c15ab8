// The shell's GTK side with a real window and web view (run under Xvfb): events from worker
// threads reach the page's listeners unchanged, and dialogs asked for on worker threads are
// shown on the main loop and answered back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/json.hpp"
#include "ipc/commands/command_runtime.hpp"
#include "ipc/state/setup.hpp"
#include "shell/gtk_dialogs.hpp"
#include "shell/gtk_shell_port.hpp"
#include "shell/main_thread.hpp"
#include "shell/main_window.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran::shell {
namespace {

using namespace std::chrono_literals;

// Runs the main loop until `done` holds; false when it did not within the deadline.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the clock, so one that already holds succeeds even with no time
  // left.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE makes the iteration return at once when nothing is ready, which keeps the deadline
    // check running. A blocking iteration could wait past it.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Carries one script result from the completion callback to evaluate, which polls finished while
// it runs the loop.
struct Evaluation {
  bool finished = false;
  std::string json;  // the script's value as JSON, or "error: ..."
};

// Runs on the main loop when the script ends. Both outcomes are turned into text, and finished is
// set last, once json holds its final value.
void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* evaluation = static_cast<Evaluation*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    char* json = jsc_value_to_json(value, 0);
    // A value with no JSON form gives a null pointer here and is recorded as undefined, which
    // evaluate then reports as a failure.
    evaluation->json = json ? json : "undefined";
    g_free(json);
    g_object_unref(value);
  } else {
    evaluation->json = std::string("error: ") + (error ? error->message : "?");
    g_clear_error(&error);
  }
  evaluation->finished = true;
}

// Makes the asynchronous script call look synchronous by running the main loop until on_evaluated
// has stored the result. The script has to end in a value that can be written as JSON.
Json evaluate(WebKitWebView* view, const std::string& script) {
  Evaluation evaluation;
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, on_evaluated, &evaluation);
  EXPECT_TRUE(spin_until([&] { return evaluation.finished; }));
  // Parsing without exceptions turns "error: ..." or "undefined" into a discarded value, so the
  // check below can print the text that came back.
  Json value = Json::parse(evaluation.json, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << evaluation.json;
  return value;
}

// Key order is not part of a payload's meaning.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

// Gives each test a real archive, dialogs and shell port on the thread that runs the main loop.
// The window is opened by open_page just in the tests that need a page.
class GtkShell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    set_gtk_main_thread();
    // Unlike gtk_init, this variant returns false when no display can be opened, so the suite can
    // fail with a message instead of ending the process.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run this test under Xvfb";
  }

  void SetUp() override {
    dialogs_ = std::make_shared<GtkDialogs>();
    port_ = std::make_shared<GtkShellPort>(dialogs_);
    // A real archive: the page boots against it and calls the engine as soon as it loads.
    auto started = setup_archive(port_, dir_.sub("archive"));
    ASSERT_TRUE(started) << started.error().text;
    running_ = std::move(*started);
    state_ = running_.state;
  }

  void TearDown() override {
    // The port lets go of the view before the window that supplied it is destroyed. From then on
    // emit_event fails.
    port_->attach_view(nullptr);
    window_.reset();
    port_->shut_down();
    // Lets work still queued on the main loop run before the next test, for at most two seconds.
    // The result is ignored, since a busy loop is no failure here.
    spin_until([] { return !g_main_context_pending(nullptr); }, 2s);
  }

  WebKitWebView* open_page() {
    window_ = std::make_unique<MainWindow>(state_, WindowOptions{}, [] {});
    port_->attach_view(window_->view());
    WebKitWebView* view = window_->view();
    // Waits for the document and the bridge object, because events can be listened for once both
    // exist. Each probe is itself a script run through the loop.
    EXPECT_TRUE(spin_until([&] {
      return evaluate(view, "document.readyState === 'complete' && !!window.__kelvoranBridge") == true;
    }));
    return view;
  }

  // Declared first and so destroyed last: the archive held by running_ and state_ is released
  // before its folder goes away.
  testing::TempDir dir_;
  RunningArchive running_;
  AppStateHandle state_;
  std::shared_ptr<GtkDialogs> dialogs_;
  std::shared_ptr<GtkShellPort> port_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(GtkShell, EventsFromWorkerThreadsReachThePageInOrderAndUnchanged) {
  WebKitWebView* view = open_page();
  // The closing true gives the script a JSON value whatever listen returns. Status payloads are
  // wrapped in an object so they can be told apart from activity payloads in the one list.
  evaluate(view,
           "window.__seen = []; window.__kelvoranBridge.listen('kelvoran://activity', (p) => window.__seen.push(p));"
           "window.__kelvoranBridge.listen('kelvoran://watch-status', (p) => window.__seen.push({status: p})); true");

  // Texts that would break a script built by pasting them in.
  const std::vector<Json> tricky = {
      Json{{"path", "it's \"quoted\" \\ and </script><script>alert(1)</script>"}},
      Json{{"path", "'); throw new Error('spliced'); //"}},
      Json{{"path", "Ünïcödé ✓ 写真 \n\t line"}},
      Json{{"n", 1.5}, {"list", Json::array({1, nullptr, true})}},
  };
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      EXPECT_TRUE(port_->emit_event("kelvoran://activity", dump_json(Json{{"i", i}})).has_value());
    }
    for (const auto& payload : tricky) EXPECT_TRUE(port_->emit_event("kelvoran://activity", dump_json(payload)));
    EXPECT_TRUE(port_->emit_event("kelvoran://watch-status", R"({"state":"IDLE"})"));
    EXPECT_TRUE(port_->emit_event("kelvoran://nobody-listens", "{}"));
  });
  // The main loop stands still during this join, so emit_event has to return without waiting for
  // the page to receive the event.
  worker.join();

  // 100 numbered events, 4 awkward texts and 1 status make 105. The event without a listener adds
  // nothing, and the status, sent after the texts, lands at index 104.
  ASSERT_TRUE(spin_until([&] { return evaluate(view, "window.__seen.length") == 105; }));
  const Json seen = evaluate(view, "window.__seen");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], (Json{{"i", i}})) << i;
  for (size_t k = 0; k < tricky.size(); ++k) EXPECT_EQ(unordered(seen[100 + k]), unordered(tricky[k]));
  EXPECT_EQ(seen[104], Json::parse(R"({"status":{"state":"IDLE"}})"));
}

TEST_F(GtkShell, EventsFailWhileNoPageIsShownOrWhenTheyAreNotText) {
  EXPECT_FALSE(port_->emit_event("kelvoran://activity", "{}").has_value()) << "before the window";
  open_page();
  EXPECT_TRUE(port_->emit_event("kelvoran://activity", "{}").has_value());
  // The byte 0xFF is not valid UTF-8, so the payload is refused although a page is attached.
  EXPECT_FALSE(port_->emit_event("kelvoran://activity", "{\"path\":\"\xff\"}").has_value());
  // The explicit length keeps the zero byte inside the string. Built from the bare literal, it
  // would end there.
  EXPECT_FALSE(port_->emit_event("kelvoran://activity", std::string("{\"a\":\"\0\"}", 10)).has_value());
  port_->attach_view(nullptr);
  EXPECT_FALSE(port_->emit_event("kelvoran://activity", "{}").has_value()) << "after the window";
}

// The toplevel dialog of that type the shell is showing, or nullptr.
GtkWidget* shown_dialog(GType type) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item; item = item->next) {
    // Hidden dialogs are passed over. If several of the type are visible, the last one in the list
    // is returned.
    if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  // GTK gives the caller the list but not the widgets in it, so just the list is freed.
  g_list_free(windows);
  return found;
}

TEST_F(GtkShell, AMessageBoxAskedForOnAWorkerBlocksItUntilAnswered) {
  auto answered = std::async(std::launch::async, [&] {
    dialogs_->show_message(MessageKind::Error, "KELVORAN could not start", "the cause");
  });
  GtkWidget* dialog = nullptr;
  // The dialog is built on the main loop, so this thread has to keep iterating it while the worker
  // waits for the answer.
  ASSERT_TRUE(spin_until([&] { return (dialog = shown_dialog(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "KELVORAN could not start");
  EXPECT_EQ(answered.wait_for(50ms), std::future_status::timeout) << "the caller waits for the user";
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  ASSERT_TRUE(spin_until([&] { return answered.wait_for(0ms) == std::future_status::ready; }));
}

TEST_F(GtkShell, AMessageBoxOnTheMainThreadIsModalAndReturnsWhenDismissed) {
  // Start-up shows its boxes on the main thread, before any window exists.
  g_timeout_add(
      50,
      [](gpointer) -> gboolean {
        GtkWidget* dialog = shown_dialog(GTK_TYPE_MESSAGE_DIALOG);
        // The box may not be visible at the first tick. Continuing keeps the timer firing every 50
        // ms until there is a dialog to answer.
        if (!dialog) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // The timer can fire just while a main loop runs, so this call must run one itself. If it
  // blocked without one, it would not return.
  dialogs_->show_message(MessageKind::Info, "KELVORAN is already open", "text");
  SUCCEED();
}

TEST_F(GtkShell, AChooserAnswersThePathOnAcceptAndNothingOtherwise) {
  const std::string folder = dir_.sub("photos");
  testing::write_file(dir_.sub("photos/a.png"), "x");
  for (const gint response : {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
    SCOPED_TRACE(response);
    auto chosen = std::async(std::launch::async, [&] { return dialogs_->choose_file("Choose an image"); });
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose an image");
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), (folder + "/a.png").c_str());
    // The chooser loads its folder and selects the file asynchronously. Answering before the
    // selection has settled could make the accepted path come back empty.
    spin_until([&] {
      char* current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      const bool selected = current && folder + "/a.png" == current;
      g_free(current);
      return selected;
    });
    // The file is selected for all three responses, so a cancelled or closed dialog shows that the
    // response decides the answer, not the selection.
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    ASSERT_TRUE(spin_until([&] { return chosen.wait_for(0ms) == std::future_status::ready; }));
    if (response == GTK_RESPONSE_ACCEPT) {
      EXPECT_EQ(chosen.get(), folder + "/a.png");
    } else {
      EXPECT_EQ(chosen.get(), std::nullopt);
    }
  }
}

TEST_F(GtkShell, ShuttingDownCancelsWaitingAndLaterChoosers) {
  auto waiting = std::async(std::launch::async, [&] { return dialogs_->choose_folders("Choose folders"); });
  ASSERT_TRUE(spin_until([&] { return shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG) != nullptr; }));
  dialogs_->shut_down();
  // A plain wait, with no loop iterations: the waiting worker has to be released by shut_down
  // itself, not by work left for the main loop.
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get().empty());
  EXPECT_EQ(dialogs_->choose_folder("after"), std::nullopt);
  // After the shutdown a message box asked for on a worker also returns unanswered, again without
  // the loop running.
  auto message = std::async(std::launch::async, [&] { dialogs_->show_message(MessageKind::Info, "t", "x"); });
  EXPECT_EQ(message.wait_for(5s), std::future_status::ready);
  // Close what is still on screen so the next test starts clean.
  if (GtkWidget* left = shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG)) gtk_dialog_response(GTK_DIALOG(left), GTK_RESPONSE_CANCEL);
}

TEST_F(GtkShell, AChooserAskedForOnTheMainThreadIsCancelledInsteadOfStallingTheLoop) {
  // The answer to a chooser comes through the main loop, so waiting for it on this thread would
  // block the loop that delivers it. The call returns no choice instead.
  EXPECT_EQ(dialogs_->choose_folder("on the main thread"), std::nullopt);
}

}  // namespace
}  // namespace kelvoran::shell
