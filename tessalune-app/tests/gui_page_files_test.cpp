// The page's files in the real program: a cancelled save says so and writes nothing, Open… loads
// a project into the editor under its name, and an edit marks the document as changed; a save
// after Save As lands on the file saved as, and exports take the design's name.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/page_input.hpp"
#include "support/page_program.hpp"

namespace {

using page_test::by_id;
using page_test::click;
using page_test::click_into;
using page_test::PageProgram;
using page_test::press;
using page_test::ProgramHome;
using page_test::screenshot;

// A later launch "tessalune <args>" from home's work folder, as from a terminal: it hands its
// files to the running program and ends; its exit status.
int launch_again(const ProgramHome& home, const PageProgram& running,
                 std::vector<std::string> args) {
  std::string program =
      std::filesystem::read_symlink(fmt::format("/proc/{}/exe", running.pid())).string();
  auto env = home.environment({});
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{program.data()};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, (home.root() / "work").c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string file_status(PageProgram& program) {
  return program.eval("return document.getElementById('file-status').textContent");
}

// Waits until the file line says `text`, after clearing it so that an earlier equal line can't
// pass for it; `act` does what should bring it.
template <typename Act>
void expect_status_after(PageProgram& program, Act act, const std::string& text) {
  program.eval("document.getElementById('file-status').textContent = ''");
  act();
  program.wait_until(
      "const line = document.getElementById('file-status').textContent;"
      "return line !== '' && !line.startsWith('Saving');");
  EXPECT_EQ(file_status(program), text);
}

// The project text of a `wales` x `courses` swatch of `preset`, as the page writes it.
std::string project_text(PageProgram& program, int wales, int courses, const std::string& preset) {
  return program
      .eval(fmt::format(R"(
    const files = await import(new URL("tessalune/lib/files.js", document.baseURI).href);
    const charts = await import(new URL("tessalune/lib/chart.js", document.baseURI).href);
    const swatch = {{ ...window.__tessalunePage.editor.swatch, wales: {0}, courses: {1} }};
    return files.projectText(swatch, charts.presetChart("{2}", {0}, {1}), "");)",
                        wales, courses, preset))
      .get<std::string>();
}

// Types `value` into the Stitches (wales) field as a person would, and waits until the chart has
// taken it.
void type_wales(PageProgram& program, int value) {
  click_into(program, "swatch-wales");
  press(program, {"<Control>a"});
  for (char digit : std::to_string(value)) press(program, {std::string(1, digit)});
  press(program, {"Return"});
  program.wait_until(fmt::format("return window.__tessalunePage.editor.chart.wales === {}", value));
}

int saved_wales(const std::filesystem::path& file) {
  return nlohmann::json::parse(page_test::read_file(file))["swatch"]["wales"].get<int>();
}

TEST(PageFiles, ACancelledSaveSaysSoAndOpenLoadsAProject) {
  ProgramHome home;
  PageProgram program(home, "page-files", {"DESKTOP_TEST_SAVE_DIALOG=cancel"});

  program.eval("await window.__tessalunePage.files.save('project')");
  EXPECT_EQ(program.eval("return document.getElementById('file-status').textContent"),
            "Save cancelled; nothing was written.");
  EXPECT_EQ(program.eval("return document.getElementById('doc-name').textContent"),
            "Untitled swatch");

  // Open…: the file chooser's answer, as the page's file input receives it.
  program.eval(R"(
    const files = await import(new URL("tessalune/lib/files.js", document.baseURI).href);
    const charts = await import(new URL("tessalune/lib/chart.js", document.baseURI).href);
    const swatch = { ...window.__tessalunePage.editor.swatch, wales: 8, courses: 6 };
    const text = files.projectText(swatch, charts.presetChart("seed", 8, 6), "");
    const input = document.getElementById("open-file"), chosen = new DataTransfer();
    chosen.items.add(new File([text], "Moss sleeve.tessalune"));
    input.files = chosen.files;
    input.dispatchEvent(new Event("change"));)");
  program.wait_until("return document.getElementById('swatch-wales').value === '8'");
  EXPECT_EQ(program.eval("return document.getElementById('doc-name').textContent"), "Moss sleeve");
  EXPECT_EQ(program.eval("return window.__tessalunePage.editor.chart.cells.slice(0, 4)"),
            nlohmann::json({0, 1, 0, 1}));
  // The Pattern box names the pattern the opened chart is.
  const std::string pattern =
      "return document.getElementById('chart-preset').selectedOptions[0].textContent";
  EXPECT_EQ(program.eval(pattern), "Seed");
  program.wait_until(
      "return (await window.__tessalunePage.local.getJson('SERIALIZED_BLOB', "
      "'tessalune-document-autosave'))"
      "?.swatch?.wales === 8");

  // An edit marks it as changed; a file that is no project is refused by name.
  page_test::set_swatch_field(program, "courses", 7);
  EXPECT_EQ(program.eval("return document.getElementById('doc-name').textContent"),
            "Moss sleeve •");
  program.eval(R"(
    const input = document.getElementById("open-file"), chosen = new DataTransfer();
    chosen.items.add(new File(["not a project"], "notes.tessalune"));
    input.files = chosen.files;
    input.dispatchEvent(new Event("change"));)");
  program.wait_until(
      "return document.getElementById('file-status').textContent.startsWith('notes.tessalune could "
      "not be opened')");
  EXPECT_EQ(program.eval("return document.getElementById('swatch-courses').value"), "7");

  // One purl painted into the seed: a chart of its own. New, its changes let go: stockinette.
  program.eval(R"(const editor = window.__tessalunePage.editor;
    const cell = editor.chart.cells[0] === 0 ? 1 : 0;
    editor.replace({ swatch: editor.swatch, chart: { ...editor.chart,
      cells: [cell, ...editor.chart.cells.slice(1)] } });)");
  EXPECT_EQ(program.eval(pattern), "Custom");
  screenshot(program, "files-custom-pattern.png");
  EXPECT_EQ(program.eval("return document.getElementById('file-status').textContent"), "")
      << "the line spoke of the design before the change";
  press(program, {"<Control>n"});
  program.wait_until("return !!document.querySelector('#ask [data-choice=discard]')");
  program.eval("document.querySelector('#ask [data-choice=discard]').click()");
  program.wait_until("return document.getElementById('file-status').textContent === 'New swatch.'");
  EXPECT_EQ(program.eval(pattern), "Stockinette");
  EXPECT_EQ(program.stop(), 0);
}

// Save As into a folder, a change, Ctrl+S and Enter in the dialog: the file saved as holds the
// change, and nothing lands in the folder the dialog would start in on its own (the home folder).
TEST(PageFiles, ASaveAfterSaveAsLandsOnThatFile) {
  ProgramHome home;
  const auto folder = home.root() / "files";
  std::filesystem::create_directories(folder);
  const auto cuff = folder / "cuff.tessalune";
  // The first dialog is answered with the file; every later one as Enter answers it.
  PageProgram program(home, "page-files-save",
                      {"DESKTOP_TEST_SAVE_DIALOG=path:" + cuff.string() + "\nenter"});

  expect_status_after(
      program, [&] { press(program, {"<Control><Shift>s"}); },
      "Saved as cuff.tessalune in ~/files.");
  // Named otherwise in the dialog: the page writes the project again under that name, and only
  // then names the design on screen.
  program.wait_until("return document.getElementById('doc-name').textContent === 'cuff'");
  EXPECT_EQ(nlohmann::json::parse(page_test::read_file(cuff))["name"], "cuff")
      << "the project holds the name it was saved as";

  click_into(program, "swatch-wales");
  press(program, {"<Control>a", "3", "0", "Return"});
  program.wait_until("return window.__tessalunePage.editor.chart.wales === 30");
  EXPECT_EQ(program.eval("return document.getElementById('doc-name').textContent"), "cuff •");
  expect_status_after(
      program, [&] { press(program, {"<Control>s"}); }, "Saved as cuff.tessalune in ~/files.");
  const auto project = nlohmann::json::parse(page_test::read_file(cuff));
  EXPECT_EQ(project["swatch"]["wales"], 30);
  EXPECT_EQ(project["name"], "cuff");
  EXPECT_FALSE(std::filesystem::exists(home.root() / "cuff.tessalune"))
      << "the save went to the home folder";
  EXPECT_EQ(program.eval("return document.getElementById('doc-name').textContent"), "cuff");
  EXPECT_EQ(program.eval("return document.title"), "cuff — Quorvane Tessalune");
  screenshot(program, "files-saved-again.png");

  // The exports are named after the design and start beside its file.
  expect_status_after(
      program, [&] { program.eval("document.getElementById('save-knitout').click()"); },
      "Saved as cuff.k in ~/files.");
  EXPECT_TRUE(std::filesystem::exists(folder / "cuff.k"));
  expect_status_after(
      program, [&] { program.eval("document.getElementById('save-passes').click()"); },
      "Saved as cuff instructions.txt in ~/files.");
  EXPECT_NE(page_test::read_file(folder / "cuff instructions.txt"), "");
  EXPECT_EQ(program.stop(), 0);
}

// A project handed to the program (as "tessalune files/cuff.tessalune" from a terminal), changed,
// then Ctrl+S and Enter in the dialog: the change lands in that file.
TEST(PageFiles, ASaveOfAnOpenedFileLandsOnIt) {
  ProgramHome home;
  const auto cuff = home.root() / "work" / "files" / "cuff.tessalune";
  std::filesystem::create_directories(cuff.parent_path());
  {
    PageProgram writer(home, "page-files-opened-writer",
                       {"DESKTOP_TEST_SAVE_DIALOG=path:" + cuff.string()});
    expect_status_after(
        writer, [&] { press(writer, {"<Control><Shift>s"}); },
        "Saved as cuff.tessalune in ~/work/files.");
    EXPECT_EQ(writer.stop(), 0);
  }
  const int wales = nlohmann::json::parse(page_test::read_file(cuff))["swatch"]["wales"];
  PageProgram program(home, "page-files-opened", {"DESKTOP_TEST_SAVE_DIALOG=enter"}, {},
                      {"files/cuff.tessalune"});
  // Opened from the file handed over (not only the autosave of the same design).
  program.wait_until(
      "return window.__tessalunePage.editor.file.path?.endsWith('/work/files/cuff.tessalune')");
  EXPECT_EQ(program.eval("return document.getElementById('doc-name').textContent"), "cuff");
  click_into(program, "swatch-wales");
  press(program, {"<Control>a", "3", "0", "Return"});
  program.wait_until("return window.__tessalunePage.editor.chart.wales === 30");
  ASSERT_NE(wales, 30);
  expect_status_after(
      program, [&] { press(program, {"<Control>s"}); }, "Saved as cuff.tessalune in ~/work/files.");
  EXPECT_EQ(nlohmann::json::parse(page_test::read_file(cuff))["swatch"]["wales"], 30);
  EXPECT_FALSE(std::filesystem::exists(home.root() / "cuff.tessalune"));
  EXPECT_EQ(program.stop(), 0);
}

// The same file handed over twice while the design on screen has changes: one question, of that
// design; once its changes are let go the file opens, and the second opening, of a design without
// changes now, needs none.
TEST(PageFiles, TwoOpeningsOfAFileAskOneQuestionAtATime) {
  ProgramHome home;
  const auto cuff = home.root() / "work" / "files" / "cuff.tessalune";
  std::filesystem::create_directories(cuff.parent_path());
  PageProgram program(home, "page-files-two-openings");
  const std::string rib = program.eval(R"(
    const files = await import(new URL("tessalune/lib/files.js", document.baseURI).href);
    const charts = await import(new URL("tessalune/lib/chart.js", document.baseURI).href);
    const swatch = { ...window.__tessalunePage.editor.swatch, wales: 24, courses: 24 };
    return files.projectText(swatch, charts.presetChart("rib-2x2", 24, 24), "cuff");)");
  std::ofstream(cuff) << rib;
  page_test::set_swatch_field(program, "courses", 12);
  ASSERT_EQ(program.eval("return document.getElementById('doc-name').textContent"),
            "Untitled swatch •");
  const int steps = program.eval("return window.__tessalunePage.editor.history.past.length");

  EXPECT_EQ(launch_again(home, program, {"files/cuff.tessalune"}), 0);
  EXPECT_EQ(launch_again(home, program, {"files/cuff.tessalune"}), 0);
  program.wait_until("return !!document.querySelector('#ask [data-choice=discard]')");
  EXPECT_EQ(program.eval("return document.querySelectorAll('dialog[open]').length"), 1);
  EXPECT_EQ(program.eval("return document.getElementById('ask-text').textContent"),
            "“Untitled swatch” has changes that are not saved in a file. Save them before opening "
            "cuff.tessalune?");
  screenshot(program, "files-one-question.png");
  program.eval("document.querySelector('#ask [data-choice=discard]').click()");
  // Both openings done, the second without a question.
  program.wait_until(
      fmt::format("return window.__tessalunePage.editor.history.past.length === {} && "
                  "!document.querySelector('dialog[open]')",
                  steps + 2));
  EXPECT_EQ(program.eval("return document.getElementById('doc-name').textContent"), "cuff");
  EXPECT_EQ(program.eval("return window.__tessalunePage.editor.chart.wales"), 24);
  EXPECT_EQ(program.eval("return document.getElementById('chart-preset').value"), "rib-2x2");
  EXPECT_EQ(program.stop(), 0);
}

// Open… through the page's file chooser, a change, then Ctrl+S and Enter in the dialog: the
// change lands in the file opened, and the line names its folder. After a restart from the
// autosave the program still knows that file (from the desktop's record of recent files): the
// same keys land there again. Nothing lands in the home folder, where the dialog starts on its own.
TEST(PageFiles, ASaveOfAFileOpenedInTheChooserLandsOnItAlsoAfterARestart) {
  ProgramHome home;
  const auto sock = home.root() / "elsewhere" / "sock.tessalune";
  std::filesystem::create_directories(sock.parent_path());
  {
    PageProgram program(
        home, "page-files-chooser",
        {"DESKTOP_TEST_FILE_CHOOSER=path:" + sock.string(), "DESKTOP_TEST_SAVE_DIALOG=enter"});
    std::ofstream(sock) << project_text(program, 24, 20, "rib-2x2");
    // A real click: the chooser opens only for a person's gesture.
    click(program, by_id("open-project"));
    program.wait_until("return document.getElementById('doc-name').textContent === 'sock'");
    EXPECT_EQ(program.eval("return window.__tessalunePage.editor.file.path"), sock.string());
    type_wales(program, 30);
    expect_status_after(
        program, [&] { press(program, {"<Control>s"}); },
        "Saved as sock.tessalune in ~/elsewhere.");
    EXPECT_EQ(saved_wales(sock), 30);
    EXPECT_FALSE(std::filesystem::exists(home.root() / "sock.tessalune"))
        << "the save went to the home folder";
    program.eval("document.getElementById('file-status').scrollIntoView({ block: 'center' })");
    screenshot(program, "files-saved-in-folder.png");
    // A change the autosave keeps, and no save of it.
    type_wales(program, 32);
    program.wait_until(
        "const kept = await window.__tessalunePage.local.getJson('SERIALIZED_BLOB', "
        "'tessalune-document-autosave'); return kept?.swatch?.wales === 32 && kept.unsaved;");
    EXPECT_EQ(program.stop(), 0);
  }
  PageProgram program(home, "page-files-chooser-restart", {"DESKTOP_TEST_SAVE_DIALOG=enter"});
  EXPECT_EQ(program.eval("return document.getElementById('doc-name').textContent"), "sock •");
  expect_status_after(
      program, [&] { press(program, {"<Control>s"}); }, "Saved as sock.tessalune in ~/elsewhere.");
  EXPECT_EQ(saved_wales(sock), 32);
  EXPECT_FALSE(std::filesystem::exists(home.root() / "sock.tessalune"));
  EXPECT_EQ(program.stop(), 0);
}

// How many save dialogs the program has shown.
int save_dialogs(PageProgram& program) {
  return program.drive({{"save-dialogs", true}}).get<int>();
}

// Counts the questions the page shows (window.__asked) and the files handed to it
// (window.__handed), from now on.
void count_questions_and_handovers(PageProgram& program) {
  program.eval(R"(window.__asked = 0; window.__handed = 0;
    new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes) if (node.id === "ask") window.__asked += 1;
    }).observe(document.body, { childList: true, subtree: true });
    window.__DESKTOP_BRIDGE__.listen("file-opened", () => { window.__handed += 1; });)");
}

