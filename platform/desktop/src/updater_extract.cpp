#include "updater_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include <fmt/format.h>

namespace desktop::updater {
namespace {

namespace fs = std::filesystem;

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;
using Writer = std::unique_ptr<archive, WriteFree>;

// libarchive refuses writing through links and ".." itself; names are checked here as well,
// because every entry is written under an absolute staging path.
constexpr int kDiskOptions = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                             ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

std::string error_of(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

// The entry's name as a relative path without "." parts; none for absolute names and any "..".
std::expected<fs::path, std::string> inside_name(const char* raw) {
  if (!raw || !*raw) return std::unexpected(std::string("an entry has no name"));
  const fs::path name(raw);
  if (name.is_absolute())
    return std::unexpected(fmt::format("the entry {} has an absolute name", raw));
  fs::path out;
  for (const auto& part : name) {
    if (part == "..")
      return std::unexpected(fmt::format("the entry {} climbs out with \"..\"", raw));
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

// A link target stays inside when it is relative, its ".." parts come first and do not climb
// above the tree from the link's folder, and nothing after them climbs again (a ".." after a
// link would be resolved through that link, not lexically).
bool link_stays_inside(const fs::path& link, std::string_view target) {
  if (target.empty()) return false;
  const fs::path path(target);
  if (path.is_absolute()) return false;
  const fs::path folder = link.parent_path();
  std::ptrdiff_t depth = std::distance(folder.begin(), folder.end());
  bool descending = false;
  for (const auto& part : path) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (descending || --depth < 0) return false;
    } else {
      descending = true;
    }
  }
  return true;
}

// Refuses what may not be written and strips set-id bits and group and other write access from
// what may: another local user must not be able to change the program that we run.
std::expected<void, std::string> vet(archive_entry* entry, const fs::path& name) {
  if (archive_entry_hardlink(entry))
    return std::unexpected(fmt::format("the entry {} is a hard link", name.string()));
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR: break;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(name, target))
        return std::unexpected(fmt::format("the link {} points outside the bundle", name.string()));
      break;
    }
    default:
      return std::unexpected(
          fmt::format("the entry {} is a device or other special file", name.string()));
  }
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
  return {};
}

std::expected<void, std::string> copy_data(archive* in, archive* out, const fs::path& name) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(in, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return {};
    if (read < ARCHIVE_WARN)
      return std::unexpected(fmt::format("reading {}: {}", name.string(), error_of(in)));
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
      return std::unexpected(fmt::format("writing {}: {}", name.string(), error_of(out)));
  }
}

std::expected<void, std::string> write_entry(archive* in, archive* out, archive_entry* entry,
                                             const fs::path& into) {
  auto name = inside_name(archive_entry_pathname(entry));
  if (!name) return std::unexpected(name.error());
  if (name->empty()) return {};  // the tree's own root: the staging folder stands for it
  if (auto ok = vet(entry, *name); !ok) return ok;
  const std::string target = (into / *name).string();
  archive_entry_set_pathname(entry, target.c_str());
  if (archive_write_header(out, entry) < ARCHIVE_WARN)
    return std::unexpected(fmt::format("writing {}: {}", name->string(), error_of(out)));
  if (archive_entry_size(entry) > 0)
    if (auto ok = copy_data(in, out, *name); !ok) return ok;
  if (archive_write_finish_entry(out) < ARCHIVE_WARN)
    return std::unexpected(fmt::format("writing {}: {}", name->string(), error_of(out)));
  return {};
}

}  // namespace

std::expected<void, std::string> extract(std::span<const std::uint8_t> bytes,
                                         const fs::path& into) {
  Reader in(archive_read_new());
  Writer out(archive_write_disk_new());
  if (!in || !out) return std::unexpected(std::string("the archive reader cannot start"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), kDiskOptions);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(fmt::format("opening the archive: {}", error_of(in.get())));
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(in.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN)
      return std::unexpected(fmt::format("reading the archive: {}", error_of(in.get())));
    if (auto ok = write_entry(in.get(), out.get(), entry, into); !ok) return ok;
  }
  // Folder permissions and times are applied here, after their contents.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return std::unexpected(fmt::format("finishing the unpacked tree: {}", error_of(out.get())));
  return {};
}

}  // namespace desktop::updater
