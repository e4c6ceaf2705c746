/*
 * Runs the single-instance hand-over against real Unix sockets in a temporary folder. A test
 * usually acquires the name once to become the running instance, then acquires it again or writes
 * raw bytes to its socket, and checks both the sender's answer and what reached the callback.
 * Starts arrive through a mutex-guarded collector that the test thread can wait on. The later
 * tests call the message encoder, the decoder and the choice of runtime folder directly, without a
 * socket.
 */
#include "platform/shell/single_instance.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>

#include "testing/testing.h"

namespace kestu::platform::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects the second starts a running instance receives.
class Received {
 public:
  // The returned callback keeps `this`, so the collector must outlive the instance that calls it.
  // The tests declare it before `first`, so it is destroyed after it.
  SingleInstance::OnSecondStart callback() {
    return [this](SecondStart start) {
      std::lock_guard lock(mutex_);
      starts_.push_back(std::move(start));
      changed_.notify_all();
    };
  }
  // Waits until `count` starts arrived (or 10 s passed); answers them.
  std::vector<SecondStart> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock before sleeping, so a start that came earlier is not
    // missed. On timeout the list is returned as it stands, and the caller's comparison fails
    // instead of the test hanging.
    changed_.wait_for(lock, 60s, [&] { return starts_.size() >= count; });
    return starts_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return starts_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SecondStart> starts_;
};

// The last argument ends in a two-byte UTF-8 character, so a round trip also shows that bytes
// outside ASCII survive.
const SecondStart second{{"/usr/bin/kestu", "--open", "caf\xC3\xA9"}, "/home/someone/work"};

// Sends raw bytes to the socket; true when the listener answered the hand-over.
bool send_raw(const fs::path& socket_path, std::string_view bytes) {
  // A failed connect, a partial send, a timeout, a closed connection and any answer other than 'K'
  // all come back as false.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // Bounds the wait for an answer: a listener that neither replies nor hangs up ends in false.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char answer = 0;
    // Without MSG_NOSIGNAL, writing to a listener that has already hung up would raise SIGPIPE and
    // end the test program.
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) &&
        ::recv(fd, &answer, 1, 0) == 1)
      answered = answer == 'K';
  }
  ::close(fd);
  return answered;
}

TEST(SingleInstance, ASecondStartIsHandedToTheRunningInstance) {
  testing::TempDir dir;
  Received received;
  auto first = SingleInstance::acquire("kestu", {{"/usr/bin/kestu"}, "/"}, received.callback(), dir.path());
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->handed_over());
  EXPECT_EQ(first->instance->socket_path(), dir.path() / "kestu.sock");

  auto later = SingleInstance::acquire("kestu", second, nullptr, dir.path());
  ASSERT_TRUE(later) << later.error();
  EXPECT_TRUE(later->handed_over());
  // Comparing the whole vector checks the number of starts as well as their arguments and folder.
  EXPECT_EQ(received.wait_for(1), std::vector<SecondStart>{second});

  struct stat st {};
  ASSERT_EQ(::lstat((dir.path() / "kestu.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SingleInstance, AStaleSocketIsTakenOver) {
  testing::TempDir dir;
  // A socket file left by an instance that ended without cleaning up.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (dir.path() / "kestu.sock").c_str());
  // bind() creates the socket file and closing the descriptor does not remove it, so the path
  // stays with nobody listening.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  Received received;
  auto first = SingleInstance::acquire("kestu", {{"kestu"}, "/"}, received.callback(), dir.path());
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->handed_over());
  auto later = SingleInstance::acquire("kestu", second, nullptr, dir.path());
  ASSERT_TRUE(later) << later.error();
  EXPECT_TRUE(later->handed_over());
  EXPECT_EQ(received.wait_for(1).size(), 1u);
}

TEST(SingleInstance, SomethingElseInThePlaceOfTheSocketIsLeftAlone) {
  testing::TempDir dir;
  dir.write("kestu.sock", "not a socket");
  auto first = SingleInstance::acquire("kestu", {{"kestu"}, "/"}, nullptr, dir.path());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(),
            "Something that is not Kestu's socket is in the way: " + (dir.path() / "kestu.sock").string() + ".");
  // The refusal must also leave the file as it was, neither deleted nor overwritten.
  EXPECT_EQ(testing::read_file(dir.path() / "kestu.sock"), "not a socket");
}

