// The system's list of serial ports.
#pragma once

#include <string>
#include <vector>

namespace kestrix {

// The entries of sys_class_tty that have a "device" link, as dev_dir/NAME,
// in natural order (ttyACM0, ttyACM1, ..., ttyS0, ttyS2, ttyS10, ttyUSB0).
std::vector<std::string> serial_port_list(const std::string& sys_class_tty = "/sys/class/tty",
                                          const std::string& dev_dir = "/dev");

// Natural order of two names: digit runs compare as numbers.
bool natural_less(const std::string& a, const std::string& b);

}  // namespace kestrix
