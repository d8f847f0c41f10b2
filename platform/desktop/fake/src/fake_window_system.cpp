/*
 * Stands in for a desktop window system in tests: one background thread plays the main thread and
 * runs posted jobs in posting order from a queue guarded by a single mutex and condition variable.
 * Windows, the menu, menu handlers, the save-dialog answerer and the exit code sit under that same
 * mutex, so any thread may read them. Work the real loop does later, such as removing a closed
 * window or answering a save dialog, is posted as a job. navigate and click_menu_item run their
 * work on that thread through run_on_main. After stop, posts fail and jobs still queued are
 * dropped unrun.
 */
#include "desktop/fake_window_system.hpp"

#include <fmt/format.h>

namespace desktop {

FakeWindowSystem::FakeWindowSystem(std::string app_name)
    : app_name_(std::move(app_name)), main_([this] { run_jobs(); }) {
  // Blocks until run_jobs has recorded the job thread's id, so on_main_thread answers correctly as
  // soon as construction returns.
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return main_id_ != std::thread::id{}; });
}

FakeWindowSystem::~FakeWindowSystem() { stop(); }

void FakeWindowSystem::run_jobs() {
  std::unique_lock lock(mutex_);
  main_id_ = std::this_thread::get_id();
  wake_.notify_all();
  for (;;) {
    // stopping_ wins over waiting jobs: once it is set the loop ends even with jobs still queued.
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) break;
    MainThreadJob job = std::move(jobs_.front());
    jobs_.pop_front();
    // Jobs run with the mutex released, so a job can call has_window, post or any other locked
    // member without deadlocking.
    lock.unlock();
    job();
    job = nullptr;  // its captures go on the main thread, as they would in the real loop
    lock.lock();
  }
  // Jobs left at stop are destroyed only after the lock is released, so whatever their destruction
  // sets off can take the mutex again.
  std::deque<MainThreadJob> dropped;
  dropped.swap(jobs_);
  lock.unlock();
  dropped.clear();
}

void FakeWindowSystem::stop() {
  {
    std::lock_guard lock(mutex_);
    // Setting the flag twice is harmless: a second stop finds the thread no longer joinable and
    // skips the join.
    stopping_ = true;
  }
  wake_.notify_all();
  // From the main thread itself (a job that ends the loop), the join waits for the destructor.
  if (main_.joinable() && std::this_thread::get_id() != main_.get_id()) main_.join();
}

std::expected<void, std::string> FakeWindowSystem::post(MainThreadJob job) {
  std::unique_lock lock(mutex_);
  // Posting after stop fails at once rather than queueing a job that would never run.
  if (stopping_) {
    lock.unlock();
    return std::unexpected(std::string("the event loop has ended"));
  }
  jobs_.push_back(std::move(job));
  wake_.notify_all();
  return {};
}

bool FakeWindowSystem::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_id_;
}

void FakeWindowSystem::exit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: exit(3) followed by exit(5) leaves 3.
  if (!exit_code_) exit_code_ = code;
}

std::size_t FakeWindowSystem::queued() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

std::optional<int> FakeWindowSystem::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeWindowSystem::drain() {
  // Jobs run first in, first out, so once the empty job has run, everything posted before it has
  // run too; on the job thread this returns at once, since waiting there would deadlock. A failed
  // run_on_main after stop is ignored.
  if (on_main_thread()) return;
  (void)run_on_main(*this, [] {});
}

std::expected<void, std::string> FakeWindowSystem::build_window(WindowOptions options) {
  std::lock_guard lock(mutex_);
  // Labels are unique: a second build with the same label fails and leaves the first window as it
  // was.
  if (windows_.contains(options.label))
    return std::unexpected(fmt::format("a window labelled {:?} already exists", options.label));
  // The address is shared with every CommandCaller handed out by caller(), so those callers see
  // later navigations and the mark_gone made when the window closes.
  auto address = std::make_shared<WebviewAddress>(options.url);
  std::string label = options.label;
  // Records each successful build in order, including windows that have since closed.
  built_labels_.push_back(label);
  windows_.emplace(std::move(label), Window{std::move(options), std::move(address)});
  return {};
}

bool FakeWindowSystem::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::expected<void, std::string> FakeWindowSystem::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end())
    return std::unexpected(fmt::format("no window is labelled {:?}", label));
  ++found->second.focus_requests;
  return {};
}

std::expected<void, std::string> FakeWindowSystem::close_window(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end())
      return std::unexpected(fmt::format("no window is labelled {:?}", label));
    // The flag is visible through windows() before the posted removal runs.
    found->second.close_requested = true;
  }
  // Like the real loop: the window goes after the work now running on the main thread.
  return post([this, label = std::string(label)] {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    // The label is looked up again because an earlier posted close of the same label may already
    // have removed it.
    if (found == windows_.end()) return;
    found->second.address->mark_gone();
    windows_.erase(found);
  });
}

