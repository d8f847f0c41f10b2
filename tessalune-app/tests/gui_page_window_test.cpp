// The whole window of the real program as a designer sees it: screenshots at a small and a large
// size in both themes (page-test-output/window-<w>x<h>-<theme>.png) after a swatch has settled,
// stockinette and rib from both sides, and the About dialog on an 800 x 600 screen.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "support/page_program.hpp"
#include "support/xvfb.hpp"

namespace {

using page_test::PageProgram;
using page_test::ProgramHome;

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

struct Box {
  int x, y, width, height;
};

// A screenshot read back from its file.
class Shot {
 public:
  explicit Shot(const std::filesystem::path& file) {
    GError* error = nullptr;
    pixels_.reset(gdk_pixbuf_new_from_file(file.c_str(), &error));
    if (!pixels_) {
      const std::string text = error != nullptr ? error->message : "?";
      g_clear_error(&error);
      throw std::runtime_error(fmt::format("reading {}: {}", file.string(), text));
    }
  }
  int width() const { return gdk_pixbuf_get_width(pixels_.get()); }
  int height() const { return gdk_pixbuf_get_height(pixels_.get()); }
  // 0xRRGGBB at (x, y).
  unsigned at(int x, int y) const {
    const guchar* p = gdk_pixbuf_read_pixels(pixels_.get()) +
                      y * gdk_pixbuf_get_rowstride(pixels_.get()) +
                      x * gdk_pixbuf_get_n_channels(pixels_.get());
    return (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2];
  }
  // The colour most pixels of `box` have, and the share of the box's pixels far from it.
  std::pair<unsigned, double> commonest(const Box& box) const {
    std::map<unsigned, long> counts;
    for (int y = box.y; y < box.y + box.height; ++y)
      for (int x = box.x; x < box.x + box.width; ++x) ++counts[at(x, y)];
    unsigned common = 0;
    long most = 0;
    for (auto [colour, count] : counts)
      if (count > most) std::tie(common, most) = std::pair(colour, count);
    long far = 0;
    for (auto [colour, count] : counts)
      if (distance(colour, common) > 60) far += count;
    return {common, static_cast<double>(far) / (static_cast<double>(box.width) * box.height)};
  }
  bool same_pixels(const Shot& other) const {
    if (width() != other.width() || height() != other.height()) return false;
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x)
        if (at(x, y) != other.at(x, y)) return false;
    return true;
  }
  static int distance(unsigned a, unsigned b) {
    int sum = 0;
    for (int shift : {0, 8, 16})
      sum +=
          std::abs(static_cast<int>((a >> shift) & 0xFFu) - static_cast<int>((b >> shift) & 0xFFu));
    return sum;
  }

 private:
  Pixbuf pixels_;
};

void choose_theme(PageProgram& program, const std::string& theme) {
  program.eval(fmt::format(R"(const theme = document.getElementById("theme");
    theme.value = "{}"; theme.dispatchEvent(new Event("change"));)",
                           theme));
  program.wait_until(fmt::format("return document.body.dataset.theme === '{}'", theme));
}

// The preview has drawn what changed (it draws only then), and the page has had two more frames.
void settle_frames(PageProgram& program) {
  program.wait_until(
      "const preview = window.__tessalunePage?.runs.preview; return !preview || !preview.due");
  program.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
}

// The window at `width` x `height`, the page laid out and painted at that size.
void resize(PageProgram& program, int width, int height) {
  EXPECT_EQ(program.drive({{"resize", {width, height}}}), nlohmann::json({width, height}));
  program.wait_until(fmt::format("return window.innerWidth === {}", width));
  settle_frames(program);
}

// The main window written to `file` once the screen shows the page over all of it below the menu
// bar (its foot no longer the toolkit's own background, as the bar's end is) and two shots in a
// row agree: the web view shows a new size some frames after the page has laid it out.
Shot steady_shot(PageProgram& program, const std::filesystem::path& file, int width, int height) {
  std::unique_ptr<Shot> last;
  for (auto until = std::chrono::steady_clock::now() + page_test::kHang;
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    EXPECT_EQ(program.drive({{"snapshot", file.string()}}), nlohmann::json({width, height}));
    auto shot = std::make_unique<Shot>(file);
    const bool covered = shot->at(width - 1, height - 1) != shot->at(width - 1, 1);
    if (covered && last && last->same_pixels(*shot)) return std::move(*shot);
    last = covered ? std::move(shot) : nullptr;
  }
  throw std::runtime_error(fmt::format("{} never showed the whole page steadily", file.string()));
}

