// The Ascent instruments on a serial port at 128000 baud without XON/XOFF:
// product data, pilot data, the track list, a flight as IGC blocks or as a
// binary log (chosen by the firmware) and the erase of the track memory.
// The commands and packets are in ascent_protocol.h.
#pragma once

#include "device/job_runner.h"
#include "drivers/ascent/ascent_protocol.h"

namespace kestrix {

// Each 0 / -1 after its message.
int ascent_product_data(GpsJob& job, AscentDeviceState& state);
int ascent_read_pilot_data(GpsJob& job);
int ascent_read_track_list(GpsJob& job);
int ascent_read_igc_blocks(GpsJob& job);
int ascent_read_log_data(GpsJob& job, const AscentDeviceState& state);
int ascent_erase_track_log(GpsJob& job, AscentDeviceState& state);

void ascent_download_flight_list_thread(GpsJob& job);
void ascent_download_track_log_thread(GpsJob& job);
void ascent_erase_track_log_thread(GpsJob& job);

}  // namespace kestrix
