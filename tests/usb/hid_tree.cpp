/*
 * Builds a temporary folder tree that imitates sysfs hidraw nodes and a device folder. The
 * constructor makes the two base folders, the add calls fill them, and the destructor removes
 * everything. Reading hidrawN/device/uevent in the class folder follows two symlinks to the file
 * written for that node, so a number can be added only once per tree.
 */
#include "hid_tree.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qvx::test {

HidTree::HidTree() {
  char tmpl[] = "/tmp/quorvex-hidtree-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = tmpl;
  fs::create_directories(class_dir());
  fs::create_directories(dev_dir());
}

HidTree::~HidTree() {
  // With an error_code a failed removal is dropped instead of thrown out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void HidTree::add_node(unsigned n, const std::string &uevent) {
  const std::string name = "hidraw" + std::to_string(n);
  const fs::path hid = fs::path(root_) / "devices" / ("0003:1867:1459." + std::to_string(n));
  fs::create_directories(hid / "hidraw" / name);
  std::ofstream(hid / "uevent", std::ios::binary) << uevent;
  // The target resolves from the folder holding the link, so two steps up from hidraw/hidrawN is
  // the HID device folder.
  fs::create_directory_symlink("../..", hid / "hidraw" / name / "device");
  fs::create_directory_symlink(hid / "hidraw" / name, fs::path(class_dir()) / name);
}

void HidTree::add_dev_link(const std::string &name, const std::string &target) {
  fs::create_symlink(target, fs::path(dev_dir()) / name);
}

std::string HidTree::uevent(std::uint16_t bus, std::uint32_t vendor, std::uint32_t product) {
  char id[64];
  std::snprintf(id, sizeof id, "%04X:%08X:%08X", bus, static_cast<unsigned>(vendor), static_cast<unsigned>(product));
  char modalias[64];
  std::snprintf(modalias, sizeof modalias, "hid:b%04Xg0001v%08Xp%08X", bus, static_cast<unsigned>(vendor),
                static_cast<unsigned>(product));
  return std::string("DRIVER=hid-generic\nHID_ID=") + id + "\nHID_NAME=Test Device\nHID_PHYS=usb-0000:00:14.0-1/input0\n" +
         "HID_UNIQ=\nMODALIAS=" + modalias + "\n";
}

}  // namespace qvx::test
