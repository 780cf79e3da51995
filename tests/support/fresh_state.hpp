// A fixture base that gives each test the master state as it is at load.
#pragma once

#include <gtest/gtest.h>

#include "support/master_reset.hpp"

namespace qvx::test {

class FreshState : public ::testing::Test {
 protected:
  void SetUp() override { internal::reset_master_state(); }
  void TearDown() override { internal::reset_master_state(); }
};

}  // namespace qvx::test
