/*
 * Writes fake install bundles, and tar.gz archives of them, from one file list. The list holds a
 * shell-script executable whose second line names the version, a web page, and optional identity
 * and version files. FakeBundle lays the list out on disk with each file's mode; bundle_archive
 * packs it into memory with libarchive.
 */
#include "support/update_bundle.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace shell::testing {
namespace {

namespace fs = std::filesystem;

struct File {
  std::string name;
  std::string content;
  unsigned mode;
};

std::vector<File> files_of(const std::string& version, bool ours,
                           const std::optional<std::string>& recorded) {
  // The executable's text ends with the version, which version_on_disk cuts back off after the
  // fixed prefix.
  std::vector<File> files{{"usr/bin/tessalune", "#!/bin/sh\n# tessalune " + version, 0755},
                          {"usr/share/tessalune/webroot/index.html", "page of " + version, 0644}};
  // ours false leaves out the identity file; recorded empty leaves out the version file.
  if (ours) files.push_back({"bundle-identity", std::string(kBundleIdentity) + "\n", 0644});
  if (recorded) files.push_back({"bundle-version", *recorded + "\n", 0644});
  return files;
}

}  // namespace

FakeBundle::FakeBundle(const fs::path& parent, const std::string& version)
    : root_(parent / "Tessalune") {
  // On disk the bundle always has the identity file and records its own version.
  for (const auto& file : files_of(version, true, version)) {
    fs::create_directories((root_ / file.name).parent_path());
    std::ofstream(root_ / file.name, std::ios::binary) << file.content;
    fs::permissions(root_ / file.name, fs::perms(file.mode));
  }
}

std::string FakeBundle::version_on_disk() const {
  std::ifstream in(executable(), std::ios::binary);
  if (!in) return "<none>";
  std::ostringstream text;
  text << in.rdbuf();
  // Example: content "#!/bin/sh\n# tessalune 2.0.0" gives "2.0.0"; content shorter than the prefix
  // makes substr throw std::out_of_range.
  return text.str().substr(std::string("#!/bin/sh\n# tessalune ").size());
}

std::string bundle_archive(const std::string& version, bool ours) {
  return bundle_archive(version, ours, version);
}

std::string bundle_archive(const std::string& version, bool ours,
                           const std::optional<std::string>& recorded) {
  // archive_write_open_memory writes into this 1 MiB buffer and sets used to the number of bytes
  // written.
  std::vector<char> out(1 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& file : files_of(version, ours, recorded)) {
    archive_entry* entry = archive_entry_new();
    // Names start with "./", so the entries unpack relative to the target folder.
    archive_entry_set_pathname(entry, ("./" + file.name).c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, file.mode);
    archive_entry_set_size(entry, static_cast<la_int64_t>(file.content.size()));
    archive_write_header(a, entry);
    archive_write_data(a, file.content.data(), file.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the tar trailer and flushes gzip, so used is final only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}

}  // namespace shell::testing
