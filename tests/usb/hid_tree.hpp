// A prepared stand-in for the sysfs hidraw class folder and the device
// folder, laid out as the kernel does it: class/hidrawN links to the node's
// folder, whose `device` links to the HID device with its uevent file.
#pragma once

#include <cstdint>
#include <string>

namespace qvx::test {

class HidTree {
 public:
  HidTree();
  ~HidTree();
  HidTree(const HidTree &) = delete;
  HidTree &operator=(const HidTree &) = delete;

  std::string class_dir() const { return root_ + "/class/hidraw"; }
  std::string dev_dir() const { return root_ + "/dev"; }
  std::string root() const { return root_; }

  // class/hidrawN whose device/uevent holds `uevent`.
  void add_node(unsigned n, const std::string &uevent);
  // dev/NAME as a symlink to `target` (a pty, say).
  void add_dev_link(const std::string &name, const std::string &target);

  // A uevent file as the kernel writes it for a HID device.
  static std::string uevent(std::uint16_t bus, std::uint32_t vendor, std::uint32_t product);

 private:
  std::string root_;
};

}  // namespace qvx::test
