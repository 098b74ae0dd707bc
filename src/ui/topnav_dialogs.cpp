#include "ui/topnav_dialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "core/ui_bridge.h"

namespace kestrix {

TopnavUtcOffsetDialogWindow::TopnavUtcOffsetDialogWindow(QWidget* parent,
                                                         const TopnavUtcOffsetChoice& initial)
    : QDialog(parent) {
  setWindowTitle(kTopnavUtcOffsetTitle);
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(kTopnavUtcOffsetText);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);
  grid->addWidget(new QLabel("Hours"), 0, 0);
  grid->addWidget(new QLabel("Mins."), 0, 1);
  hours = new QListWidget;
  for (int k = 0; k < kTopnavHoursEntries; ++k) hours->addItem(QString::number(12 - k));
  minutes = new QListWidget;
  minutes->addItem("30");
  minutes->addItem("0");
  grid->addWidget(hours, 1, 0);
  grid->addWidget(minutes, 1, 1);
  hours->setCurrentRow(initial.hours_index);
  minutes->setCurrentRow(initial.minutes_index);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { read(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TopnavUtcOffsetDialogWindow::read() {
  const int k =
      hours->currentItem() && hours->currentItem()->isSelected() ? hours->currentRow() : -1;
  const int c =
      minutes->currentItem() && minutes->currentItem()->isSelected() ? minutes->currentRow() : -1;
  if (k < 0 || c < 0) return;
  choice_ = {k, c};
  accept();
}

std::optional<TopnavUtcOffsetChoice> topnav_utc_offset_dialog_proc(
    QWidget* owner, const TopnavUtcOffsetChoice& initial) {
  TopnavUtcOffsetDialogWindow dialog(owner, initial);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.choice();
}

void topnav_dialogs_install() {
  dialog_handler_install<TopnavUtcOffsetDialog>([](const TopnavUtcOffsetDialog& request) {
    return topnav_utc_offset_dialog_proc(static_cast<QWidget*>(request.owner), request.initial);
  });
}

}  // namespace kestrix
