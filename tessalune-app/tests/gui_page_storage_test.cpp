// What the page keeps, across a restart of the real program: a setting, the autosaved swatch and
// the library (kept, listed, opened, deleted); and a save through the scripted dialog that writes
// exactly the page's bytes.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/page_program.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;
using page_test::read_file;

constexpr const char* kLibraryNames =
    "return [...document.querySelectorAll('#library li')].map((li) => "
    "li.dataset.key).sort().join(',')";

TEST(PageStorage, SettingAutosaveAndLibrarySurviveARestartAndASaveWritesTheExactBytes) {
  ProgramHome home;
  const auto saved = home.root() / "work" / "saved.tessalune";
  const std::vector<std::string> env = {"DESKTOP_TEST_SAVE_DIALOG=path:" + saved.string()};
  {
    PageProgram program(home, "page-storage-first", env);
    EXPECT_EQ(program.eval("return document.body.dataset.theme"), "dark");  // nothing stored yet

    // A setting, written in a batch to the settings file.
    program.eval(R"(const theme = document.getElementById("theme");
                    theme.value = "light"; theme.dispatchEvent(new Event("change"));)");
    program.wait_until("return document.body.dataset.theme === 'light'");

    // Two swatches kept in the library, one deleted; the opened one comes back into the editor.
    page_test::set_swatch_field(program, "wales", 9);
    program.eval(
        "document.getElementById('library-name').value = 'Rib'; "
        "document.getElementById('library-save').click();");
    program.wait_until(std::string(kLibraryNames) + ".includes('Rib')");
    page_test::set_swatch_field(program, "wales", 11);
    program.eval(
        "document.getElementById('library-name').value = 'Plain'; "
        "document.getElementById('library-save').click();");
    program.wait_until(std::string(kLibraryNames) +
                       " === 'swatch-library:Plain,swatch-library:Rib'");
    program.eval(
        "document.querySelector('#library li[data-key=\"swatch-library:Rib\"] "
        ".library-open').click()");
    // Kept is not saved in a file: the changes are let go when asked.
    program.wait_until("return !!document.querySelector('#ask [data-choice=discard]')");
    program.eval("document.querySelector('#ask [data-choice=discard]').click()");
    program.wait_until("return document.getElementById('swatch-wales').value === '9'");
    program.eval(
        "document.querySelector('#library li[data-key=\"swatch-library:Plain\"] "
        ".library-delete').click()");
    // Deleting asks first: Cancel keeps the entry, the confirming button deletes it.
    program.eval(
        "document.querySelector('#library li[data-key=\"swatch-library:Plain\"] "
        ".library-cancel').click()");
    EXPECT_EQ(program.eval(std::string(kLibraryNames)), "swatch-library:Plain,swatch-library:Rib");
    program.eval(
        "document.querySelector('#library li[data-key=\"swatch-library:Plain\"] "
        ".library-delete').click()");
    program.eval(
        "document.querySelector('#library li[data-key=\"swatch-library:Plain\"] "
        ".library-confirm').click()");
    program.wait_until(std::string(kLibraryNames) + " === 'swatch-library:Rib'");
    EXPECT_EQ(program.eval("return document.getElementById('library-status').textContent"),
              "Deleted “Plain”.");
    EXPECT_EQ(
        program.eval("return (await window.__tessalunePage.local.list('SERIALIZED_BLOB')).sort()"),
        nlohmann::json({"swatch-library:Rib", "tessalune-document-autosave"}));

    // The swatch being edited is autosaved.
    page_test::set_swatch_field(program, "courses", 13);
    program.wait_until(
        "return (await window.__tessalunePage.local.getJson('SERIALIZED_BLOB', "
        "'tessalune-document-autosave'))"
        "?.swatch?.courses === 13");

    // A project saved through the dialog: the file holds exactly the page's text, under the name
    // the file was given there.
    const auto expected = program.eval(R"(
      const files = await import(new URL("tessalune/lib/files.js", document.baseURI).href);
      const page = window.__tessalunePage;
      return files.projectText(page.editor.swatch, page.editor.chart, "saved");)");
    program.eval("await window.__tessalunePage.files.save('project')");
    // The page names the file the user chose, and the document takes its name.
    EXPECT_EQ(program.eval("return document.getElementById('file-status').textContent"),
              "Saved as saved.tessalune in ~/work.");
    EXPECT_EQ(program.eval("return document.getElementById('doc-name').textContent"), "saved");
    EXPECT_EQ(read_file(saved), expected.get<std::string>());

    // The settings file holds the change before the program ends.
    program.wait_until("return !window.__tessalunePage.settingsWriter.busy");
    EXPECT_EQ(program.stop(), 0);
  }
  const auto settings =
      nlohmann::json::parse(read_file(home.app_data() / "settings.json"), nullptr, false);
  EXPECT_EQ(settings.value("theme", ""), "light");

  PageProgram again(home, "page-storage-second", env);
  EXPECT_EQ(again.eval("return document.body.dataset.theme"), "light");
  EXPECT_EQ(again.eval("return document.getElementById('swatch-wales').value"), "9");
  EXPECT_EQ(again.eval("return document.getElementById('swatch-courses').value"), "13");
  EXPECT_EQ(again.eval(kLibraryNames), "swatch-library:Rib");
  EXPECT_EQ(again.stop(), 0);
}

}  // namespace
