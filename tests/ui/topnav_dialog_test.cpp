// Dialog 168: its lists, the selection it opens with, and an OK that needs
// both lists selected; the menu item runs it.
#include <gtest/gtest.h>

#include <QListWidget>

#include "core/settings.h"
#include "ui/topnav_dialogs.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

TEST(TopnavUtcOffsetDialog, ListsSelectionAndOk) {
  uitest::application();
  TopnavUtcOffsetDialogWindow dialog(nullptr, topnav_utc_offset_choice(-5400));
  ASSERT_EQ(dialog.hours->count(), 25);
  EXPECT_EQ(dialog.hours->item(0)->text(), "12");
  EXPECT_EQ(dialog.hours->item(12)->text(), "0");
  EXPECT_EQ(dialog.hours->item(24)->text(), "-12");
  EXPECT_EQ(dialog.minutes->item(0)->text(), "30");
  EXPECT_EQ(dialog.hours->currentRow(), 13);
  EXPECT_EQ(dialog.minutes->currentRow(), 0);
  dialog.minutes->clearSelection();
  dialog.read();
  EXPECT_EQ(dialog.result(), 0);  // still open
  dialog.minutes->setCurrentRow(1);
  dialog.hours->setCurrentRow(11);
  dialog.read();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(topnav_utc_offset_of(dialog.choice()), 3600);
}

}  // namespace
}  // namespace kestrix
