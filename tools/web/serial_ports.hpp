// The serial ports of this machine, and the check a path passes before
// anything opens it as one: a character device that is a tty. A page may
// name any path; a regular file, a FIFO or /dev/null is never opened for
// writing.
#pragma once

#include <string>
#include <vector>

#include "settings.hpp"  // serial_device_path

namespace qvx::web {

struct SerialPort {
  std::string path;    // what to connect to: /dev/serial/by-id/usb-..., /dev/ttyUSB0
  std::string device;  // the device node it is: /dev/ttyUSB0
};

// /dev/serial/by-id links first (a name that stays when the port is plugged
// in elsewhere), then ttyUSB*, ttyACM* and the ttyS* that have a UART
// behind them (their sysfs type is not 0, "unknown"). The roots are
// parameters for the tests; nothing is opened.
std::vector<SerialPort> serial_ports(const std::string &dev = "/dev", const std::string &sys = "/sys");

// Checks `path` (symbolic links followed) before anything opens it as a
// serial port: it exists and is a character device (stat, before any open),
// it opens without becoming the controlling terminal or waiting for a
// carrier (O_NOCTTY | O_NONBLOCK), is the same device once open, and is a
// tty. Empty when it is fit, else why not (where the system refused, in the
// poller's words: "permission denied: /dev/ttyUSB0 (add the user to the
// dialout group)"). `resolved` is the device's own path, for whoever opens
// it next.
std::string check_serial_device(const std::string &path, std::string &resolved);


}  // namespace qvx::web
