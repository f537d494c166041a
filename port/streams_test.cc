// The standard streams, on a pipe or file put in the place of descriptor 0
// or 1 for the test, with the seam making chosen system calls fail.
#include "port/streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/fault_script.h"

namespace {

// The script that gives each system call on descriptor 0 (reads) or 1
// (writes), from the first on, its fault. It stands before the Windows
// names below, which would rename Call::read and Call::write.
std::vector<port::test::Fault> CallsOn(int fd, const std::vector<port::StreamFault>& faults) {
  std::vector<port::test::Fault> script;
  for (std::uint64_t call = 0; call < faults.size(); ++call) {
    script.push_back(
        {fd == 0 ? port::test::Call::read : port::test::Call::write, call, faults[call]});
  }
  return script;
}

}  // namespace

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define read _read
#define write _write
int pipe(int fds[2]) { return _pipe(fds, 1 << 20, _O_BINARY); }
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Puts one end of a pipe in the place of descriptor fd for the test's life.
class Redirected : public ::testing::Test {
 protected:
  void Redirect(int fd) {
    fd_ = fd;
    ASSERT_EQ(pipe(pipe_), 0);
    saved_ = dup(fd);
    // POSIX returns the descriptor, Windows 0.
    ASSERT_NE(dup2(fd == 0 ? pipe_[0] : pipe_[1], fd), -1);
  }
  void TearDown() override {
    script_.reset();
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
    }
    for (const int end : pipe_) {
      if (end >= 0) {
        close(end);
      }
    }
  }
  // The fault of each system call on the redirected stream from now on.
  void Script(const std::vector<port::StreamFault>& faults) {
    script_.emplace(CallsOn(fd_, faults));
  }
  void Feed(const std::string& bytes) {
    ASSERT_EQ(write(pipe_[1], bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
  }
  std::string Drain(std::size_t n) {
    std::string got(n, '\0');
    std::size_t done = 0;
    while (done < n) {
      const int r =
          static_cast<int>(read(pipe_[0], got.data() + done, static_cast<unsigned>(n - done)));
      if (r <= 0) {
        break;
      }
      done += static_cast<std::size_t>(r);
    }
    got.resize(done);
    return got;
  }
  void CloseWriteEnd() {
    close(pipe_[1]);
    pipe_[1] = -1;
  }

  std::optional<port::test::FaultScript> script_;
  int fd_ = -1;
  int saved_ = -1;
  int pipe_[2] = {-1, -1};
};

using StdinTest = Redirected;
using StdoutTest = Redirected;

TEST_F(StdinTest, InterruptedReadsAreRetried) {
  Redirect(0);
  Feed("12 0");
  Script({{EINTR}, {EINTR}});
  char buf[16];
  const port::IoResult r = port::ReadStdin(buf, sizeof buf);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(std::string(buf, r.bytes), "12 0");
}

TEST_F(StdinTest, ShortReadReturnsWhatCame) {
  Redirect(0);
  Feed("12 0");
  Script({{0, 2}});
  char buf[16];
  EXPECT_EQ(std::string(buf, port::ReadStdin(buf, sizeof buf).bytes), "12");
  EXPECT_EQ(std::string(buf, port::ReadStdin(buf, sizeof buf).bytes), " 0");
}

TEST_F(StdinTest, FailedReadIsNotTheEndOfInput) {
  Redirect(0);
  Feed("12 0");
  Script({{EIO}});
  char buf[16];
  const port::IoResult r = port::ReadStdin(buf, sizeof buf);
  EXPECT_EQ(r.error, EIO);
  EXPECT_EQ(r.bytes, 0U);
  EXPECT_FALSE(port::ErrorText(r.error).empty());
}

TEST_F(StdinTest, EndOfInputIsZeroBytesWithoutError) {
  Redirect(0);
  CloseWriteEnd();
  char buf[16];
  const port::IoResult r = port::ReadStdin(buf, sizeof buf);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.bytes, 0U);
}

TEST_F(StdoutTest, ShortAndInterruptedWritesGoOnWithTheRest) {
  Redirect(1);
  Script({{0, 3}, {EINTR}, {0, 1}, {EAGAIN}});
  const std::string text = "sn:1\tNum:1\n";
  const port::IoResult r = port::WriteAll(port::Stream::out, text.data(), text.size());
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.bytes, text.size());
  EXPECT_EQ(Drain(text.size()), text);
}

TEST_F(StdoutTest, FailedWriteSaysHowMuchWentOut) {
  Redirect(1);
  Script({{0, 4}, {ENOSPC}});
  const std::string text = "sn:1\tNum:1\n";
  const port::IoResult r = port::WriteAll(port::Stream::out, text.data(), text.size());
  EXPECT_EQ(r.error, ENOSPC);
  EXPECT_EQ(r.bytes, 4U);
  EXPECT_EQ(Drain(4), "sn:1");
}

#ifndef _WIN32
// On a non-blocking stdin, a read that finds nothing yet waits for the
// writer instead of taking the pause for the end of the input.
TEST_F(StdinTest, NonBlockingReadWaitsForTheWriter) {
  Redirect(0);
  ASSERT_EQ(fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK), 0);
  std::thread writer;
  char buf[16];
  port::IoResult r;
  // The first call fails as an empty non-blocking pipe does; the writer
  // may write before or after the read then polls: either way the read ends
  // with its bytes, never with the end of the input.
  Script({{EAGAIN}});
  writer = std::thread([this] { Feed("7 0"); });
  r = port::ReadStdin(buf, sizeof buf);
  writer.join();
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) & ~O_NONBLOCK);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(std::string(buf, r.bytes), "7 0");
}

// Unread bytes of a regular file are left for the next reader.
TEST(UnreadStdin, LeavesTheRestOfAFileForTheNextReader) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  ASSERT_EQ(write(fd, "5 0 rest", 8), 8);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  const int saved = dup(0);
  ASSERT_EQ(dup2(fd, 0), 0);
  char buf[16];
  const port::IoResult r = port::ReadStdin(buf, sizeof buf);
  ASSERT_EQ(r.bytes, 8U);
  port::UnreadStdin(5);  // "5 0" used
  char rest[16];
  const ssize_t n = read(0, rest, sizeof rest);
  dup2(saved, 0);
  close(saved);
  std::fclose(file);
  EXPECT_EQ(std::string(rest, n > 0 ? static_cast<std::size_t>(n) : 0), " rest");
}

// A pipe cannot be rewound: what was read stays read, and nothing fails.
TEST_F(StdinTest, UnreadOnAPipeDoesNothing) {
  Redirect(0);
  Feed("5 0 rest");
  char buf[4];
  ASSERT_EQ(port::ReadStdin(buf, sizeof buf).bytes, 4U);
  port::UnreadStdin(1);
  EXPECT_EQ(std::string(buf, port::ReadStdin(buf, sizeof buf).bytes), "rest");
}
#endif

}  // namespace
