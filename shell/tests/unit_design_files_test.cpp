// The files a save may start beside or write again: what each way of learning a file remembers,
// what reaches the lasting record, and the page's question for the file it just had chosen.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/design_files.hpp"
#include "support/shell_app.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using server::DesignFiles;

TEST(DesignFiles, EachWayOfLearningAFileRemembersItAndOnlyNewOnesLast) {
  std::vector<fs::path> lasting;
  DesignFiles known([&](const fs::path& file) { lasting.push_back(file); });
  struct Case {
    std::string name;
    void (DesignFiles::*learn)(const fs::path&);
    fs::path file;
    bool chosen;    // found by its name as a chooser's pick
    bool recorded;  // handed to the lasting record
  };
  const std::vector<Case> cases{
      {"saved or handed over", &DesignFiles::note, "/d/saved/cuff.tessalune", false, true},
      {"chosen in a file chooser", &DesignFiles::note_chosen, "/d/chosen/sock.tessalune", true,
       true},
      {"recalled from the lasting record", &DesignFiles::recall, "/d/recent/hat.tessalune", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = lasting.size();
    (known.*c.learn)(c.file);
    EXPECT_TRUE(known.knows(c.file));
    EXPECT_EQ(known.folder_of(c.file.parent_path() / "." / c.file.filename()),
              c.file.parent_path());
    EXPECT_EQ(known.chosen_named(c.file.filename().string()), c.chosen ? c.file : fs::path());
    EXPECT_EQ(lasting.size() - before, c.recorded ? 1u : 0u);
  }
  EXPECT_FALSE(known.knows("/d/saved/other.tessalune"));
  EXPECT_EQ(known.folder_of("/d/saved"), fs::path()) << "a folder is no file of the design";
}

TEST(DesignFiles, TheLatestPickOfANameIsTheOneFound) {
  DesignFiles known;
  known.note_chosen("/a/sock.tessalune");
  known.note_chosen("/b/sock.tessalune");
  EXPECT_EQ(known.chosen_named("sock.tessalune"), fs::path("/b/sock.tessalune"));
  known.note_chosen("/a/sock.tessalune");
  EXPECT_EQ(known.chosen_named("sock.tessalune"), fs::path("/a/sock.tessalune"));
  EXPECT_EQ(known.chosen_named(""), fs::path());
  EXPECT_EQ(known.chosen_named("a/sock.tessalune"), fs::path());
}

// The page asks where the file it was just handed by its chooser lies.
TEST(DesignFiles, ChosenFileAnswersThePathOfAPickOrNull) {
  testing::ShellApp shell;
  auto& known = shell.app().handle().manage(std::make_shared<DesignFiles>());
  known.note_chosen("/d/chosen/sock.tessalune");
  known.note("/d/saved/cuff.tessalune");
  EXPECT_EQ(testing::json_of(shell.call("chosen_file", {{"name", "sock.tessalune"}})),
            R"("/d/chosen/sock.tessalune")");
  EXPECT_EQ(testing::json_of(shell.call("chosen_file", {{"name", "cuff.tessalune"}})), "null")
      << "only picks of the chooser";
  EXPECT_NE(testing::error_of(shell.call("chosen_file")).find("name"), std::string::npos);
}

}  // namespace
}  // namespace shell
