// The install record's durable write through the store's file-system seam: a failing step is
// reported with the system's text alone, and the earlier record stays whole.

#include <gtest/gtest.h>

#include "support/faulty_file_system.hpp"
#include "support/store_folder.hpp"
#include "update/pending_install.hpp"

namespace shell::update {
namespace {

using testing::FaultyFileSystem;
using testing::Step;

// Each case fails one step of the second write. The error is the system's text for that errc with
// nothing added. The file keeps the old record unless the failing step is the folder flush.
TEST(UpdateRecord, AFailedStepIsReportedAndLeavesTheOldRecord) {
  struct Case {
    Step step;
    std::errc error;
    std::string_view text;
    bool new_record_in_place;
  };
  const Case cases[] = {
      {Step::create, std::errc::permission_denied, "Permission denied", false},
      {Step::write, std::errc::no_space_on_device, "No space left on device", false},
      {Step::sync, std::errc::io_error, "Input/output error", false},
      {Step::rename, std::errc::io_error, "Input/output error", false},
      // The folder flush comes after the rename: the new record is already in place.
      {Step::sync_folder, std::errc::io_error, "Input/output error", true},
  };
  // The two records differ in every field after the first, so the file's content shows which one
  // survived.
  const PendingInstall old_record{"1.1.0", "1.2.0", "menu", 1};
  const PendingInstall new_record{"1.1.0", "1.3.0", "quit", 2};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh folder and file-system seam per case keep one case's failure from reaching the next.
    testing::TempFolder folder;
    const auto path = folder.path() / "pending-install.json";
    FaultyFileSystem faulty;
    // No failure is set yet, so this lays down the old record.
    ASSERT_TRUE(write_pending_install(path, old_record, faulty).has_value());

    faulty.fail(c.step, std::make_error_code(c.error));
    const auto written = write_pending_install(path, new_record, faulty);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), c.text);
    EXPECT_EQ(testing::read_text(path), encode(c.new_record_in_place ? new_record : old_record));
    // No temporary file may be left behind, whichever step failed.
    EXPECT_EQ(testing::temp_names_in(folder.path()), std::set<std::string>{});
  }
}

// The seam records each file it creates. Exactly one is created, in the record's own folder, with
// the .tmp-pending-install.json- prefix. After the rename only the record remains.
TEST(UpdateRecord, GoesThroughATemporarySiblingOfTheRecord) {
  testing::TempFolder folder;
  const auto path = folder.path() / "pending-install.json";
  FaultyFileSystem faulty;
  ASSERT_TRUE(write_pending_install(path, {"1.1.0", "1.2.0", "page", 7}, faulty).has_value());
  const auto created = faulty.created();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].parent_path(), folder.path());
  EXPECT_TRUE(created[0].filename().string().starts_with(".tmp-pending-install.json-"));
  EXPECT_EQ(testing::names_in(folder.path()), std::set<std::string>{"pending-install.json"});
}

}  // namespace
}  // namespace shell::update
