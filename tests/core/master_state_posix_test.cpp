// Disconnect on real POSIX descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/master_state.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"

namespace {

using QuorvexNET::Quorvex;
using qvx::master;
namespace platform = qvx::platform;

// F_GETFD only reads the descriptor's flags, and fails with -1 once the descriptor is closed.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class MasterStatePosix : public qvx::test::FreshState {};

TEST_F(MasterStatePosix, DisconnectClosesBothAndKeepsTheRest) {
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  ::close(pipefd[1]);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ::close(sv[1]);
  master.PortHandle = pipefd[0];
  master.ConnectSocket = sv[0];
  master.mbstate = 1;
  master.CodeMBReadCmd = 4;
  qvx::select_link(qvx::master, qvx::LinkKind::Tcp);
  Quorvex q;
  q.SetReg(3, 33);

  q.Disconnect();
  EXPECT_FALSE(is_open(pipefd[0]));
  EXPECT_FALSE(is_open(sv[0]));
  EXPECT_EQ(master.PortHandle, platform::kNoHandle);
  EXPECT_EQ(master.ConnectSocket, platform::kNoSocket);
  EXPECT_EQ(master.mbstate, 0);  // the read under way went with its connection
  EXPECT_EQ(master.CodeMBReadCmd, 4);
  EXPECT_FALSE(master.IsSerialUse);
  EXPECT_EQ(q.GetReg(3), 33);

  q.Disconnect();  // nothing held: nothing happens
  EXPECT_EQ(master.PortHandle, platform::kNoHandle);
}

// Descriptor 0 is a real descriptor on POSIX; the "none" marker must not be it.
TEST_F(MasterStatePosix, DescriptorZeroIsHeldNotNone) {
  // Disconnect really closes standard input here, so a duplicate is kept and put back with dup2
  // for whatever runs later in the process.
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  master.PortHandle = 0;
  Quorvex().Disconnect();
  // A marker of 0, or a test for a handle above 0, would leave this descriptor open.
  EXPECT_FALSE(is_open(0));
  EXPECT_EQ(master.PortHandle, platform::kNoHandle);
  ASSERT_EQ(::dup2(saved, 0), 0);
  ::close(saved);
}

}  // namespace
