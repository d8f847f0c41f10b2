// The desktop's record of recently used files (GTK's recent manager, which the file dialogs show
// as their "Recent" place): the files this application used, recorded under its name, so that it
// knows them again after a restart.

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gtk_impl.hpp"

namespace desktop {
namespace {

// How this application registers itself on a recent item: its name, and a command line that
// starts with its program name.
struct Registration {
  std::string name;
  std::string exec;
};

Registration ours(const GtkBackendOptions& options) {
  const char* program = g_get_prgname();
  const std::string name = program != nullptr ? program : "application";
  return {options.app_name.empty() ? name : options.app_name, name + " %f"};
}

// Whether `info` was registered by this application: its name, and a command line whose program
// is this one (a file merely recent in another application is not ours).
bool registered_by(GtkRecentInfo* info, const Registration& self, time_t* when) {
  if (!gtk_recent_info_has_application(info, self.name.c_str())) return false;
  const gchar* exec = nullptr;
  guint count = 0;
  if (!gtk_recent_info_get_application_info(info, self.name.c_str(), &exec, &count, when) ||
      exec == nullptr)
    return false;
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(exec, &argc, &argv, nullptr)) return false;
  const std::string wanted = self.exec.substr(0, self.exec.find(' '));
  const bool same = argc > 0 && wanted == argv[0];
  g_strfreev(argv);
  return same;
}

}  // namespace

void GtkBackend::add_recent_file(const std::filesystem::path& file) {
  if (!on_main_thread()) base::fault("recent files are recorded on the main thread");
  auto uri = gtk::GlibPtr<gchar>::adopt(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  if (!uri) return;
  const Registration self = ours(impl_->options);
  auto type = gtk::GlibPtr<gchar>::adopt(g_content_type_guess(file.c_str(), nullptr, 0, nullptr));
  auto mime = gtk::GlibPtr<gchar>::adopt(g_content_type_get_mime_type(type.get()));
  GtkRecentData data{};
  data.mime_type = mime ? mime.get() : const_cast<gchar*>("application/octet-stream");
  data.app_name = const_cast<gchar*>(self.name.c_str());
  data.app_exec = const_cast<gchar*>(self.exec.c_str());
  GtkRecentManager* manager = gtk_recent_manager_get_default();
  if (!gtk_recent_manager_add_full(manager, uri.get(), &data)) return;
  // Written now rather than on the manager's timer, which an end of the program soon after
  // would cut short (the loop here is no gtk_main, whose end would write it).
  g_signal_emit_by_name(manager, "changed");
}

std::vector<std::filesystem::path> GtkBackend::recent_files() const {
  if (!on_main_thread()) base::fault("recent files are read on the main thread");
  const Registration self = ours(impl_->options);
  std::vector<std::pair<time_t, std::filesystem::path>> found;
  GList* items = gtk_recent_manager_get_items(gtk_recent_manager_get_default());
  for (GList* i = items; i != nullptr; i = i->next) {
    auto* info = static_cast<GtkRecentInfo*>(i->data);
    time_t when = 0;
    if (!gtk_recent_info_is_local(info) || !registered_by(info, self, &when)) continue;
    auto path = gtk::GlibPtr<gchar>::adopt(
        g_filename_from_uri(gtk_recent_info_get_uri(info), nullptr, nullptr));
    if (path) found.emplace_back(when, path.get());
  }
  g_list_free_full(items, reinterpret_cast<GDestroyNotify>(gtk_recent_info_unref));
  std::ranges::stable_sort(found, {}, &std::pair<time_t, std::filesystem::path>::first);
  std::vector<std::filesystem::path> files;
  for (auto& [when, path] : found) files.push_back(std::move(path));
  return files;
}

}  // namespace desktop
