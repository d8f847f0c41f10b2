// Saving in the real program through the save dialog's test stand-in: killed at the first file
// event of a save in the chosen folder, it leaves the old file or the new one, whole; a FIFO
// chosen in the dialog is refused at once with the reason and a later save completes; a project
// named without its extension is saved with it, and a name that is taken that way is asked for
// again rather than replaced unasked.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/page_input.hpp"
#include "support/page_program.hpp"

namespace {

using page_test::PageProgram;
using page_test::press;
using page_test::ProgramHome;
using page_test::read_file;
using page_test::screenshot;

std::string file_status(PageProgram& program) {
  return program.eval("return document.getElementById('file-status').textContent");
}

// Clears the file line, presses `keys` and waits for the line the save ends with.
std::string status_after(PageProgram& program, const std::string& keys) {
  program.eval("document.getElementById('file-status').textContent = ''");
  press(program, {keys});
  program.wait_until(
      "const line = document.getElementById('file-status').textContent;"
      "return line !== '' && !line.startsWith('Saving');");
  return file_status(program);
}

TEST(PageSave, KilledAtTheFirstFileEventTheSaveLeavesTheOldOrTheNewFile) {
  ProgramHome home;
  const auto work = home.root() / "work";
  std::filesystem::create_directories(work);
  const auto cuff = work / "cuff.tessalune";
  const std::string old_design(1'500'000, 'o');
  std::ofstream(cuff) << old_design;
  PageProgram program(home, "page-save-killed", {"DESKTOP_TEST_SAVE_DIALOG=path:" + cuff.string()});
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, work.c_str(), IN_ALL_EVENTS), 0);

  press(program, {"<Control>s"});
  pollfd event{watch, POLLIN, 0};
  // A hang guard, not a speed limit.
  ASSERT_EQ(::poll(&event, 1, 150'000), 1) << "the save touched nothing in its folder";
  ::kill(program.pid(), SIGKILL);
  ::close(watch);
  const std::string left = read_file(cuff);
  if (left != old_design) {
    const auto project = nlohmann::json::parse(left, nullptr, false);
    ASSERT_FALSE(project.is_discarded()) << left.size() << " bytes that are neither";
    EXPECT_EQ(project["format"], "tessalune-swatch");
  }
}

TEST(PageSave, AFifoChosenInTheDialogIsRefusedAndALaterSaveCompletes) {
  ProgramHome home;
  const auto work = home.root() / "work";
  std::filesystem::create_directories(work);
  const auto fifo = work / "pipe.tessalune";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto cuff = work / "cuff.tessalune";
  PageProgram program(
      home, "page-save-fifo",
      {"DESKTOP_TEST_SAVE_DIALOG=path:" + fifo.string() + "\npath:" + cuff.string()});

  EXPECT_EQ(status_after(program, "<Control>s"),
            "The file could not be saved: Saving pipe.tessalune failed: it is not a regular "
            "file.");
  program.eval("document.getElementById('file-status').scrollIntoView({block: 'center'})");
  screenshot(program, "save-fifo-refused.png");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(program.eval("return document.getElementById('doc-name').textContent"),
            "Untitled swatch");

  EXPECT_TRUE(status_after(program, "<Control>s").starts_with("Saved as cuff.tessalune"));
  program.wait_until("return document.getElementById('doc-name').textContent === 'cuff'");
  EXPECT_EQ(nlohmann::json::parse(read_file(cuff))["name"], "cuff");
  EXPECT_EQ(program.stop(), 0);
}

TEST(PageSave, AProjectNamedWithoutItsExtensionIsSavedWithIt) {
  ProgramHome home;
  const auto work = home.root() / "work";
  std::filesystem::create_directories(work);
  const auto mitts = work / "mitts.tessalune";
  std::ofstream(mitts) << "the old mitts";
  // Save As "scarf"; Save As "mitts", asked again as "mitts.tessalune" and cancelled; Save As
  // "mitts" once more, asked again and taken as the dialog shows it.
  const std::string script = "path:" + (work / "scarf").string() +
                             "\npath:" + (work / "mitts").string() +
                             "\ncancel\npath:" + (work / "mitts").string() + "\nenter";
  PageProgram program(home, "page-save-extension", {"DESKTOP_TEST_SAVE_DIALOG=" + script});

  EXPECT_TRUE(status_after(program, "<Control><Shift>s").starts_with("Saved as scarf.tessalune"));
  // The line comes before the project is written once more with the name it was given.
  program.wait_until("return document.getElementById('doc-name').textContent === 'scarf'");
  EXPECT_EQ(nlohmann::json::parse(read_file(work / "scarf.tessalune"))["name"], "scarf");
  EXPECT_FALSE(std::filesystem::exists(work / "scarf"));

  EXPECT_EQ(status_after(program, "<Control><Shift>s"), "Save cancelled; nothing was written.");
  EXPECT_EQ(read_file(mitts), "the old mitts") << "replaced without the replace question";
  EXPECT_FALSE(std::filesystem::exists(work / "mitts"));

  EXPECT_TRUE(status_after(program, "<Control><Shift>s").starts_with("Saved as mitts.tessalune"));
  program.wait_until("return document.getElementById('doc-name').textContent === 'mitts'");
  EXPECT_EQ(nlohmann::json::parse(read_file(mitts))["name"], "mitts");
  EXPECT_FALSE(std::filesystem::exists(work / "mitts"));
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