TEST(SingleInstance, ReleaseLetsANewProcessBecomeTheRunningInstance) {
  testing::TempDir dir;
  auto first = SingleInstance::acquire("kestu", {{"kestu"}, "/"}, nullptr, dir.path());
  ASSERT_TRUE(first && !first->handed_over());
  first->instance->release();
  // A second release must do no harm.
  first->instance->release();
  EXPECT_FALSE(fs::exists(dir.path() / "kestu.sock"));
  auto next = SingleInstance::acquire("kestu", {{"kestu"}, "/"}, nullptr, dir.path());
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE(next->handed_over());
}

TEST(SingleInstance, AFolderOthersMayEnterIsRefused) {
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  auto first = SingleInstance::acquire("kestu", {{"kestu"}, "/"}, nullptr, dir.path());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "The folder " + dir.path().string() + " is not private to this user.");
}

TEST(SingleInstance, OverLongAndMalformedMessagesAreRefused) {
  testing::TempDir dir;
  Received received;
  auto first = SingleInstance::acquire("kestu", {{"kestu"}, "/"}, received.callback(), dir.path());
  ASSERT_TRUE(first && !first->handed_over());
  const fs::path socket_path = first->instance->socket_path();

  // A length field past the bound: refused before anything is read.
  const std::string too_long("\x00\x01\x00\x00", 4);
  // The prefix 00 01 00 00 is 65,536 in big-endian order and exactly that many bytes follow, so
  // only the size can be the reason for refusal. The next message declares 8 bytes and has them,
  // but they announce one argument of 9 bytes with nothing left to hold it.
  EXPECT_FALSE(send_raw(socket_path, too_long + std::string(64 * 1024, 'a')));
  // A well-framed body whose argument runs past its end.
  EXPECT_FALSE(send_raw(socket_path, std::string("\x00\x00\x00\x08\x00\x00\x00\x01\x00\x00\x00\x09", 12)));
  // A valid message still works, and only it arrived.
  EXPECT_TRUE(send_raw(socket_path, encode_second_start(second).value()));
  EXPECT_EQ(received.wait_for(1), std::vector<SecondStart>{second});
  EXPECT_EQ(received.count(), 1u);

  // A start whose arguments do not fit is refused by the sender itself.
  SecondStart huge{{"kestu", std::string(max_hand_over_bytes, 'x')}, "/"};
  // One argument already fills the whole limit, so the other argument and the length fields push
  // the message past it.
  EXPECT_EQ(encode_second_start(huge).error(), "The arguments are too long to hand to the running Kestu.");
  auto later = SingleInstance::acquire("kestu", huge, nullptr, dir.path());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "The arguments are too long to hand to the running Kestu.");
}

