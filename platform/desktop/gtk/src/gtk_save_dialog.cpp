// The native save dialog, answered asynchronously (never a nested loop).

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "gtk_impl.hpp"
#include "gtk_test_script.hpp"

namespace desktop {
namespace {

struct PendingSave {
  SaveDialogDone done;
  gtk::GlibPtr<GtkFileChooserNative> dialog;  // dropped once it has answered
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
  gtk::guarded("the save dialog", [&] {
    SaveDialogChoice choice;
    if (response == GTK_RESPONSE_ACCEPT) {
      auto path =
          gtk::GlibPtr<gchar>::adopt(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
      if (path) choice = std::filesystem::path(path.get());
    }
    pending->done(std::move(choice));
  });
}

#ifdef DESKTOP_TEST_HOOKS
// Tests script the dialog through DESKTOP_TEST_SAVE_DIALOG (gtk_test_script.hpp): "cancel";
// "path:<file>" to choose that file; "enter" to take what the dialog shows, the suggested name in
// its starting folder (the home folder when it was given none, as the panel starts there);
// "hold" to keep it up until the test answers it with one of those (answer_held_save_dialog).
std::size_t shown = 0;  // main thread only

std::optional<SaveDialogChoice> answer_of(std::string_view line, const SaveDialogOptions& options) {
  if (line.starts_with("path:")) return SaveDialogChoice(std::filesystem::path(line.substr(5)));
  if (line == "enter") {
    const std::filesystem::path folder =
        options.folder.empty() ? std::filesystem::path(g_get_home_dir()) : options.folder;
    return SaveDialogChoice(folder / options.suggested_name);
  }
  return SaveDialogChoice(std::nullopt);
}

// The dialog held up, and the test's answer that waits for one; main thread only.
struct Held {
  std::optional<std::pair<SaveDialogOptions, SaveDialogDone>> dialog;
  std::optional<std::pair<std::string, std::function<void()>>> answer;
};
Held held;

void settle_held() {
  if (!held.dialog || !held.answer) return;
  auto [options, done] = std::move(*std::exchange(held.dialog, std::nullopt));
  auto [line, answered] = std::move(*std::exchange(held.answer, std::nullopt));
  done(*answer_of(line, options));
  answered();
}
#endif

}  // namespace

#ifdef DESKTOP_TEST_HOOKS
void gtk::answer_held_save_dialog(std::string line, std::function<void()> answered) {
  held.answer.emplace(std::move(line), std::move(answered));
  settle_held();
}

std::size_t gtk::save_dialogs_shown() { return shown; }
#endif

void GtkBackend::show_save_dialog(SaveDialogOptions options, SaveDialogDone done) {
#ifdef DESKTOP_TEST_HOOKS
  if (auto line = gtk::test_script_line("DESKTOP_TEST_SAVE_DIALOG", shown)) {
    if (*line == "hold") {
      held.dialog.emplace(std::move(options), std::move(done));
      if (held.answer) (void)post([] { settle_held(); });  // never inside this call
      return;
    }
    (void)post([done = std::move(done), choice = *answer_of(*line, options)]() mutable {
      done(std::move(choice));
    });
    return;
  }
#endif
  auto* record = impl_->find("main");
  GtkWindow* parent = record != nullptr ? GTK_WINDOW(record->window) : nullptr;
  auto dialog = gtk::GlibPtr<GtkFileChooserNative>::adopt(
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Where the design's file is, so that Enter replaces it rather than writing a twin elsewhere.
  if (!options.folder.empty()) gtk_file_chooser_set_current_folder(chooser, options.folder.c_str());
  gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  auto pending = std::make_unique<PendingSave>(std::move(done), std::move(dialog));
  GtkNativeDialog* shown = GTK_NATIVE_DIALOG(pending->dialog.get());
  // on_response takes the pending save back.
  g_signal_connect(shown, "response", G_CALLBACK(on_response), pending.release());
  gtk_native_dialog_show(shown);
}

}  // namespace desktop
