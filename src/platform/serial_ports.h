// The system's list of serial ports.
#pragma once

#include <string>
#include <vector>

namespace kestrix {

// The entries of sys_class_tty that have a "device" link, as dev_dir/NAME,
// in natural order (ttyACM0, ttyACM1, ..., ttyS0, ttyS2, ttyS10, ttyUSB0).
// A serial port whose "type" is 0 has no UART behind it and is left out.
std::vector<std::string> serial_port_list(const std::string& sys_class_tty = "/sys/class/tty",
                                          const std::string& dev_dir = "/dev");

// The stable name of a port: the name of the link in by_id_dir that leads
// to device_path (the first in natural order when several do), or "".
std::string serial_port_by_id_name(const std::string& device_path,
                                   const std::string& by_id_dir = "/dev/serial/by-id");

// Natural order of two names: digit runs compare as numbers.
bool natural_less(const std::string& a, const std::string& b);

}  // namespace kestrix
