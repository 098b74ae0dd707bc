#include "ui/track_views.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <vector>

#include "core/messages.h"
#include "ui/gui_bridge.h"

namespace kestrix {

namespace {

TrackViewWindow* TrackView = nullptr;
VarioViewWindow* VarioView = nullptr;

const char* const kVarioTitles[] = {"Vario view", "Glide view", "Polar view"};

}  // namespace

// ---- Track view ----------------------------------------------------------------------

QImage track_view_image(const TrackPlan& plan, int width, int height) {
  if (width <= 0 || height <= 0) return QImage();
  const size_t row_bytes = track_view_row_bytes(width);
  std::vector<uint8_t> buffer(row_bytes * static_cast<size_t>(height));
  track_view_draw(plan, buffer.data(), width, height);
  QImage image(width, height, QImage::Format_Mono);
  if (image.isNull()) return image;
  image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  const size_t copy = std::min<size_t>(row_bytes, static_cast<size_t>(image.bytesPerLine()));
  for (int row = 0; row < height; ++row) {
    // The buffer's rows run bottom-up.
    std::copy_n(buffer.data() + static_cast<size_t>(height - 1 - row) * row_bytes, copy,
                image.scanLine(row));
  }
  return image;
}

TrackViewWindow::TrackViewWindow(QWidget* owner, TrackPlan plan)
    : QWidget(owner, Qt::Window), plan_(std::move(plan)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("track_view");
  setWindowTitle("Track view");
  resize(400, 400);
}

TrackViewWindow::~TrackViewWindow() {
  if (TrackView == this) TrackView = nullptr;
}

void TrackViewWindow::redraw() {
  picture_ = track_view_image(plan_, width(), height());
  update();
}

void TrackViewWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (width() > 0 && height() > 0) redraw();
}

void TrackViewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (!picture_.isNull()) painter.drawImage(0, 0, picture_);
}

void track_view_close() {
  if (TrackView) {
    TrackViewWindow* view = TrackView;
    TrackView = nullptr;
    view->close();
  }
}

TrackViewWindow* track_view_window() {
  return TrackView;
}

void cmd_show_track(QWidget* owner) {
  track_view_close();
  TrackPlan plan;
  if (track_view_collect(owner, plan) != 0) return;
  TrackView = new TrackViewWindow(owner, std::move(plan));
  TrackView->show();
  TrackView->redraw();
}

// ---- Vario, glide and polar views --------------------------------------------------------

QImage vario_view_image(const VarioData& data, const VarioPicture& g) {
  (void)data;
  if (g.width <= 0 || g.height <= 0) return QImage();
  QImage image(g.width, g.height, QImage::Format_RGB32);
  if (image.isNull()) return image;
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(QColor(0, 255, 0), 1));
  for (const PlotLine& l : g.green) painter.drawLine(l.from.x, l.from.y, l.to.x, l.to.y);
  painter.setPen(QPen(Qt::black, 1));
  for (size_t i = 1; i < g.curve.size(); ++i) {
    painter.drawLine(g.curve[i - 1].x, g.curve[i - 1].y, g.curve[i].x, g.curve[i].y);
  }
  for (const PlotPoint& p : g.dots) painter.drawPoint(p.x, p.y);
  for (const PlotLabel& label : g.labels) {
    const QRect box(QPoint(label.left, label.top), QPoint(label.right - 1, label.bottom - 1));
    painter.fillRect(box, Qt::white);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(label.text));
  }
  return image;
}

VarioViewWindow::VarioViewWindow(QWidget* owner, VarioData data)
    : QWidget(owner, Qt::Window), data_(std::move(data)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("vario_view");
  setMouseTracking(true);
  const int type = data_.type >= 0 && data_.type <= 2 ? data_.type : 0;
  setWindowTitle(kVarioTitles[type]);
  resize(620, 636);
}

VarioViewWindow::~VarioViewWindow() {
  if (VarioView == this) VarioView = nullptr;
}

int VarioViewWindow::build() {
  picture_ = QImage();
  geometry_ = vario_picture_build(data_, width(), height());
  picture_ = vario_view_image(data_, geometry_);
  if (picture_.isNull()) {
    msg_error(this, "Window setup", vario_view_caption(data_.type));
    return -1;
  }
  update();
  return 0;
}

void VarioViewWindow::mouse_readout(int x, int y) {
  if (picture_.isNull()) return;
  const PlotLabel line = vario_view_mouse_readout(data_, geometry_, x, y);
  QPainter painter(&picture_);
  const QRect box(QPoint(line.left, line.top), QPoint(line.right - 1, line.bottom - 1));
  painter.fillRect(box, Qt::white);
  painter.setPen(Qt::black);
  painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(line.text));
  update();
}

void VarioViewWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (isMinimized() || width() <= 0 || height() <= 0) return;
  if (build() != 0) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void VarioViewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!picture_.isNull()) painter.drawImage(0, 0, picture_);
}

void VarioViewWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  mouse_readout(at.x(), at.y());
}

VarioViewWindow* vario_view_window() {
  return VarioView;
}

void vario_view_close() {
  if (VarioView) {
    VarioViewWindow* view = VarioView;
    VarioView = nullptr;
    view->close();
  }
}

void cmd_show_vario_view(QWidget* owner, int32_t type) {
  if (VarioView) return;
  VarioData data;
  if (vario_view_collect(owner, type, data) != 0) return;
  VarioView = new VarioViewWindow(owner, std::move(data));
  VarioView->show();
  if (VarioView->picture().isNull() && VarioView->build() != 0) vario_view_close();
}

int cmd_view_intervals(QWidget* owner) {
  QDialog dialog(owner);
  dialog.setWindowTitle("Set view intervals");
  auto* grid = new QGridLayout(&dialog);
  const std::pair<const char*, int32_t*> fields[] = {
      {"Vario interval (s)", &VarioInterval},
      {"Glide interval (s)", &GlideInterval},
      {"Polar interval\n(track points)", &PolarInterval},
  };
  const char* const names[] = {"vario", "glide", "polar"};  // 1455, 1456, 1457
  std::vector<QLineEdit*> edits;
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), &dialog);
  for (int i = 0; i < 3; ++i) {
    auto* edit = new QLineEdit(QString::number(*fields[i].second));
    edit->setObjectName(names[i]);
    edit->setMaxLength(19);
    edit->setValidator(digits);
    grid->addWidget(new QLabel(fields[i].first), i, 0);
    grid->addWidget(edit, i, 1);
    edits.push_back(edit);
  }
  auto* row = new QHBoxLayout;
  auto* ok = new QPushButton("OK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel");
  row->addWidget(ok);
  row->addWidget(cancel);
  grid->addLayout(row, 3, 0, 1, 2);
  QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
    int32_t values[3] = {};
    for (int i = 0; i < 3; ++i) {
      if (!view_interval_parse(edits[static_cast<size_t>(i)]->text().toStdString(), values[i])) {
        msg_error(&dialog, "Bad input", "Decode input");
        return;
      }
    }
    for (int i = 0; i < 3; ++i) *fields[i].second = values[i];
    dialog.accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  dialog_place_for_command_line(&dialog);
  dialog.exec();
  return 0;
}

}  // namespace kestrix
