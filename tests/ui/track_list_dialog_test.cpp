#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include "drivers/track_list.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

// The Track List's headings stand over their rows: one widget with columns,
// each column wide enough for its heading and its texts.
TEST(TrackListDialog, HeadingsAndRowsShareTheColumns) {
  uitest::MainWindowScope scope;
  TrackListRequest request;
  request.owner = scope.window();
  request.title = "Track List (COM1, Model)";
  request.rows = {{0, track_list_row_text(0, 900000000, 3903)},
                  {1, track_list_row_text(1, 900090000, 36000)}};
  QStringList headings;
  std::vector<QStringList> cells;
  bool fits = true;
  uitest::when_shown<QDialog>([&](QDialog* dialog) {
    auto* rows = dialog->findChild<QTreeWidget*>("tracks");
    if (rows == nullptr) return dialog->reject();
    const QFontMetrics metrics(rows->font());
    for (int c = 0; c < rows->columnCount(); ++c) headings << rows->headerItem()->text(c);
    for (int r = 0; r < rows->topLevelItemCount(); ++r) {
      QStringList row;
      for (int c = 0; c < rows->columnCount(); ++c) {
        row << rows->topLevelItem(r)->text(c);
        fits = fits && metrics.horizontalAdvance(row.back()) <= rows->columnWidth(c);
      }
      cells.push_back(row);
    }
    rows->topLevelItem(1)->setSelected(true);
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->text() == "OK") button->click();
    }
  });
  const TrackListChoice choice = ui_ask(request);
  EXPECT_EQ(headings, QStringList({"No.", "Date", "Time", "Duration"}));
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0], QStringList({"01", "2018-07-08", "16:00:00", "1:05:03"}));
  EXPECT_EQ(cells[1].size(), 4);
  EXPECT_TRUE(fits);
  EXPECT_EQ(choice.button, TRACK_LIST_OK);
  EXPECT_EQ(choice.selected_rows, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace kestrix