std::vector<std::string> FakeWindowSystem::built_labels() const {
  std::lock_guard lock(mutex_);
  return built_labels_;
}

std::map<std::string, FakeWindowSystem::Window> FakeWindowSystem::windows() const {
  std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

std::optional<CommandCaller> FakeWindowSystem::caller(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  auto url = found->second.address->current();
  return CommandCaller{url.value_or(""), std::string(label), false, found->second.address};
}

bool FakeWindowSystem::navigate(std::string_view label, const std::string& url) {
  auto outcome = run_on_main(*this, [&]() -> bool {
    NavigationFilter filter;
    std::shared_ptr<WebviewAddress> address;
    {
      std::lock_guard lock(mutex_);
      auto found = windows_.find(label);
      if (found == windows_.end()) return false;
      // The filter and the address are copied out so the filter runs without the mutex held and
      // may itself call back into this object.
      filter = found->second.options.navigation_filter;
      address = found->second.address;
    }
    if (filter && !filter(url)) return false;
    address->set(url);
    return true;
  });
  // Returns false when the window is missing, the filter refuses, or the loop has ended.
  return outcome.value_or(false);
}

void FakeWindowSystem::set_menu(Menu menu) {
  {
    std::lock_guard lock(mutex_);
    menu_ = std::move(menu);
  }
  // Rebuilds the id-to-text map from the whole new menu, dropping texts of items the old menu had.
  render_menu();
}

Menu FakeWindowSystem::default_menu() const { return Menu::default_for(app_name_); }

Menu FakeWindowSystem::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

namespace {
// Flattens nested submenus into an id-to-text map; when an id appears twice, the entry met later
// overwrites the earlier one.
void collect_texts(const MenuList& list, std::map<std::string, std::string>& out) {
  for (const auto& entry : list.entries()) {
    if (const auto* item = std::get_if<MenuItem>(&entry)) out[item->id()] = item->text();
    if (const auto* sub = std::get_if<Submenu>(&entry)) collect_texts(*sub, out);
  }
}
}  // namespace

void FakeWindowSystem::render_menu() {
  std::lock_guard lock(mutex_);
  rendered_texts_.clear();
  collect_texts(menu_, rendered_texts_);
}

void FakeWindowSystem::menu_item_changed(const MenuItem& item) {
  std::lock_guard lock(mutex_);
  auto found = rendered_texts_.find(item.id());
  // Only ids present in the rendered menu are updated; an item not in the current menu leaves the
  // map unchanged.
  if (found != rendered_texts_.end()) found->second = item.text();
}

std::map<std::string, std::string> FakeWindowSystem::rendered_menu_texts() const {
  std::lock_guard lock(mutex_);
  return rendered_texts_;
}

void FakeWindowSystem::on_menu_event(std::function<void(std::string_view)> handler) {
  std::lock_guard lock(mutex_);
  menu_handlers_.push_back(std::move(handler));
}

void FakeWindowSystem::click_menu_item(std::string id) {
  (void)run_on_main(*this, [this, id = std::move(id)] {
    std::vector<std::function<void(std::string_view)>> handlers;
    {
      std::lock_guard lock(mutex_);
      // Handlers are copied and called unlocked, so one can register another handler; a handler
      // added during a click is first called on the next click.
      handlers = menu_handlers_;
    }
    for (auto& handler : handlers) handler(id);
  });
}

void FakeWindowSystem::answer_save_dialogs(
    std::function<SaveDialogChoice(const SaveDialogOptions&)> answer) {
  std::lock_guard lock(mutex_);
  save_answer_ = std::move(answer);
}

std::vector<SaveDialogOptions> FakeWindowSystem::save_dialogs() const {
  std::lock_guard lock(mutex_);
  return save_dialogs_;
}

void FakeWindowSystem::show_save_dialog(SaveDialogOptions options, SaveDialogDone done) {
  std::function<SaveDialogChoice(const SaveDialogOptions&)> answer;
  {
    std::lock_guard lock(mutex_);
    save_dialogs_.push_back(options);
    answer = save_answer_;
  }
  // The answer is computed on the calling thread; with no answerer set, every dialog counts as
  // cancelled.
  SaveDialogChoice choice = answer ? answer(options) : std::nullopt;
  // Answered later on the main thread, as a real dialog is.
  (void)post(
      [done = std::move(done), choice = std::move(choice)]() mutable { done(std::move(choice)); });
}

}  // namespace desktop
