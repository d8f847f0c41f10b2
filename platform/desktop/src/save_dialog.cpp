/*
 * Shows a save dialog on the window system's thread and awaits the choice in a coroutine. A
 * oneshot channel links them: the sender travels into the dialog's callback, and this coroutine
 * waits on the receiver.
 */
#include "desktop/save_dialog.hpp"

#include "desktop/oneshot.hpp"
#include "desktop/window_system.hpp"

namespace desktop {

Task<std::expected<SaveDialogChoice, std::string>> ask_save_path(
    std::shared_ptr<WindowSystem> windows, SaveDialogOptions options) {
  using Out = std::expected<SaveDialogChoice, std::string>;
  auto [sender, receiver] = oneshot<SaveDialogChoice>();
  auto show = [windows, options = std::move(options), sender = std::move(sender)]() mutable {
    windows->show_save_dialog(std::move(options),
                              [sender = std::move(sender)](SaveDialogChoice choice) mutable {
                                sender.send(std::move(choice));
                              });
  };
  // If the job cannot be posted, the coroutine returns the error at once and never waits.
  auto posted = windows->post(std::move(show));
  if (!posted) co_return Out(std::unexpect, std::move(posted.error()));
  auto choice = co_await receiver.receive();
  // No choice came through the channel, so the caller gets an error in place of a value.
  if (!choice)
    co_return Out(std::unexpect, std::string("the save dialog went away without an answer"));
  co_return std::move(*choice);
}

}  // namespace desktop
