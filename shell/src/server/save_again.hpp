#pragma once
// Internal: the file the last save wrote, which the page may write once more without a dialog,
// so that a project can carry the name the user gave its file in the dialog. Only that file (held
// by its folder and its identity, never by its path again), only once, and only with the ticket
// that save answered.

#include <optional>
#include <string>
#include <string_view>

#include "server/saved_file.hpp"

namespace shell::server {

// The request header that carries a ticket, and the answer header that hands one out.
inline constexpr std::string_view kSaveAgainHeader = "x-save-again";

// Server thread only.
class SaveAgain {
 public:
  // Remembers `file` under a fresh ticket (64 hex digits from the system's random source),
  // forgetting the one before; the ticket.
  std::string remember(SavedFile file);
  // The file of `ticket` when it is the latest one, which is spent; none otherwise.
  std::optional<SavedFile> spend(std::string_view ticket);

 private:
  std::string ticket_;  // empty: none
  std::optional<SavedFile> file_;
};

}  // namespace shell::server