std::string asked_text(PageProgram& program) {
  program.wait_until("return !!document.querySelector('#ask[open]')");
  return program.eval("return document.getElementById('ask-text').textContent");
}

// A save dialog up, and a file handed over by a later launch: no question shows until the dialog
// is gone, and then only one still needed, about the design as it is by then. A design with a file
// of its own is saved there by the question's Save, with no dialog.
TEST(PageFiles, AQuestionWaitsForTheSaveDialogAndSpeaksOfTheDesignAsItIsThen) {
  ProgramHome home;
  const auto hat = home.root() / "work" / "files" / "hat.tessalune";
  const auto mine = home.root() / "designs" / "mine.tessalune";
  std::filesystem::create_directories(hat.parent_path());
  std::filesystem::create_directories(mine.parent_path());
  PageProgram program(home, "page-files-question", {"DESKTOP_TEST_SAVE_DIALOG=hold"});
  std::ofstream(hat) << project_text(program, 16, 16, "garter");
  count_questions_and_handovers(program);
  page_test::set_swatch_field(program, "courses", 12);
  ASSERT_EQ(program.eval("return document.getElementById('doc-name').textContent"),
            "Untitled swatch •");

  // Cancelled: the changes are still unsaved, and asked about once the dialog is gone.
  press(program, {"<Control>s"});
  program.wait_until(
      "return document.getElementById('file-status').textContent.startsWith('Saving')");
  EXPECT_EQ(launch_again(home, program, {"files/hat.tessalune"}), 0);
  program.wait_until("return window.__handed === 1");
  EXPECT_EQ(program.eval("return window.__asked"), 0) << "a question over the save dialog";
  program.drive({{"save-dialog", "cancel"}});
  EXPECT_EQ(asked_text(program),
            "“Untitled swatch” has changes that are not saved in a file. Save them before opening "
            "hat.tessalune?");
  screenshot(program, "files-question-after-dialog.png");
  program.eval("document.querySelector('#ask [data-choice=cancel]').click()");
  program.wait_until("return !document.getElementById('ask')");

  // Saved as "mine" in the dialog: nothing is left to ask about, and the file opens.
  press(program, {"<Control>s"});
  program.wait_until(
      "return document.getElementById('file-status').textContent.startsWith('Saving')");
  EXPECT_EQ(launch_again(home, program, {"files/hat.tessalune"}), 0);
  program.wait_until("return window.__handed === 2");
  program.drive({{"save-dialog", "path:" + mine.string()}});
  program.wait_until("return document.getElementById('doc-name').textContent === 'hat'");
  EXPECT_EQ(program.eval("return window.__asked"), 1);
  EXPECT_EQ(nlohmann::json::parse(page_test::read_file(mine))["swatch"]["courses"], 12);

  // hat changed, then handed over again: its Save writes hat.tessalune itself, no dialog.
  const int dialogs = save_dialogs(program);
  page_test::set_swatch_field(program, "courses", 14);
  EXPECT_EQ(launch_again(home, program, {"files/hat.tessalune"}), 0);
  EXPECT_EQ(asked_text(program),
            "“hat” has changes that are not saved in a file. Save them before opening "
            "hat.tessalune?");
  EXPECT_EQ(program.eval("return document.querySelector('#ask [data-choice=save]').textContent"),
            "Save");
  program.eval("document.querySelector('#ask [data-choice=save]').click()");
  program.wait_until(
      "return document.getElementById('doc-name').textContent === 'hat' && "
      "!document.getElementById('ask')");
  EXPECT_EQ(nlohmann::json::parse(page_test::read_file(hat))["swatch"]["courses"], 14);
  EXPECT_EQ(save_dialogs(program), dialogs) << "a save dialog for a design with its own file";
  EXPECT_EQ(program.stop(), 0);
}

