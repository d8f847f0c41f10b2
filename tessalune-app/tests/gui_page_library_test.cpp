// A swatch opened from the library is the one the editor shows after a restart of the real
// program, not the one edited last; driven through the page's controls as a person would.

#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/page_program.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;

// Sets a swatch field as a person would and waits until it reads the new value.
void edit(PageProgram& program, std::string_view key, int value) {
  page_test::set_swatch_field(program, key, value);
  program.wait_until(
      fmt::format("return document.getElementById('swatch-{}').value === '{}'", key, value));
}

// A script expression: the Open button of the library's row for `name`, found by what a person
// reads (the row starts with the name, the button says Open), or undefined.
std::string open_button(const std::string& name) {
  return fmt::format(R"([...([...document.querySelectorAll("#library li")]
      .find((row) => row.textContent.startsWith("{} "))?.querySelectorAll("button") ?? [])]
    .find((button) => button.textContent === "Open"))",
                     name);
}

// Keeps the swatch being edited in the library under `name` and waits until the list shows it.
void keep(PageProgram& program, const std::string& name) {
  program.eval(fmt::format(R"(document.getElementById("library-name").value = "{}";
    document.getElementById("library-save").click();)",
                           name));
  program.wait_until(fmt::format("return !!({})", open_button(name)));
}

// The swatch the editor shows: wales, courses and the document's name.
std::string shown(PageProgram& program) {
  return program
      .eval(R"(const value = (key) => document.getElementById(`swatch-${key}`).value;
        const name = document.getElementById("doc-name").textContent;
        return `${value("wales")}x${value("courses")} ${name}`;)")
      .get<std::string>();
}

// Waits until a command whose key holds `key` has reached the program after the first `mark`.
void wait_for_command(PageProgram& program, std::string_view key, std::size_t mark) {
  for (auto until = std::chrono::steady_clock::now() + page_test::kHang;
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    const auto all = program.commands();
    for (std::size_t i = mark; i < all.size(); ++i)
      if (all[i].find(key) != std::string::npos) return;
  }
  FAIL() << key << " never reached the program";
}

TEST(PageLibrary, TheSwatchOpenedFromTheLibraryIsTheOneARestartShows) {
  ProgramHome home;
  {
    PageProgram program(home, "page-library-first");
    edit(program, "wales", 9);
    edit(program, "courses", 8);
    keep(program, "Cuff");
    edit(program, "wales", 14);
    edit(program, "courses", 12);
    keep(program, "Yoke");
    // Kept in the library, the design is still under its own name and not saved in a file.
    ASSERT_EQ(shown(program), "14x12 Untitled swatch •");

    // The older entry, opened from its row in the list, the changes let go when asked.
    const std::size_t mark = program.commands().size();
    program.eval(open_button("Cuff") + ".click()");
    program.wait_until("return !!document.querySelector('#ask [data-choice=discard]')");
    program.eval("document.querySelector('#ask [data-choice=discard]').click()");
    program.wait_until(
        R"(return document.getElementById("library-status").textContent === "Opened “Cuff”.")");
    // No file holds a swatch of the library: it shows as unsaved.
    EXPECT_EQ(shown(program), "9x8 Cuff •");
    // The page keeps the opened swatch without holding up the list; a person quits later than
    // its write reaches the program.
    wait_for_command(program, "storage_put", mark);
    EXPECT_EQ(program.stop(), 0);
  }
  PageProgram again(home, "page-library-second");
  EXPECT_EQ(shown(again), "9x8 Cuff •");
  // Both entries are still kept, and the page still answers an edit.
  EXPECT_EQ(again.eval(R"(return document.querySelectorAll("#library li").length)"), 2);
  edit(again, "wales", 10);
  EXPECT_EQ(again.stop(), 0);
}

}  // namespace
