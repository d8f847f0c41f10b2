#pragma once
// The native save dialog: the user picks where a file goes.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/task.hpp"

namespace desktop {

class WindowSystem;

struct SaveDialogOptions {
  std::string suggested_name;  // shown in the name field as it is; not checked or cleaned
  // The folder the dialog starts in; empty: wherever the system's panel starts on its own.
  std::filesystem::path folder;
};

// The chosen path, or nullopt when the user cancelled.
using SaveDialogChoice = std::optional<std::filesystem::path>;

// Receives the user's choice once, on the main thread.
using SaveDialogDone = std::move_only_function<void(SaveDialogChoice choice)>;

// Puts the dialog up on the main thread (modal for the main window) and resumes with the choice,
// without blocking the awaiting thread. Error: the main thread is gone. Any thread.
Task<std::expected<SaveDialogChoice, std::string>> ask_save_path(
    std::shared_ptr<WindowSystem> windows, SaveDialogOptions options);

}  // namespace desktop
