#pragma once
// The shell's thirteen command names: the one list of what the shell answers and of what the
// application grants pages. Here, below the shell, so that both can see it.

#include <array>
#include <string_view>

namespace app::shell_command_names {

inline constexpr std::string_view kChosenFile = "chosen_file";
inline constexpr std::string_view kGetPendingFiles = "get_pending_files";
inline constexpr std::string_view kOpenExternalUrl = "open_external_url";
inline constexpr std::string_view kStorageClear = "storage_clear";
inline constexpr std::string_view kStorageDelete = "storage_delete";
inline constexpr std::string_view kStorageGet = "storage_get";
inline constexpr std::string_view kStorageList = "storage_list";
inline constexpr std::string_view kStoragePut = "storage_put";
inline constexpr std::string_view kStorageSettingsRead = "storage_settings_read";
inline constexpr std::string_view kStorageSettingsWrite = "storage_settings_write";
inline constexpr std::string_view kUpdateCheck = "update_check";
inline constexpr std::string_view kUpdateNow = "update_now";
inline constexpr std::string_view kUpdateStatus = "update_status";

// In name order, as the grants list them.
inline constexpr std::array<std::string_view, 13> kAll{
    kChosenFile,  kGetPendingFiles, kOpenExternalUrl, kStorageClear,        kStorageDelete,
    kStorageGet,  kStorageList,     kStoragePut,      kStorageSettingsRead, kStorageSettingsWrite,
    kUpdateCheck, kUpdateNow,       kUpdateStatus};

}  // namespace app::shell_command_names
