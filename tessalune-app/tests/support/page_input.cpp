#include "support/page_input.hpp"

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace page_test {

std::string by_id(const std::string& id) {
  return fmt::format("document.getElementById('{}')", id);
}

void click(PageProgram& program, const std::string& element, bool from_corner, double dx,
           double dy) {
  // After the next rendering update: the caret of a field just typed in is brought into view
  // there, which would scroll the element away again.
  const nlohmann::json at = program.eval(fmt::format(R"(
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
    const element = {0};
    element.scrollIntoView({{ block: "nearest" }});
    const b = element.getBoundingClientRect();
    return {1} ? [b.left + {2}, b.top + {3}] : [b.left + b.width / 2, b.top + b.height / 2];)",
                                                     element, from_corner, dx, dy));
  program.drive({{"click", at}});
}

void click_into(PageProgram& program, const std::string& id) {
  click(program, by_id(id));
  program.wait_until(fmt::format("return document.activeElement?.id === '{}'", id));
}

void press(PageProgram& program, std::initializer_list<std::string> keys) {
  for (const auto& key : keys) program.drive({{"key", key}});
}

void screenshot(PageProgram& program, const std::string& name) {
  const auto file = output_dir() / name;
  const auto bytes = [&] {
    program.drive({{"snapshot", file.string()}});
    return read_file(file);
  };
  // What the page shows now reaches the screen a frame or two after the page has it, and a loaded
  // machine may take seconds for a frame: the page's own next frames first, then two shots alike.
  program.eval(
      "for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(() => r()));");
  std::string last;
  for (auto until = std::chrono::steady_clock::now() + kHang;
       std::chrono::steady_clock::now() < until;) {
    std::string shot = bytes();
    if (shot.size() > 20000 && shot == last) return;
    last = std::move(shot);
  }
  FAIL() << file << " never held still";
}

}  // namespace page_test
