// The native save dialog, answered asynchronously (never a nested loop).

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "gtk_impl.hpp"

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
// Tests script the dialog, one line per dialog in the order they are shown (the last line
// answers every later one): "cancel"; "path:<file>" to choose that file; "enter" to take what
// the dialog shows, the suggested name in its starting folder (the home folder when it was given
// none, as the panel starts there).
std::optional<SaveDialogChoice> scripted_answer(const SaveDialogOptions& options) {
  const char* script = std::getenv("DESKTOP_TEST_SAVE_DIALOG");
  if (script == nullptr) return std::nullopt;
  static std::size_t shown = 0;  // main thread only
  std::string_view lines(script);
  for (std::size_t skip = shown++; skip > 0 && lines.contains('\n'); --skip)
    lines.remove_prefix(lines.find('\n') + 1);
  const std::string_view text = lines.substr(0, lines.find('\n'));
  if (text.starts_with("path:")) return SaveDialogChoice(std::filesystem::path(text.substr(5)));
  if (text == "enter") {
    const std::filesystem::path folder =
        options.folder.empty() ? std::filesystem::path(g_get_home_dir()) : options.folder;
    return SaveDialogChoice(folder / options.suggested_name);
  }
  return SaveDialogChoice(std::nullopt);
}
#endif

}  // namespace

void GtkBackend::show_save_dialog(SaveDialogOptions options, SaveDialogDone done) {
#ifdef DESKTOP_TEST_HOOKS
  if (auto answer = scripted_answer(options)) {
    (void)post([done = std::move(done), choice = std::move(*answer)]() mutable {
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
