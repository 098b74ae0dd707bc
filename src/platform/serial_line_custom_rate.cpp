// Rates that have no B constant (the 128000 baud of some instruments) need
// the kernel's termios2, whose header cannot be combined with termios.h.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <errno.h>

#include <cstdint>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace kestrix {

int serial_line_set_custom_rate(int fd, uint32_t baud_rate) {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) return errno;
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = baud_rate;
  settings.c_ospeed = baud_rate;
  if (ioctl(fd, TCSETS2, &settings) != 0) return errno;
  return 0;
}

uint32_t serial_line_get_custom_rate(int fd) {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) return 0;
  return settings.c_ospeed;
}

}  // namespace kestrix