// An element's box in window pixels: the page sits below the menu bar, at the window's foot.
Box window_box(PageProgram& program, const std::string& id, int window_height) {
  const auto r = program.eval(fmt::format(R"(
    const b = document.getElementById("{}").getBoundingClientRect();
    return [Math.ceil(b.left), Math.ceil(b.top), Math.floor(b.width), Math.floor(b.height),
            window.innerHeight];)",
                                          id));
  const int top = window_height - r[4].get<int>();
  return {r[0].get<int>(), top + r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
}

// What one theme at one size shows: the commonest colours of the preview and of the side panel
// (all of the page left of the preview), and the share of the preview that is yarn.
struct Seen {
  unsigned preview = 0, panel = 0;
  double fabric = 0;
};

Seen look(PageProgram& program, const Shot& shot, int width, int height) {
  const Box preview = window_box(program, "preview", height);
  EXPECT_GT(preview.width, width / 3) << "the preview is squeezed";
  EXPECT_LE(preview.x + preview.width, width);
  EXPECT_LE(preview.y + preview.height, height);
  const auto [background, fabric] = shot.commonest(preview);
  const Box page = window_box(program, "app", height);
  const Box panel{page.x, page.y, std::max(1, preview.x - 1), page.height};
  return {background, shot.commonest(panel).first, fabric};
}

TEST(PageWindow, WholeWindowAtTwoSizesInBothThemesShowsTheSettledSwatch) {
  // Large enough for the whole 1600 x 1000 window: parts off the screen can't be read back.
  const page_test::Xvfb screen("1920x1200x24");
  ProgramHome home;
  PageProgram program(home, "page-window", {"DISPLAY=" + screen.display()});
  ASSERT_NO_FATAL_FAILURE(page_test::settle_swatch(program));

  for (auto [width, height] : {std::pair(800, 625), std::pair(1600, 1000)}) {
    std::map<std::string, Seen> seen;
    for (const std::string theme : {"light", "dark"}) {
      SCOPED_TRACE(fmt::format("{}x{} {}", width, height, theme));
      choose_theme(program, theme);
      resize(program, width, height);
      const auto file =
          page_test::output_dir() / fmt::format("window-{}x{}-{}.png", width, height, theme);
      const Shot shot = steady_shot(program, file, width, height);
      ASSERT_EQ(std::pair(shot.width(), shot.height()), std::pair(width, height));
      seen[theme] = look(program, shot, width, height);
      EXPECT_GT(seen[theme].fabric, 0.02) << "the preview shows little but its background";
      if (width == 800) {
        // The panel's foot too (library, appearance, help link), for a reader to judge.
        program.eval(R"(const aside = document.querySelector("#app aside");
                        aside.scrollTop = aside.scrollHeight;)");
        settle_frames(program);
        steady_shot(program,
                    page_test::output_dir() /
                        fmt::format("window-{}x{}-{}-panel-end.png", width, height, theme),
                    width, height);
        program.eval("document.querySelector('#app aside').scrollTop = 0;");
      }
    }
    // Each theme paints its own backgrounds, the preview's included.
    EXPECT_GT(Shot::distance(seen["light"].preview, seen["dark"].preview), 100) << fmt::format(
        "preview: light {:06x}, dark {:06x}", seen["light"].preview, seen["dark"].preview);
    EXPECT_GT(Shot::distance(seen["light"].panel, seen["dark"].panel), 100)
        << fmt::format("panel: light {:06x}, dark {:06x}", seen["light"].panel, seen["dark"].panel);
  }

  // Requests the driver can't carry out are refused, and the program goes on answering.
  const std::filesystem::path nowhere = home.root() / "missing" / "shot.png";
  for (const nlohmann::json& bad :
       {nlohmann::json{{"resize", {0, 600}}}, nlohmann::json{{"resize", {640, 480}}},
        nlohmann::json{{"resize", {800}}}, nlohmann::json{{"resize", {4294968096LL, 600}}},
        nlohmann::json{{"resize", "800x600"}}, nlohmann::json{{"snapshot", ""}},
        nlohmann::json{{"snapshot", 7}}, nlohmann::json{{"snapshot", nowhere.string()}}})
    EXPECT_THROW(program.drive(bad), std::runtime_error) << bad.dump();
  EXPECT_FALSE(std::filesystem::exists(nowhere));
  EXPECT_EQ(program.eval("return window.innerWidth"), 1600);
  EXPECT_EQ(program.stop(), 0);
}

