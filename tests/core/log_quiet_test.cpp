// ZARVO_QUIET keeps the log off standard error (the debugger output) while
// the log file keeps every line.
#include <zarvo/api.h>
#include "core/base/fatalexit.h"
#include "core/base/log.h"
#include "core/base/sysstate.h"
#include "support/library_fixture.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/file.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

// What a program started with ZARVO_QUIET=1 writes to standard error, each
// case a process of its own: nothing for a start and an end, and for a
// refused start or a fatal error only the line that says why.
namespace {

// Children run as processes of their own, started afresh. The leak
// checker's list of suppressions at their exit is not the program's output;
// a leak it finds still is.
class QuietChildren {
public:
    QuietChildren() : style_(GTEST_FLAG_GET(death_test_style))
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const char* options = std::getenv("LSAN_OPTIONS");
        hadLeakOptions_ = options != nullptr;
        leakOptions_ = hadLeakOptions_ ? options : "";
        setenv("LSAN_OPTIONS", (leakOptions_ + ":print_suppressions=0").c_str(), 1);
    }
    ~QuietChildren()
    {
        if (hadLeakOptions_) setenv("LSAN_OPTIONS", leakOptions_.c_str(), 1);
        else unsetenv("LSAN_OPTIONS");
        GTEST_FLAG_SET(death_test_style, style_);
    }

private:
    std::string style_;
    bool hadLeakOptions_ = false;
    std::string leakOptions_;
};

// A child's end: its scratch folder removed, then the process ended the way
// returning from main ends a program.
[[noreturn]] void EndChild(int code)
{
    std::error_code ec;
    if (const char* dir = std::getenv("ZARVO_TEST_DIR")) std::filesystem::remove_all(dir, ec);
    std::exit(code);
}

testing::Matcher<const std::string&> Exactly(const char* text)
{
    return testing::Matcher<const std::string&>(std::string(text));
}

void NothingBefore() {}

// A window of the library's class stands for the copy already running.
void AnotherCopyRunning()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "D123987X";
    if (RegisterClassA(&wc) == 0 ||
        CreateWindowExA(0, "D123987X", "first", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr) == nullptr)
        std::_Exit(2);
}

// A session as a desktop's has it, but with no display to reach (without a
// runtime folder the window system's own library would complain as well).
void NoDisplay()
{
    if (const char* dir = std::getenv("ZARVO_TEST_DIR")) setenv("XDG_RUNTIME_DIR", dir, 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", ":31999", 1);
}

// The same with the window system's driver named.
void NoDisplayForTheNamedDriver()
{
    NoDisplay();
    setenv("SDL_VIDEODRIVER", "x11", 1);
}

} // namespace

TEST(QuietStartDeathTest, StandardErrorCarriesOnlyTheReasonOfARefusedStart)
{
    const char* const kNoDisplay = "No display could be opened (check DISPLAY); set SDL_VIDEODRIVER=offscreen to run "
                                   "without one. No window can be made.\n";
    const struct {
        const char* what;
        void (*before)();
        int started;
        const char* standardError;
    } cases[] = {
        {"start and end", NothingBefore, 0, ""},
        {"double start", AnotherCopyRunning, -1,
         "This program is already running, so this second copy ends; close the first one to start it again.\n"},
        {"no display", NoDisplay, -1, kNoDisplay},
        {"no display for the driver named", NoDisplayForTheNamedDriver, -1, kNoDisplay},
    };
    QuietChildren children;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                setenv("ZARVO_QUIET", "1", 1);
                c.before();
                const int started = StartLibrary();
                if (started == 0) EndLibrary();
                EndChild(started == c.started ? 0 : 1);
            },
            testing::ExitedWithCode(0), Exactly(c.standardError));
    }
}

TEST(QuietStartDeathTest, AFatalErrorWritesOnlyItsReason)
{
    QuietChildren children;
    EXPECT_EXIT(
        {
            setenv("ZARVO_QUIET", "1", 1);
            if (StartLibrary() != 0) EndChild(2);
            ExitWithFatalError("致命的な失敗");
        },
        testing::ExitedWithCode(255),
        Exactly("The program ends on an error it cannot recover from; Log.txt in the folder it started in says "
                "which.\n"));
}
