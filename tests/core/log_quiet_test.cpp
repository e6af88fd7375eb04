// ZARVO_QUIET keeps the log off standard error (the debugger output) while
// the log file keeps every line.
#include "core/base/log.h"
#include "core/base/sysstate.h"
#include "support/library_fixture.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/file.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class LogQuietTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        GetCurrentDirectoryA(sizeof SysState.StartDirectory, SysState.StartDirectory);
        UseManualClock(1000, 0);
        CreateLogFile();
    }
    void TearDown() override
    {
        unsetenv("ZARVO_QUIET");
        LibraryTest::TearDown();
    }
};

} // namespace

TEST_F(LogQuietTest, OnlyAValueOtherThanZeroSilencesTheDebuggerOutput)
{
    const struct {
        const char* value;  // nullptr: not set
        bool echoed;
    } cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}};
    std::string file;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        if (c.value == nullptr) unsetenv("ZARVO_QUIET");
        else setenv("ZARVO_QUIET", c.value, 1);
        const std::string before = CapturedDebugOutput();
        IncreaseLogIndent();
        WriteLog("line\n");
        DecreaseLogIndent();
        EXPECT_EQ(CapturedDebugOutput().size() - before.size(), c.echoed ? 7u : 0u);
        file += "0:\tline\r\n";
        EXPECT_EQ(ReadLogFile(), file);
    }
}
