// The page's file chooser (an <input type="file">), run by the back-end itself rather than by
// WebKit, so that the application learns which files the user picked.

#include <filesystem>
#include <string>
#include <vector>

#include "gtk_impl.hpp"
#include "gtk_test_script.hpp"

namespace desktop {
namespace {

struct PendingChoice {
  GtkBackend::Impl* impl = nullptr;
  gtk::GObjectPtr<WebKitFileChooserRequest> request;
  gtk::GlibPtr<GtkFileChooserNative> dialog;  // dropped once it has answered
};

// Hands the picked files to the page's input and tells the application; none: cancelled.
void answer(GtkBackend::Impl& impl, WebKitFileChooserRequest* request,
            const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return webkit_file_chooser_request_cancel(request);
  std::vector<const gchar*> names;
  for (const auto& file : files) names.push_back(file.c_str());
  names.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, names.data());
  for (const auto& handler : impl.files_chosen_handlers) handler(files);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(data));
  gtk::guarded("the file chooser", [&] {
    std::vector<std::filesystem::path> files;
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* n = names; n != nullptr; n = n->next)
        files.emplace_back(static_cast<const char*>(n->data));
      g_slist_free_full(names, g_free);
    }
    answer(*pending->impl, pending->request.get(), files);
  });
}

#ifdef DESKTOP_TEST_HOOKS
// Tests script the chooser through DESKTOP_TEST_FILE_CHOOSER (gtk_test_script.hpp): "cancel", or
// "path:<file>" to pick that file.
std::optional<std::vector<std::filesystem::path>> scripted_choice() {
  static std::size_t shown = 0;  // main thread only
  auto line = gtk::test_script_line("DESKTOP_TEST_FILE_CHOOSER", shown);
  if (!line) return std::nullopt;
  if (line->starts_with("path:")) return std::vector{std::filesystem::path(line->substr(5))};
  return std::vector<std::filesystem::path>{};
}
#endif

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* record = static_cast<gtk::WindowRecord*>(data);
  gtk::guarded("the file chooser", [&] {
    GtkBackend::Impl& impl = *record->owner;
#ifdef DESKTOP_TEST_HOOKS
    if (auto files = scripted_choice()) return answer(impl, request, *files);
#endif
    auto dialog = gtk::GlibPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        nullptr, GTK_WINDOW(record->window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    gtk_file_chooser_set_select_multiple(chooser,
                                         webkit_file_chooser_request_get_select_multiple(request));
    // The kinds of file the input accepts; the filter stays the request's.
    if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
      gtk_file_chooser_set_filter(chooser, filter);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
    auto pending = std::make_unique<PendingChoice>(
        &impl, gtk::GObjectPtr<WebKitFileChooserRequest>::share(request), std::move(dialog));
    GtkNativeDialog* shown = GTK_NATIVE_DIALOG(pending->dialog.get());
    // on_response takes the pending choice back.
    g_signal_connect(shown, "response", G_CALLBACK(on_response), pending.release());
    gtk_native_dialog_show(shown);
  });
  return TRUE;
}

}  // namespace

void gtk::watch_file_chooser(WindowRecord& record) {
  g_signal_connect(record.view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &record);
}

void GtkBackend::on_files_chosen(
    std::function<void(const std::vector<std::filesystem::path>&)> handler) {
  impl_->files_chosen_handlers.push_back(std::move(handler));
}

}  // namespace desktop
