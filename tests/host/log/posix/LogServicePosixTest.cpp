// The log service on Linux descriptors and processes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/LogTestSupport.h"

using ::testing::HasSubstr;

TEST_F(LogDir, OffLetsNothingThrough) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  auto svc = make(LevelFilter::Off, fds[1]);
  ASSERT_TRUE(svc);
  std::atomic<int> pageCalls{0};
  svc->setPageSink([&](const std::string&, int) { ++pageCalls; });
  for (Level l : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) svc->log(l, "app", "x");
  svc->flushPage();
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), -1);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(file(), "");
  EXPECT_EQ(pageCalls.load(), 0);
}

TEST_F(LogDir, WriteFailureGoesToStderrAndLoggingGoesOn) {
  const int readOnly = open("/dev/null", O_RDONLY);  // writing to it fails
  ASSERT_GE(readOnly, 0);
  auto svc = make(LevelFilter::Info, readOnly);
  ASSERT_TRUE(svc);
  ::testing::internal::CaptureStderr();
  svc->log(Level::Warn, "app", "lost on stdout");
  svc->log(Level::Info, "app", "next");
  const std::string err = ::testing::internal::GetCapturedStderr();
  close(readOnly);
  EXPECT_THAT(err, HasSubstr("Error performing logging."));
  EXPECT_THAT(err, HasSubstr("[app][WARN] lost on stdout"));
  const std::string f = file();
  EXPECT_THAT(f, HasSubstr("lost on stdout"));
  EXPECT_THAT(f, HasSubstr("[app][INFO] next"));
}

TEST_F(LogDir, ConcurrentProcessesAndThreadsNeverInterleaveLines) {
  // Long lines make a torn write likely if lines were written in pieces.
  constexpr int kProcesses = 3, kThreads = 3, kLines = 200;
  // Every process sets up before any writes: a later set-up would otherwise apply the
  // start-up size limit to what the others wrote.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto r = LogService::create({LevelFilter::Info, dir, "VE-LUNA.log", -1});
      if (!r.ok()) _exit(2);
      auto svc = r.value();
      char c = 'r';
      if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          const std::string body(3000 + 100 * t, static_cast<char>('a' + p * kThreads + t));
          for (int i = 0; i < kLines; ++i) svc->log(Level::Info, "p" + std::to_string(p), body);
        });
      }
      for (auto& th : threads) th.join();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (int p = 0; p < kProcesses; ++p) {
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
  }
  const std::string goAll(kProcesses, 'g');
  ASSERT_EQ(write(go[1], goAll.data(), goAll.size()), static_cast<ssize_t>(goAll.size()));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  expectWholeLines(file(), kProcesses, kThreads, kLines);
}
