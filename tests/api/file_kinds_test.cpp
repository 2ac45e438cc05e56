// file_kinds_test.cpp - the public calls on paths that are not regular files: refused at
// once, never waiting for data that may never come.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "api/analyze.h"
#include "test_files.h"

namespace {

using iqtest::ScratchDir;

// Runs both public calls (the bodies of the exported functions) on `path` in a child process that
// an alarm ends after 20 seconds, so a call that blocks shows as a failure instead of a hung test.
// True when the child ran to its end and both calls refused the path (1 and 357).
bool BothCallsRefuseInTime(const std::string& path) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        alarm(20);  // default action: the child ends with SIGALRM
        uint32_t values[3] = {0, 0, 0};
        const int32_t measured = IQ_GetResolution(path.c_str(), values);
        const int32_t retouched = IQ_OptimizeResolution(path.c_str());
        _exit(measured == 1 && retouched == 357 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) ADD_FAILURE() << path << ": ended by signal " << WTERMSIG(status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileKinds, FifoWithoutWriterIsRefusedWithoutBlocking) {
    ScratchDir dir;
    const std::string fifo = dir.File("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(BothCallsRefuseInTime(fifo));
}

// A writer that keeps the FIFO open after sending less than a header: a reader would wait
// for the rest forever.
TEST(FileKinds, FifoWithAShortWriterIsRefusedWithoutBlocking) {
    ScratchDir dir;
    const std::string fifo = dir.File("pipe.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // Linux: never blocks
    ASSERT_GE(writer, 0);
    const char start[] = "BM\x36\x00\x00\x00\x00\x00";
    ASSERT_EQ(write(writer, start, 8), 8);
    EXPECT_TRUE(BothCallsRefuseInTime(fifo));
    close(writer);
}

TEST(FileKinds, DevicesAndFoldersAreRefused) {
    ScratchDir dir;
    EXPECT_TRUE(BothCallsRefuseInTime("/dev/null"));
    EXPECT_TRUE(BothCallsRefuseInTime(dir.path()));
}

}  // namespace
