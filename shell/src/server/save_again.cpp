/*
 * Holds at most one saved file and the ticket for it. remember replaces both, and spend hands the
 * file out once, on a matching ticket.
 */
#include "server/save_again.hpp"

#include <utility>

#include <sodium.h>

#include "server/spawn.hpp"

namespace shell::server {

std::string SaveAgain::remember(SavedFile file) {
  ticket_ = new_save_token();
  file_ = std::move(file);
  return ticket_;
}

std::optional<SavedFile> SaveAgain::spend(std::string_view ticket) {
  // The length is checked first because sodium_memcmp compares a fixed count, and an empty stored
  // ticket matches nothing.
  if (ticket_.empty() || ticket.size() != ticket_.size() ||
      sodium_memcmp(ticket.data(), ticket_.data(), ticket_.size()) != 0)
    return std::nullopt;
  ticket_.clear();
  return std::exchange(file_, std::nullopt);
}

}  // namespace shell::server
