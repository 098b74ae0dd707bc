#include "ui/network_dialogs.h"

#include <qt6keychain/keychain.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "commands/network_commands.h"
#include "core/number_format.h"
#include "core/ui_bridge.h"
#include "network/curl_library.h"
#include "network/web_upload.h"
#include "ui/edit_text.h"

namespace kestrix {

namespace {

QString q(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string utf8(const QString& text) {
  return text.toUtf8().toStdString();
}

WindowHandle handle(QWidget* widget) {
  return static_cast<WindowHandle>(widget);
}

constexpr const char* kKeyringService = "kestrix";
constexpr int kKeyringWaitMs = 10000;

// Waits for a keyring job, never for ever.
void wait_for(QKeychain::Job& job) {
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(kKeyringWaitMs, &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
}

std::optional<std::string> keyring_load(const std::string& key) {
  QKeychain::ReadPasswordJob job(kKeyringService);
  job.setAutoDelete(false);
  job.setKey(q(key));
  wait_for(job);
  if (job.error() != QKeychain::NoError) return std::nullopt;
  return utf8(job.textData());
}

bool keyring_store(const std::string& key, const std::string& value) {
  QKeychain::WritePasswordJob job(kKeyringService);
  job.setAutoDelete(false);
  job.setKey(q(key));
  job.setTextData(q(value));
  wait_for(job);
  return job.error() == QKeychain::NoError;
}

QLineEdit* line_edit(QWidget* parent, int max_chars) {
  auto* edit = new QLineEdit(parent);
  edit->setMaxLength(max_chars);
  return edit;
}

// The dialogs' layout: captioned fields in a grid, then "&Cancel" and
// "&Send" at the bottom right.
class FormLayout {
 public:
  explicit FormLayout(QDialog* dialog) : dialog_(dialog), grid_(new QGridLayout) {}
  void add(const char* caption, QWidget* field) {
    auto* label = new QLabel(caption, dialog_);
    label->setBuddy(field);
    grid_->addWidget(label, row_, 0);
    grid_->addWidget(field, row_++, 1);
  }
  void add_below(QWidget* widget) { grid_->addWidget(widget, row_++, 1); }
  // Adds the buttons and installs the layout; Cancel rejects.
  void finish(QPushButton* cancel, QPushButton* send) {
    send->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(send);
    auto* layout = new QVBoxLayout(dialog_);
    layout->addLayout(grid_);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog_, &QDialog::reject);
  }

 private:
  QDialog* dialog_;
  QGridLayout* grid_;
  int row_ = 0;
};

// Dialog 1482 "Send track to Skybook".
std::optional<WebUploadRequest> web_upload_dialog_proc(QWidget* owner) {
  QDialog dialog(owner);
  dialog.setWindowTitle(kWebUploadCaption);
  auto* user_id = line_edit(&dialog, 39);   // 1483
  auto* password = line_edit(&dialog, 39);  // 1484
  password->setEchoMode(QLineEdit::Password);
  auto* model = line_edit(&dialog, 39);              // 1485
  auto* glider_class = new QComboBox(&dialog);       // 1486
  auto* tandem = new QCheckBox("&Tandem", &dialog);  // 1487
  auto* country = new QComboBox(&dialog);            // 1517
  auto* comps = new QComboBox(&dialog);              // 1516
  auto* start = line_edit(&dialog, 39);              // 1518
  start->setToolTip("If Skybook cannot find a registered takeoff you can fill in a name here");
  auto* save = new QCheckBox("S&ave parameters", &dialog);  // 1488
  auto* cancel = new QPushButton("&Cancel", &dialog);
  auto* send = new QPushButton("&Send", &dialog);
  for (const WebUploadClass& c : web_upload_classes())
    glider_class->addItem(q(format_text("%u %s", c.number, c.text)));
  for (const WebUploadCountry& c : web_upload_countries())
    country->addItem(QString::fromUtf8(c.name));
  comps->addItems({"All", "None", "Select"});

  const WebUploadFields opening = web_upload_dialog_open();
  user_id->setText(q(opening.user_id));
  password->setText(q(opening.password));
  model->setText(q(opening.model));
  tandem->setChecked(opening.tandem);
  glider_class->setCurrentIndex(opening.class_index);
  country->setCurrentIndex(opening.country_index);
  comps->setCurrentIndex(opening.comps_index);
  save->setChecked(opening.save);

  FormLayout form(&dialog);
  form.add("&User ID", user_id);
  form.add("&Password", password);
  form.add("&Model", model);
  form.add("C&lass", glider_class);
  form.add_below(tandem);
  form.add("Co&untry", country);
  form.add_below(new QLabel("of flight", &dialog));
  form.add("C&omps", comps);
  form.add("&Start", start);
  form.add_below(save);
  form.finish(cancel, send);

  WebUploadRequest request;
  QObject::connect(send, &QPushButton::clicked, &dialog, [&] {
    WebUploadFields fields;
    edit_get_text(user_id, fields.user_id, 40);
    edit_get_text(model, fields.model, 40);
    edit_get_text(start, fields.start, 40);
    fields.password = utf8(password->text());  // verbatim
    fields.class_index = glider_class->currentIndex();
    fields.country_index = country->currentIndex();
    fields.comps_index = comps->currentIndex();
    fields.tandem = tandem->isChecked();
    fields.save = save->isChecked();
    if (web_upload_dialog_send(handle(&dialog), fields, request) == 0) dialog.accept();
  });
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return request;
}

// Dialog 1489 "Skybook competitions".
std::optional<std::array<bool, 2>> web_upload_comps_dialog_proc(QWidget* owner,
                                                                const WebUploadCompsDialog& r) {
  QDialog dialog(owner);
  dialog.setWindowTitle("Skybook competitions");
  QCheckBox* boxes[2] = {new QCheckBox(&dialog), new QCheckBox(&dialog)};  // 1490, 1491
  auto* layout = new QVBoxLayout(&dialog);
  for (size_t i = 0; i < 2; ++i) {
    const bool present = i < r.values.size();
    boxes[i]->setText(present ? q(r.values[i]) : QString());
    boxes[i]->setChecked(present);
    boxes[i]->setEnabled(present);
    layout->addWidget(boxes[i]);
  }
  auto* cancel = new QPushButton("&Cancel", &dialog);
  auto* select = new QPushButton("&Select", &dialog);
  select->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(select);
  layout->addLayout(buttons);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  QObject::connect(select, &QPushButton::clicked, &dialog, &QDialog::accept);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return std::array<bool, 2>{boxes[0]->isChecked(), boxes[1]->isChecked()};
}

// Dialog 171 "Send track with FTP".
int ftp_send_dialog_proc(QWidget* owner) {
  QDialog dialog(owner);
  dialog.setWindowTitle(kFtpSendCaption);
  auto* server = line_edit(&dialog, 192);    // 1472
  auto* remote = line_edit(&dialog, 260);    // 1475
  auto* user_id = line_edit(&dialog, 259);   // 1473
  auto* password = line_edit(&dialog, 199);  // 1474
  password->setEchoMode(QLineEdit::Password);
  auto* passive = new QCheckBox("Passive &mode", &dialog);  // 1478
  auto* local = line_edit(&dialog, 260);                    // 1476
  auto* get_file = new QPushButton("&Get file", &dialog);   // 1477
  auto* cancel = new QPushButton("&Cancel", &dialog);
  auto* send = new QPushButton("&Send", &dialog);
  const FtpSendFields opening = ftp_send_dialog_open();
  server->setText(q(opening.server_address));
  remote->setText(q(opening.remote_name));
  user_id->setText(q(opening.user_id));
  passive->setChecked(opening.passive);

  FormLayout form(&dialog);
  form.add("Server &address", server);
  form.add("&Remote file name", remote);
  form.add("&User ID", user_id);
  form.add("&Password", password);
  form.add_below(passive);
  form.add("&Local file name", local);
  form.add_below(get_file);
  form.finish(cancel, send);

  QObject::connect(get_file, &QPushButton::clicked, &dialog, [&] {
    std::string path;
    local->setText(ftp_pick_local_file(handle(&dialog), path) == 1 ? q(path) : QString());
  });
  QObject::connect(send, &QPushButton::clicked, &dialog, [&] {
    FtpSendFields fields;
    fields.server_address = utf8(server->text());
    fields.remote_name = utf8(remote->text());
    fields.user_id = utf8(user_id->text());
    fields.password = utf8(password->text());
    fields.passive = passive->isChecked();
    fields.local_path = utf8(local->text());
    if (fields.local_path.empty()) {
      ftp_send_dialog_send(handle(&dialog), fields);
      return;
    }
    send->setEnabled(false);
    ftp_send_dialog_send(handle(&dialog), fields);
    dialog.accept();
  });
  return dialog.exec() == QDialog::Accepted ? 0 : -1;
}

}  // namespace

void run_with_events(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  QEventLoop loop;
  std::thread worker([&] {
    work();
    done = true;
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  if (!done) loop.exec();
  worker.join();
}

void network_dialogs_install() {
  dialog_handler_install<WebUploadDialog>([](const WebUploadDialog& r) {
    return web_upload_dialog_proc(static_cast<QWidget*>(r.owner));
  });
  dialog_handler_install<WebUploadCompsDialog>([](const WebUploadCompsDialog& r) {
    return web_upload_comps_dialog_proc(static_cast<QWidget*>(r.owner), r);
  });
  dialog_handler_install<FtpSendDialog>(
      [](const FtpSendDialog& r) { return ftp_send_dialog_proc(static_cast<QWidget*>(r.owner)); });
  dialog_handler_install<SecretLoadRequest>(
      [](const SecretLoadRequest& r) { return keyring_load(r.key); });
  dialog_handler_install<SecretStoreRequest>(
      [](const SecretStoreRequest& r) { return keyring_store(r.key, r.value); });
  network_transfer_runner_install(run_with_events);
}

void menu_ftp_send_track(QWidget* window) {
  cmd_ftp_send_track(handle(window));
}

void menu_igc_validate_online(QWidget* window) {
  cmd_igc_validate_online(handle(window));
}

}  // namespace kestrix
