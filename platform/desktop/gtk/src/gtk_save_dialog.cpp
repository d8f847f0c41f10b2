// The native save dialog, answered asynchronously (never a nested loop).

#include <cstdlib>

#include "gtk_impl.hpp"

namespace desktop {
namespace {

struct PendingSave {
  SaveDialogDone done;
  GtkFileChooserNative* dialog = nullptr;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingSave> pending(static_cast<PendingSave*>(data));
  gtk::guarded("the save dialog", [&] {
    SaveDialogChoice choice;
    if (response == GTK_RESPONSE_ACCEPT) {
      char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (path != nullptr) choice = std::filesystem::path(path);
      g_free(path);
    }
    pending->done(std::move(choice));
  });
  g_object_unref(dialog);
}

#ifdef DESKTOP_TEST_HOOKS
// Tests script the dialog: "cancel", or "path:<file>" to choose that file.
std::optional<SaveDialogChoice> scripted_answer() {
  const char* script = std::getenv("DESKTOP_TEST_SAVE_DIALOG");
  if (script == nullptr) return std::nullopt;
  std::string_view text(script);
  if (text.starts_with("path:")) return SaveDialogChoice(std::filesystem::path(text.substr(5)));
  return SaveDialogChoice(std::nullopt);
}
#endif

}  // namespace

void GtkBackend::show_save_dialog(SaveDialogOptions options, SaveDialogDone done) {
#ifdef DESKTOP_TEST_HOOKS
  if (auto answer = scripted_answer()) {
    (void)post([done = std::move(done), choice = std::move(*answer)]() mutable { done(std::move(choice)); });
    return;
  }
#endif
  auto* record = impl_->find("main");
  GtkWindow* parent = record != nullptr ? GTK_WINDOW(record->window) : nullptr;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), options.suggested_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new PendingSave{std::move(done), dialog};  // freed by on_response
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace desktop
