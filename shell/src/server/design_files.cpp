/*
 * Keeps a bounded list of files, newest last, under one mutex, each spelled absolute and lexically
 * normal so that every noting and every lookup compares the same form. note, note_chosen and
 * recall all go through remember, differing only in the chosen mark and whether the lasting
 * callback runs.
 */
#include "server/design_files.hpp"

#include <algorithm>
#include <ranges>
#include <system_error>

namespace shell::server {
namespace {

// One spelling per file, so that "files/a.k" and "/home/x/files/./a.k" meet; empty when the
// working folder cannot be read.
std::filesystem::path spelled(const std::filesystem::path& file) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(file, error);
  if (error) return {};
  return absolute.lexically_normal();
}

}  // namespace

void DesignFiles::remember(const std::filesystem::path& file, bool chosen, bool lasting) {
  auto path = spelled(file);
  if (path.empty() || !path.has_filename()) return;
  {
    std::lock_guard lock(mutex_);
    // Erasing an earlier entry for the same path before appending moves it to the newest end, so
    // each path is held once and its chosen mark is the latest one given.
    std::erase_if(files_, [&](const Entry& entry) { return entry.path == path; });
    files_.push_back({path, chosen});
    if (files_.size() > kRemembered) files_.pop_front();
  }
  // Runs after the lock is released, so the callback may call back into this object without
  // deadlocking on the mutex.
  if (lasting && lasting_) lasting_(path);
}

void DesignFiles::note(const std::filesystem::path& file) { remember(file, false, true); }

void DesignFiles::note_chosen(const std::filesystem::path& file) { remember(file, true, true); }

void DesignFiles::recall(const std::filesystem::path& file) { remember(file, false, false); }

std::filesystem::path DesignFiles::noted_as(const std::filesystem::path& file) const {
  auto path = spelled(file);
  if (path.empty()) return {};
  std::lock_guard lock(mutex_);
  if (std::ranges::none_of(files_, [&](const Entry& entry) { return entry.path == path; }))
    return {};
  return path;
}

bool DesignFiles::knows(const std::filesystem::path& file) const { return !noted_as(file).empty(); }

std::filesystem::path DesignFiles::folder_of(const std::filesystem::path& file) const {
  return noted_as(file).parent_path();
}

std::filesystem::path DesignFiles::chosen_named(std::string_view name) const {
  if (name.empty()) return {};
  std::lock_guard lock(mutex_);
  // Newest first: when two chosen files in different folders share a name, the later choice wins.
  for (const Entry& entry : std::views::reverse(files_))
    if (entry.chosen && entry.path.filename() == name) return entry.path;
  return {};
}

}  // namespace shell::server
