// The port lock: one holder at a time, whoever asks learns who holds it, two names of one device are one
// port, and the lock goes with its holder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "control/ControlPlaces.h"
#include "control/PortLock.h"
#include "tests/support/TestEnvironment.h"
#include "toolkit/Exceptions.h"

namespace {

struct PortLock : ::testing::Test {
  TScratchDirectory dir{false};
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    WriteFileBytes("device", "");
    std::filesystem::create_symlink(dir.Path() + "/device", "link");
  }
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
};

TEST_F(PortLock, OneHolderAtATimeAndTheOthersLearnWhoHoldsIt) {
  const std::string device = dir.Path() + "/device", link = dir.Path() + "/link";
  TPortLock first, second;
  TLockHolder holder;
  ASSERT_TRUE(first.Take(link, {"orvel-control", 4242, "", "/srv/orvel", "/run/x.sock"}, holder));
  EXPECT_EQ(ReadFileBytes(PortLockPath(device)),
            "program orvel-control\npid 4242\nport " + link + "\ndata /srv/orvel\nsocket /run/x.sock\n");
  // The device by another name is the same port.
  EXPECT_FALSE(second.Take(device, {"orvel-ctl", 77, "", "", ""}, holder));
  EXPECT_EQ(holder.Describe(), "orvel-control (pid 4242, working in /srv/orvel)");
  const auto asked = TPortLock::Holder(device);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->Socket, "/run/x.sock");

  first.Release();
  EXPECT_FALSE(TPortLock::Holder(device));
  EXPECT_TRUE(second.Take(device, {"orvel-ctl", 77, "", "", ""}, holder));
  EXPECT_EQ(TPortLock::Holder(link)->Program, "orvel-ctl");
}

TEST_F(PortLock, TheRuntimeFolderIsTheUsersAlone) {
  const std::string folder = dir.Path() + "/orvel-control";
  EXPECT_EQ(RuntimeDirectory(), folder);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(folder.c_str(), 0755);
  EXPECT_THROW(RuntimeDirectory(), Exception) << "others may enter it";
  TPortLock lock;
  TLockHolder holder;
  EXPECT_THROW(lock.Take("/dev/null", {}, holder), Exception);
  // The control socket is named after the data folder's full path, however it is written.
  ::chmod(folder.c_str(), 0700);
  std::filesystem::create_directories("data");
  EXPECT_EQ(ControlSocketPath("data"), ControlSocketPath(dir.Path() + "/./data/"));
  EXPECT_NE(ControlSocketPath("data"), ControlSocketPath("."));
}

}  // namespace
