#include "platform/process.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "tests/support/shapefile_writer.h"

namespace {

// In a child that starts from the default disposition (which kills on SIGXFSZ), the helper
// turns a write past the file-size limit into an EFBIG failure. Exit 0 means it did.
TEST(Process, WritePastTheFileSizeLimitFailsInsteadOfKilling) {
    const testsupport::TempDir dir;
    const std::string path = dir.File("big");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        platform::IgnoreFileSizeLimitSignals();
        const rlimit limit{16, 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) ::_exit(3);
        const std::string bytes(64, 'x');
        const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
        const bool flushed = std::fflush(file) == 0;
        ::_exit(written < bytes.size() || (!flushed && errno == EFBIG) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A process held to one processor (as by taskset) counts one usable core, whatever the
// machine has.
TEST(Process, UsableCoresFollowTheAffinityMask) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(platform::UsableCores(), static_cast<unsigned>(CPU_COUNT(&allowed)));
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(2);
        ::_exit(platform::UsableCores() == 1 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