// Stockinette and 2×2 rib, settled, from the front and the back, in a small window and one that
// fills the screen, in both themes (page-test-output/look-<pattern>-<side>-<w>x<h>-<theme>.png):
// the fabric shows from either side, for a reader to judge as knitting.
TEST(PageWindow, StockinetteAndRibFromTheFrontAndTheBackSmallAndFullScreenInBothThemes) {
  const page_test::Xvfb screen("1920x1200x24");
  ProgramHome home;
  PageProgram program(home, "page-look", {"DISPLAY=" + screen.display()});
  for (const std::string pattern : {"stockinette", "rib-2x2"}) {
    page_test::apply_preset(program, pattern);
    ASSERT_NO_FATAL_FAILURE(page_test::settle_swatch(program));
    for (auto [width, height] : {std::pair(800, 625), std::pair(1920, 1200)})
      for (const std::string theme : {"light", "dark"}) {
        choose_theme(program, theme);
        resize(program, width, height);
        for (const std::string side : {"front", "back"}) {
          SCOPED_TRACE(fmt::format("{} {} {}x{} {}", pattern, side, width, height, theme));
          program.eval(fmt::format("document.getElementById('view-{}').click()", side));
          settle_frames(program);
          const auto file =
              page_test::output_dir() /
              fmt::format("look-{}-{}-{}x{}-{}.png", pattern, side, width, height, theme);
          const Shot shot = steady_shot(program, file, width, height);
          EXPECT_GT(look(program, shot, width, height).fabric, 0.02)
              << "the preview shows little but its background";
        }
      }
  }
  EXPECT_EQ(program.stop(), 0);
}

TEST(PageWindow, AboutDialogFitsASmallScreenWithVersionDescriptionAndSmallLogo) {
  const page_test::Xvfb screen("800x600x24");
  ProgramHome home;
  PageProgram program(home, "page-about",
                      {"DISPLAY=" + screen.display(), "DESKTOP_TEST_MENU_ITEM_ON_SIGUSR2=about"});
  program.send_signal(SIGUSR2);
  nlohmann::json about;
  for (auto until = std::chrono::steady_clock::now() + page_test::kHang;
       about.is_null() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    for (const auto& window : program.drive({{"toplevels", true}}))
      if (window["kind"] == "about" && window["width"].get<int>() > 0) about = window;
  }
  ASSERT_FALSE(about.is_null()) << "the About dialog never showed";
  RecordProperty("about", about.dump());
  EXPECT_LE(about["width"].get<int>(), 800) << about.dump();
  EXPECT_LE(about["height"].get<int>(), 600) << about.dump();
  EXPECT_TRUE(std::regex_match(about["version"].get<std::string>(), std::regex(R"(\d+\.\d+\.\d+)")))
      << about.dump();
  const auto comments = about["comments"].get<std::string>();
  EXPECT_NE(comments.find("knitted garments"), std::string::npos) << about.dump();
  EXPECT_EQ(comments.find('\n'), std::string::npos) << "the description is one line";
  ASSERT_TRUE(about["logo"].is_array()) << "no logo";
  EXPECT_GT(about["logo"][0].get<int>(), 0);
  EXPECT_LE(about["logo"][0].get<int>(), 128);
  EXPECT_LE(about["logo"][1].get<int>(), 128);
  // The page still answers with the dialog open.
  EXPECT_EQ(program.eval("return document.body.dataset.ready"), "yes");
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
