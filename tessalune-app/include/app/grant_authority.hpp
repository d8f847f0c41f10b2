#pragma once
// The command check over the compiled-in manifests and grant table.

#include <desktop/command_authority.hpp>
#include <vector>

#include "app/grants.hpp"
#include "app/permissions.hpp"

namespace app {

class GrantAuthority final : public desktop::CommandAuthority {
 public:
  GrantAuthority(std::vector<PermissionManifest> manifests, CommandGrantTable grants);

  // Refuses with "Command {} not allowed by ACL" (the key) when a denied grant matches the
  // calling page, or no allowed grant matches its page and window. Any thread; read-only.
  std::expected<void, std::string> check(std::string_view command_key,
                                         const desktop::CommandCaller& caller) const override;

  const std::vector<PermissionManifest>& manifests() const { return manifests_; }
  const CommandGrantTable& grants() const { return grants_; }

 private:
  std::vector<PermissionManifest> manifests_;
  CommandGrantTable grants_;
};

}  // namespace app
