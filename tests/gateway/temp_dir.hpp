// A fixture with a folder of its own under /tmp for each test, removed after it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace qvx::gw::test {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvx-gateway-XXXXXX";
    const char *made = mkdtemp(tmpl);
    ASSERT_NE(made, nullptr) << "no temporary folder";
    dir_ = made;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

}  // namespace qvx::gw::test
