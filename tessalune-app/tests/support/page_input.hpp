#pragma once
// A person's hands on the real page, through the test driver: real clicks on its elements, real
// key presses, and screenshots of what they see.

#include <initializer_list>
#include <string>

#include "support/page_program.hpp"

namespace page_test {

// The script expression for the element with id `id`.
std::string by_id(const std::string& id);
// A real click of the left button at the centre of the element the script expression `element`
// gives, offset by (dx, dy) from its top-left instead when `from_corner`; scrolled into view
// first, as a person would.
void click(PageProgram& program, const std::string& element, bool from_corner = false,
           double dx = 0, double dy = 0);
// A real click into the field `id`, once it has the focus.
void click_into(PageProgram& program, const std::string& id);
// Real key presses, one after the other, in GTK's accelerator form ("3", "<Control>s").
void press(PageProgram& program, std::initializer_list<std::string> keys);
// A screenshot of the window as `name` in output_dir(), once the page is drawn and holds still
// (two shots alike, more than a blank window's few bytes); a test failure if it never does.
void screenshot(PageProgram& program, const std::string& name);

}  // namespace page_test
