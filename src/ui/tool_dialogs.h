// The small modal dialogs: dialog 101 "Calculate distance", dialog 109
// "Coordinate conversion", dialog 102 "Write GPS name" and the About box.
#pragma once

#include <QWidget>

#include "commands/coordinate_tools.h"
#include "commands/device_name.h"

namespace kestrix {

int show_distance_dialog(const DistanceDialogRequest& request);
int show_coord_conversion_dialog(const CoordConversionRequest& request);
std::optional<std::string> show_device_name_dialog(const DeviceNameRequest& request);

// Menu 40005 "&About Kestrix": dialog 111.
void cmd_about(QWidget* owner);
// "Version 5.35" of ProgramVersion 535.
QString about_version_text();

// The bridge's handlers of the dialogs above (nullptr handlers on uninstall).
void tool_dialogs_install();
void tool_dialogs_uninstall();

}  // namespace kestrix