// After a restart, only a file the desktop's record of recent files lists as used by this very
// program (its name and its program) may start the dialog: the same file listed for another
// application, or for another program under this one's name, leaves the dialog where it starts on
// its own.
TEST(PageFiles, OnlyThisProgramsRecentFilesStartTheDialogAfterARestart) {
  ProgramHome home;
  const auto sock = home.root() / "elsewhere" / "sock.tessalune";
  const auto recent = home.root() / "data" / "recently-used.xbel";
  std::filesystem::create_directories(sock.parent_path());
  {
    PageProgram program(home, "page-files-recent-writer",
                        {"DESKTOP_TEST_SAVE_DIALOG=path:" + sock.string()});
    expect_status_after(
        program, [&] { press(program, {"<Control><Shift>s"}); },
        "Saved as sock.tessalune in ~/elsewhere.");
    EXPECT_EQ(program.stop(), 0);
  }
  // The program's own entry, as it recorded it: its name and its command line.
  const std::string written = page_test::read_file(recent);
  const auto attribute = [&](const std::string& name) {
    const auto tag = written.find("<bookmark:application ");
    const auto start = written.find(name + "=\"", tag) + name.size() + 2;
    return written.substr(start, written.find('"', start) - start);
  };
  const std::string app = attribute("name"), exec = attribute("exec");
  ASSERT_FALSE(app.empty()) << written;
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = written;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string name;
    std::string record;  // the record of recent files at the restart
    std::filesystem::path saved;
  };
  const std::vector<Case> cases{
      {"its own entry", written, sock},
      {"another application's", replaced("name=\"" + app + "\"", "name=\"Another Editor\""),
       home.root() / "sock.tessalune"},
      {"another program under its name",
       replaced("exec=\"" + exec + "\"", "exec=\"&apos;another-editor %f&apos;\""),
       home.root() / "sock.tessalune"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(recent, std::ios::trunc) << c.record;
    std::filesystem::remove(home.root() / "sock.tessalune");
    PageProgram program(home, "page-files-recent", {"DESKTOP_TEST_SAVE_DIALOG=enter"});
    // The design of that file, changed (the autosave of a case before may name another).
    program.eval(fmt::format(R"(const editor = window.__tessalunePage.editor;
      editor.file.path = {}; editor.recordEdit();)",
                             nlohmann::json(sock.string()).dump()));
    expect_status_after(
        program, [&] { press(program, {"<Control>s"}); },
        c.saved == sock ? "Saved as sock.tessalune in ~/elsewhere."
                        : "Saved as sock.tessalune in ~.");
    EXPECT_TRUE(std::filesystem::exists(c.saved));
    EXPECT_EQ(program.stop(), 0);
  }
}

}  // namespace
