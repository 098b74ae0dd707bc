// Dialogs 145, 154 and 155 of the Flymaster settings writes.
#pragma once

#include <QDialog>
#include <optional>

#include "commands/flymaster_commands.h"

class QLineEdit;

namespace kestrix {

// Dialog 145 "Set Flymaster Name".
class FlymasterNameDialogWindow : public QDialog {
 public:
  explicit FlymasterNameDialogWindow(QWidget* parent);
  // The OK button: the texts are read, checked and kept; a text with '*'
  // shows its box and the dialog stays open.
  void flymaster_name_dialog_read();
  const FlymasterNameFields& fields() const { return fields_; }
  QLineEdit* pilot_name = nullptr;    // 1388
  QLineEdit* comp_number = nullptr;   // 1389
  QLineEdit* glider_brand = nullptr;  // 1390
  QLineEdit* glider_model = nullptr;  // 1391

 private:
  FlymasterNameFields fields_;
};

// Dialog 154 "Set Flymaster altitude alarm".
class FlymasterAlarmDialogWindow : public QDialog {
 public:
  explicit FlymasterAlarmDialogWindow(QWidget* parent);
  void read();
  int altitude() const { return altitude_; }
  QLineEdit* altitude_edit = nullptr;  // 1392

 private:
  int altitude_ = 0;
};

// Dialog 155 "Set Flymaster IDs".
class FlymasterIdsDialogWindow : public QDialog {
 public:
  explicit FlymasterIdsDialogWindow(QWidget* parent);
  void read();
  const FlymasterIdsFields& fields() const { return fields_; }
  QLineEdit* pilot_name = nullptr;  // 1416
  QLineEdit* comp_id = nullptr;     // 1417
  QLineEdit* civl_id = nullptr;     // 1418

 private:
  FlymasterIdsFields fields_;
};

// The dialog procedures: each runs its dialog modally; the answers of the
// commands' requests.
std::optional<FlymasterNameFields> flymaster_name_dialog_proc(QWidget* owner);
int flymaster_alarm_dialog_proc(QWidget* owner);
std::optional<FlymasterIdsFields> flymaster_ids_dialog_proc(QWidget* owner);

// Installs the three dialogs as the handlers of the commands' requests.
void flymaster_dialogs_install();

}  // namespace kestrix