TEST(SingleInstance, ASlowPeerDoesNotHoldTheSocketAgainstARealSecondStart) {
  testing::TempDir dir;
  Received received;
  auto first = SingleInstance::acquire("kestu", {{"kestu"}, "/"}, received.callback(), dir.path());
  ASSERT_TRUE(first && !first->handed_over());

  // A peer that sends a valid message one byte every 1.5 s: each byte comes
  // well inside the limit, the whole message never does.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, first->instance->socket_path().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto connected = std::chrono::steady_clock::now();
  // -1 means the slow peer is still running; its thread stores the elapsed time once, and the test
  // thread polls for it.
  std::atomic<std::int64_t> held_ms{-1};
  // The text alone is 14 + 6 + 5 + 18 = 43 bytes, over 64 s at this pace, so the peer cannot
  // finish before the limit. If an assertion returns early, the jthread destructor requests a stop
  // and joins.
  std::jthread slow([&, message = encode_second_start(second).value()](std::stop_token stop) {
    for (char c : message) {
      if (stop.stop_requested() || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
      // poll() does two jobs: its timeout spaces out the bytes, and a result above zero reports
      // the hang-up at once.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1500) > 0) break;  // the running instance hung up
    }
    held_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - connected).count();
    ::close(fd);
  });

  // A real second start meanwhile is handed over, after the slow peer was dropped.
  auto later = SingleInstance::acquire("kestu", second, nullptr, dir.path());
  ASSERT_TRUE(later) << later.error();
  EXPECT_TRUE(later->handed_over());
  EXPECT_EQ(received.wait_for(1), std::vector<SecondStart>{second});
  ASSERT_TRUE(testing::wait_until([&] { return held_ms >= 0; }, 60s));
  // The bound is well above the limit, which leaves room for a loaded machine.
  EXPECT_LT(held_ms, 10'000) << "the limit is 2 s for the whole message";
  EXPECT_EQ(received.count(), 1u);
}

TEST(SingleInstance, APeerOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "starting a peer as another user needs root";
  testing::TempDir dir;
  Received received;
  auto first = SingleInstance::acquire("kestu", {{"kestu"}, "/"}, received.callback(), dir.path());
  ASSERT_TRUE(first && !first->handed_over());
  const fs::path socket_path = first->instance->socket_path();
  // Let the other user reach the socket, so that only the peer check stands.
  ::chmod(dir.path().c_str(), 0711);
  ::chmod(socket_path.c_str(), 0666);
  // Encoded before the fork, so the child has no need to allocate memory, which is risky if
  // another thread held a lock at that moment.
  const std::string message = encode_second_start(second).value();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups go first and the user last, because a process that has given up root may no longer
    // change its groups. Exit code 3 marks a failed switch, apart from 0 for answered and 1 for
    // refused. _exit() skips destructors, so the child does not clean up the parent's folder or
    // instance.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(3);
    ::_exit(send_raw(socket_path, message) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal must not pass for a refused one.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user's start was answered";
  EXPECT_EQ(received.count(), 0u);
  // The same message from our own user is taken.
  EXPECT_TRUE(send_raw(socket_path, message));
  EXPECT_EQ(received.wait_for(1).size(), 1u);
}

// A body is the message without its four-byte length prefix.
struct DecodeCase {
  std::string body;
  bool valid;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a case, which keeps
// raw binary out of the test output.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.body.size() << " bytes" << (c.valid ? " valid" : " invalid");
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ReadsOnlyWellFormedBodies) {
  EXPECT_EQ(decode_second_start(GetParam().body).has_value(), GetParam().valid);
}

// Drops the length prefix, which the decoder does not expect.
std::string body_of(const SecondStart& start) { return encode_second_start(start).value().substr(4); }

// No arguments and an empty folder are still valid, but a trailing byte is not. The cut at 20
// keeps the count (4), the first length (4) and 12 of that argument's 14 bytes. The last case
// claims 4,294,967,295 arguments and holds none.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeTest,
                         ::testing::Values(DecodeCase{body_of(second), true}, DecodeCase{body_of({{}, ""}), true},
                                           DecodeCase{body_of(second) + "x", false},
                                           DecodeCase{body_of(second).substr(0, 20), false}, DecodeCase{"", false},
                                           DecodeCase{std::string("\xFF\xFF\xFF\xFF", 4), false}));

TEST(SingleInstance, RoundTripKeepsArgumentsAndFolder) { EXPECT_EQ(decode_second_start(body_of(second)), second); }

TEST(PrivateRuntimeFolder, UsesAPrivateRuntimeFolderElseAFolderOfItsOwnInTmp) {
  testing::TempDir dir;
  {
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    // A private folder is returned as it is, without the name appended.
    EXPECT_EQ(private_runtime_folder("kestu-test").value(), dir.path());
  }
  ::chmod(dir.path().c_str(), 0755);
  // The process id keeps parallel runs apart in the shared /tmp. With process 4242 and user 1000
  // the fallback is /tmp/kestu-test-4242-1000.
  const std::string name = "kestu-test-" + std::to_string(::getpid());
  const fs::path fallback = fs::path("/tmp") / (name + "-" + std::to_string(::getuid()));
  // First the variable names a folder open to others, then it is unset. The second pass finds the
  // fallback already made by the first, so reuse is covered too.
  for (std::optional<std::string> runtime :
       {std::optional<std::string>(dir.path().string()), std::optional<std::string>()}) {
    testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    auto folder = private_runtime_folder(name);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, fallback);
    struct stat st {};
    // lstat() does not follow links, so the mode is that of the entry itself.
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  fs::remove(fallback);
}

}  // namespace
}  // namespace kestu::platform::shell
