// HID discovery and report reads among Wine's own virtual HID devices,
// none of which is the supported device.
#include <gtest/gtest.h>

#include "platform/windows/win32.hpp"

#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}

#include <string>
#include <vector>

#include "core/master_state.hpp"
#include "support/fresh_state.hpp"
#include "platform/platform.hpp"
#include "quorvex/quorvex.hpp"
#include "wine_rig.hpp"

namespace {

namespace platform = qvx::platform;

// Every present HID interface path, as the test sees it for itself.
std::vector<std::string> hid_paths() {
  std::vector<std::string> paths;
  GUID guid;
  ::HidD_GetHidGuid(&guid);
  HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  SP_DEVICE_INTERFACE_DATA iface{};
  iface.cbSize = sizeof iface;
  for (DWORD i = 0; ::SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &iface); ++i) {
    DWORD need = 0;
    ::SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &need, nullptr);
    std::vector<BYTE> buf(need + sizeof(WCHAR));
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buf.data());
    detail->cbSize = sizeof *detail;
    if (!::SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, need, nullptr, nullptr)) continue;
    std::string path;
    for (const WCHAR *p = detail->DevicePath; *p != 0; ++p) path += static_cast<char>(*p);
    paths.push_back(path);
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return paths;
}

class WindowsHid : public qvx::test::FreshState {};

TEST_F(WindowsHid, FindsNoSupportedDeviceAmongWinesOwn) {
  const std::vector<std::string> present = hid_paths();
  for (const std::string &p : present) std::printf("present: %s\n", p.c_str());
  char path[1000] = "untouched";
  EXPECT_FALSE(platform::hid_find(path, sizeof path));
  QuorvexNET::Quorvex q;
  EXPECT_EQ(q.ConnectUSB(), 0);
  EXPECT_EQ(qvx::master.PortHandle, platform::kNoHandle);
  EXPECT_FALSE(qvx::master.IsUsbUse);
}

TEST_F(WindowsHid, ReportReadGivesUpAfterItsWait) {
  // A device that sends no input report must not hold the read for ever.
  for (const std::string &p : hid_paths()) {
    const platform::DevHandle h = platform::hid_open(p.c_str());
    if (h == platform::kNoHandle) continue;
    std::uint8_t report[65] = {};
    const std::uint64_t t0 = platform::now_ms();
    const std::size_t n = platform::hid_read_report(h, report, sizeof report, 300);
    const std::uint64_t took = platform::now_ms() - t0;
    platform::dev_close(h);
    if (n != 0) continue;  // this one did send a report; try another
    EXPECT_GE(took, 250u);
    EXPECT_LT(took, 3000u);
    return;
  }
  GTEST_SKIP() << "no HID device here opens and stays silent";
}

}  // namespace
