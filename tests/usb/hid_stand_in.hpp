// The supported USB HID device as the library finds it: a prepared hidraw
// tree whose node leads to a raw pty served by the emulator. Fixtures call
// plug_in() and then ConnectUSB; unplug() undoes it all.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>

#include "support/hid_roots.hpp"
#include "support/pty_pair.hpp"
#include "usb/hid_emulator.hpp"
#include "usb/hid_tree.hpp"

namespace qvx::test {

struct HidStandIn {
  HidTree tree;
  int slave = -1;  // the node's end, kept open so the pty stays up
  std::unique_ptr<HidEmulator> emu;

  // Points discovery at the tree and plugs the device in as hidraw0.
  bool plug_in() {
    if (!platform::hid_set_roots(tree.class_dir().c_str(), tree.dev_dir().c_str())) return false;
    int m = -1;
    std::string name;
    if (!open_raw_pty(&m, &slave, &name)) return false;
    tree.add_node(0, HidTree::uevent(3, 0x1867, 0x1459));
    tree.add_dev_link("hidraw0", name);
    emu = std::make_unique<HidEmulator>(m, true);
    return true;
  }
  void unplug() {
    emu.reset();
    if (slave >= 0) ::close(slave);
    slave = -1;
    platform::hid_set_roots(nullptr, nullptr);
  }
};

}  // namespace qvx::test
