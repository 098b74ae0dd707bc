// The modeless views of the selected track points: the plan ("Track view")
// and the vario, glide and polar graphs, with dialog 167 "Set view
// intervals". At most one plan and one graph window exist at a time.
#pragma once

#include <QImage>
#include <QWidget>

#include "commands/track_view_commands.h"

namespace kestrix {

class TrackViewWindow : public QWidget {
 public:
  TrackViewWindow(QWidget* owner, TrackPlan plan);
  ~TrackViewWindow() override;
  const QImage& picture() const { return picture_; }
  // Builds the picture for the current size.
  void redraw();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TrackPlan plan_;
  QImage picture_;
};

class VarioViewWindow : public QWidget {
 public:
  VarioViewWindow(QWidget* owner, VarioData data);
  ~VarioViewWindow() override;
  const QImage& picture() const { return picture_; }
  const VarioPicture& geometry() const { return geometry_; }
  // Makes the picture for the current size and draws the graph: 0 / -1
  // after "Window setup".
  int build();
  // Writes the line under the pointer at (x, y) into the picture.
  void mouse_readout(int x, int y);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  VarioData data_;
  VarioPicture geometry_;
  QImage picture_;
};

// The plan of a W x H picture as a 1-bit image (white background).
QImage track_view_image(const TrackPlan& plan, int width, int height);
// The graph of a W x H picture; null when the picture cannot be had.
QImage vario_view_image(const VarioData& data, const VarioPicture& geometry);

// Menu 40141 "Show &Track": replaces the open plan.
void cmd_show_track(QWidget* owner);
// Closes the plan, if one is open.
void track_view_close();
TrackViewWindow* track_view_window();

// Menus 40175, 40176, 40178: nothing while a graph is open.
void cmd_show_vario_view(QWidget* owner, int32_t type);
VarioViewWindow* vario_view_window();
void vario_view_close();
// Menu 40177 "Set intervals": dialog 167. 0.
int cmd_view_intervals(QWidget* owner);

}  // namespace kestrix
