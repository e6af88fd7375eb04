/*
 * Drives StartLibrary, EndLibrary, the shutdown sequence and the fatal exits, then checks SysState
 * and the order of the log lines they write. StartupTest's TearDown always ends the library and
 * clears the injected window and COM failures, the desktop depth and the CPUID stub, so a test
 * that stops early leaves none of them behind. Failed starts are checked to undo their own steps,
 * so that a second StartLibrary in the same test succeeds. The death tests run their bodies in
 * child processes and read the child's log afterwards. Those needing a fresh process switch to the
 * threadsafe style and restore the previous one.
 */
#include <zarvo/api.h>
#include "core/base/apilock.h"
#include "core/base/log.h"
#include "core/base/memory.h"
#include "core/top/startup.h"
#include "core/base/sysstate.h"
#include "support/library_fixture.h"
#include "support/sanitizers.h"
#include "support/sound_fixtures.h"
#include "platform/com/com.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/file.h"
#include "platform/kernel/system.h"
#include "platform/window/window.h"
#include "platform/winmm/timer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

class StartupTest : public LibraryTest {
protected:
    void TearDown() override
    {
        // EndLibrary comes first so a test that fails midway still closes what it started; the
        // tests that set a failure, depth or stub rely on this and leave them set.
        EndLibrary();
        SetWindowCreationFailure(false);
        SetCoInitializeFailure(false);
        SetDesktopBitsForTest(0);
        SetCpuidStub(nullptr);
        LibraryTest::TearDown();
    }
};

// Index of the first log line (stamp removed) that holds `text`, or -1.
int LineOf(const std::vector<std::string>& lines, const std::string& text)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (Contains(lines[i], text)) return static_cast<int>(i);
    return -1;
}

} // namespace

TEST_F(StartupTest, StartsInOrderAndEndsWithTheLeakReportLast)
{
    ASSERT_EQ(StartLibrary(), 0);
    EXPECT_EQ(SysState.InitializeFlag, 1);
    EXPECT_EQ(SysState.StartupFlag, 0);
    EXPECT_EQ(SysState.ComInitFlag, 1);
    EXPECT_NE(SysState.MainWindow, nullptr);
    EXPECT_EQ(SysState.OSCode, 0x108);
    EXPECT_STREQ(SysState.OSText, "WindowsVista ( Build 7601  )");
    EXPECT_EQ(StartLibrary(), 0);  // already started

    ASSERT_EQ(EndLibrary(), 0);
    // After the end the flags, the window, the API lock and the COM count are back at their
    // unstarted values.
    EXPECT_EQ(SysState.InitializeFlag, 0);
    EXPECT_EQ(SysState.MainWindow, nullptr);
    EXPECT_EQ(SysState.EndingState, 1);
    EXPECT_EQ(ApiLock.CreatedFlag, 0);
    EXPECT_EQ(GetComInitCount(), 0);

    const auto lines = LogLinesWithoutStamps();
    const int report = LineOf(lines, "システムの情報を出力します");
    const int version = LineOf(lines, "\tＺＡＲＶＯ Ver0.1.0");
    const int com = LineOf(lines, "ＣＯＭの初期化... 成功しました");
    const int timer = LineOf(lines, "タイマーの精度を検査します");
    const int window = LineOf(lines, "ウインドウの作成に成功しました");
    const int close = LineOf(lines, "ウインドウを閉じようとしています");
    const int comEnd = LineOf(lines, "ＣＯＭを終了... 完了");
    const int dump = LineOf(lines, "Alloc memory dump");
    // The chain fixes the whole start order and puts the memory dump after COM has ended, as the
    // last report.
    EXPECT_TRUE(report >= 0 && report < version && version < com && com < timer && timer < window &&
                window < close && close < comEnd && comEnd < dump)
        << report << " " << version << " " << com << " " << timer << " " << window << " " << close << " "
        << comEnd << " " << dump;
    // The dump's total line follows its heading: zero bytes in zero blocks, so the library freed
    // all it allocated.
    EXPECT_EQ(lines[dump + 1], "\tTotal size:0(0.000kb)  Alloc num:0");
    EXPECT_EQ(lines.back(), "");  // the report's closing line feed ends the file
}

TEST_F(StartupTest, ProcessorLevelsFollowTheFeatureFlags)
{
    struct Case {
        DWORD edx;
        int mmx, sse, sse2;
        const char* lastLine;
    } cases[] = {
        {1u << 23, 1, 0, 0, "ＭＭＸ命令を使用します"},
        {(1u << 23) | (1u << 26), 1, 0, 0, "ＭＭＸ命令を使用します"},  // SSE2 without SSE
        {(1u << 23) | (1u << 25) | (1u << 26), 1, 1, 1, "ＳＳＥ２命令が使用可能です"},
        {0, 0, 0, 0, "ＭＭＸは使えません"},
    };
    GetCurrentDirectoryA(sizeof SysState.StartDirectory, SysState.StartDirectory);
    for (const Case& c : cases) {
        // The stub always sets bit 4, the time-stamp counter bit, alongside the case's feature
        // bits (23, 25 and 26 in the table); its name field is what CPUName must read back.
        CPUIDSTUB stub{true, "VendorTest12", c.edx | (1u << 4), 0x80000004u, "Test Processor", 3000};
        SetCpuidStub(&stub);
        // Reset before each report so each case's expected values are its own.
        SysState.SSEFlag = SysState.SSE2Flag = 0;
        // A new log per case, so ReadLogFile sees only this report.
        CreateLogFile();
        WriteSystemReport();
        EXPECT_EQ(SysState.MMXFlag, c.mmx);
        EXPECT_EQ(SysState.SSEFlag, c.sse);
        EXPECT_EQ(SysState.SSE2Flag, c.sse2);
        // 3000 counts per microsecond over at least 100 ms of the clock.
        EXPECT_GE(SysState.CPUSpeed, 3000u);
        EXPECT_LT(SysState.CPUSpeed, 3100u);
        EXPECT_STREQ(SysState.CPUName, "Test Processor");
        const std::string log = ReadLogFile();
        EXPECT_TRUE(Contains(log, std::string(c.lastLine) + "\r\n")) << c.edx;
        EXPECT_TRUE(Contains(log, "\tＣＰＵベンダ：VendorTest12\r\n"));
        EXPECT_TRUE(Contains(log, "\tＣＰＵ動作速度：大体3.0"));
    }
    // A stub that reports no CPUID at all, so no features and no time-stamp counter.
    CPUIDSTUB none{false, "", 0, 0, "", 0};
    SetCpuidStub(&none);
    CreateLogFile();
    WriteSystemReport();
    EXPECT_EQ(SysState.MMXFlag, 0);
    EXPECT_EQ(SysState.TSCFlag, 0);
    EXPECT_TRUE(Contains(ReadLogFile(), "ＣＰＵＩＤ命令は使えません\r\n"));
    // The indentation is back to 0 even on this shortened path.
    EXPECT_EQ(SysState.LogIndent, 0);
}

TEST_F(StartupTest, RefusesATwentyFourBitDesktopInAWindow)
{
    SetDesktopBitsForTest(24);
    // The refusal comes before any step: its message is the first log line and no flag is set.
    EXPECT_EQ(StartLibrary(), -1);
    EXPECT_EQ(SysState.StartupFlag, 0);
    EXPECT_EQ(SysState.InitializeFlag, 0);
    EXPECT_EQ(SysState.ComInitFlag, 0);
    const auto lines = LogLinesWithoutStamps();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "ＺＡＲＶＯは２４ビットカラーモードに対応していません");

    // Full screen on a 24-bit desktop passes.
    SysState.WindowModeFlag = 0;
    // The desktop is still at 24 bits; only the mode changed.
    EXPECT_EQ(StartLibrary(), 0);
}

TEST_F(StartupTest, FailedStartUpUndoesItsStepsSoTheNextOneSucceeds)
{
    SetWindowCreationFailure(true);
    EXPECT_EQ(StartLibrary(), -1);
    EXPECT_EQ(SysState.StartupFlag, 0);
    EXPECT_EQ(SysState.InitializeFlag, 0);
    EXPECT_EQ(SysState.ComInitFlag, 0);
    // COM is started before the window in the start order, and the failed start undid it.
    EXPECT_EQ(GetComInitCount(), 0);
    EXPECT_TRUE(Contains(ReadLogFile(), "ウインドウの作成に失敗しました\r\n"));
    EXPECT_FALSE(Contains(ReadLogFile(), "Alloc memory dump"));  // the shutdown did nothing

    SetWindowCreationFailure(false);
    EXPECT_EQ(StartLibrary(), 0);
    EXPECT_NE(SysState.MainWindow, nullptr);
}

TEST_F(StartupTest, ComFailureIsLoggedAndAnsweredWithMinusOne)
{
    SetCoInitializeFailure(true);
    EXPECT_EQ(StartLibrary(), -1);
    EXPECT_TRUE(Contains(ReadLogFile(), "ＣＯＭの初期化... ＣＯＭの初期化に失敗しました\r\n"));
    EXPECT_EQ(SysState.MainWindow, nullptr);
    SetCoInitializeFailure(false);
    EXPECT_EQ(StartLibrary(), 0);
}

TEST_F(StartupTest, SecondInstanceIsRefused)
{
    // A window of the library's class already exists.
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "D123987X";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND first = CreateWindowExA(0, "D123987X", "first", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(StartLibrary(), -1);
    EXPECT_TRUE(Contains(ReadLogFile(), "ソフトの二重起動検査... 二重起動されています、ソフトを終了します\r\n"));
    // The refusal also asks the program to quit.
    EXPECT_EQ(SysState.QuitFlag, 1);
    // The window and class are removed so later starts are not refused.
    DestroyWindow(first);
    UnregisterClassA("D123987X", nullptr);
}

// A program that ends its loop on a quit message and then ends the library:
// the window goes with the library, so its single-instance lock does too and
// a later start in the same process is not taken for a second instance.
TEST_F(StartupTest, AQuitMessageBeforeTheEndStillClosesTheWindowSoTheNextStartSucceeds)
{
    ASSERT_EQ(StartLibrary(), 0);
    HWND window = SysState.MainWindow;
    PostQuitMessage(0);
    // PumpMessages consumes the quit and answers -1 before the library is ended.
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(EndLibrary(), 0);
    // EndLibrary destroyed the window itself even though the loop had already stopped.
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(StartLibrary(), 0);
    EXPECT_TRUE(IsWindow(SysState.MainWindow));
}

TEST_F(StartupTest, ShutdownWhileNotStartedWritesNothing)
{
    GetCurrentDirectoryA(sizeof SysState.StartDirectory, SysState.StartDirectory);
    CreateLogFile();
    // Nothing was started, so the shutdown answers 0 and writes nothing at all, not even the dump.
    EXPECT_EQ(RunShutdownSequence(), 0);
    EXPECT_EQ(ReadLogFile(), "");
}

TEST_F(StartupTest, AUsersOwnLogFilesSurviveTheStartAndTheLibraryWritesItsOwn)
{
    namespace fs = std::filesystem;
    // Each set holds user files named like the library's Log.txt but in other letter cases, first
    // one at a time, then both together.
    const std::vector<std::vector<std::string>> sets = {{"log.txt"}, {"LOG.TXT"}, {"log.txt", "LOG.TXT"}};
    for (const auto& names : sets) {
        // Leftovers from the previous set, the library's own log included, are removed first.
        for (const char* name : {"Log.txt", "log.txt", "LOG.TXT"}) fs::remove(name);
        for (const std::string& name : names) std::ofstream(name, std::ios::binary) << "mine: " << name << "\r\n";
        ASSERT_EQ(StartLibrary(), 0);
        WriteLog("the library's line\n");
        EndLibrary();
        for (const std::string& name : names) {
            std::ifstream in(name, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Each user file must hold exactly what was written into it.
            EXPECT_EQ(text, "mine: " + name + "\r\n") << names.size() << " " << name;
        }
        EXPECT_TRUE(LogHasLine("the library's line")) << names.size() << " " << names[0];
    }
    for (const char* name : {"log.txt", "LOG.TXT"}) fs::remove(name);
}

TEST_F(StartupTest, TimerPeriodIsRaisedTwiceAndLoweredOnce)
{
    const int before = GetTimerPeriodRaiseCount();
    ASSERT_EQ(StartLibrary(), 0);
    // Starting adds two raises and ending takes one back, leaving the count one above where it
    // began.
    EXPECT_EQ(GetTimerPeriodRaiseCount(), before + 2);
    EndLibrary();
    EXPECT_EQ(GetTimerPeriodRaiseCount(), before + 1);
}

using FatalExitDeathTest = StartupTest;

TEST_F(FatalExitDeathTest, LogsRunsTheShutdownAndEndsWithMinusOne)
{
    // The child starts the library and fails fatally; exiting with -1 shows up as status 255, its
    // low eight bits.
    EXPECT_EXIT(
        {
            if (StartLibrary() == 0) ExitWithFatalErrorFormat("致命的な失敗 %d", 7);
        },
        testing::ExitedWithCode(255), "");
    // The parent reads the log the child left on disk: the fatal message first, then the window
    // closing, then the dump.
    const auto lines = LogLinesWithoutStamps();
    const int fatal = LineOf(lines, "致命的な失敗 7");
    const int close = LineOf(lines, "ウインドウを閉じようとしています");
    const int dump = LineOf(lines, "Alloc memory dump");
    EXPECT_GE(fatal, 0);
    EXPECT_LT(fatal, close);
    EXPECT_LT(close, dump);
}

TEST_F(FatalExitDeathTest, BeforeStartUpOnlyLogsAndExits)
{
    EXPECT_EXIT(
        {
            GetCurrentDirectoryA(sizeof SysState.StartDirectory, SysState.StartDirectory);
            CreateLogFile();
            ExitWithFatalError("早すぎる失敗");
        },
        testing::ExitedWithCode(255), "");
    // Before start-up the message is the log's first line, and with no shutdown there is no dump.
    EXPECT_EQ(LogLinesWithoutStamps()[0], "早すぎる失敗");
    EXPECT_FALSE(Contains(ReadLogFile(), "Alloc memory dump"));
}

using NoDisplayDeathTest = StartupTest;

// Without a reachable display SDL would fall back to its headless driver and
// the program would run unseen; only an asked-for headless driver is taken.
TEST_F(NoDisplayDeathTest, StartWithoutADisplayFailsUnlessHeadlessWasAskedFor)
{
    // A process of its own: this one has its video up already.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // The threadsafe style re-executes the test program for the child instead of forking this
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child clears SDL_VIDEODRIVER and WAYLAND_DISPLAY and sets DISPLAY to one it cannot open.
    // It exits 3 only if the start failed and both the log and the debug output say why.
    // std::_Exit skips all cleanup, so the scratch folder is removed by hand first.
    EXPECT_EXIT(
        {
            unsetenv("SDL_VIDEODRIVER");
            unsetenv("WAYLAND_DISPLAY");
            setenv("DISPLAY", ":31999", 1);
            const int started = StartLibrary();
            const bool logged = Contains(ReadLogFile(), "ウインドウの作成に失敗しました") &&
                                Contains(CapturedDebugOutput(), "No display could be opened");
            std::error_code ec;
            if (const char* dir = std::getenv("ZARVO_TEST_DIR")) std::filesystem::remove_all(dir, ec);
            std::_Exit(started == -1 && logged ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
    GTEST_FLAG_SET(death_test_style, style);
}

using ProcessEndDeathTest = StartupTest;

namespace {

// Ends a child of a death test the way returning from main does (static
// state destroyed, exit handlers run), its scratch folder removed first.
[[noreturn]] void ExitLikeMainReturning(int code)
{
    // Unlike std::_Exit, std::exit runs static destructors and exit handlers, the path a return
    // from main takes.
    std::error_code ec;
    if (const char* dir = std::getenv("ZARVO_TEST_DIR")) std::filesystem::remove_all(dir, ec);
    std::exit(code);
}

} // namespace

// The audio thread mixes into the sound output's state until the device is
// closed; a program that never calls EndLibrary must not have it write into
// that state once it is destroyed (AddressSanitizer reports it).
TEST_F(ProcessEndDeathTest, ReturningFromMainWithoutEndLibraryWhileASoundPlaysEndsCleanly)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child writes a WAV ramp, starts it looping and waits 200 ms; codes 2 and 3 separate a
    // failed start or sound from the result, which must come through as 0.
    EXPECT_EXIT(
        {
            const Bytes wav = WriteWav(PcmFmtBody(2, 44100, 16), RampPcm16(44100 * 2));
            std::ofstream("tone.wav", std::ios::binary)
                .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
            if (StartLibrary() != 0) std::_Exit(2);
            const int sound = LoadSoundFile("tone.wav", 1, 0);
            if (sound == -1 || StartSound(sound, ZV_PLAY_LOOP, 1) != 0) std::_Exit(3);
            // Long enough for the audio thread to be mixing the loop.
            usleep(200 * 1000);
            ExitLikeMainReturning(0);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// A sanitizer's shadow memory cannot live under an address-space limit.
#if !defined(ZARVO_TEST_ASAN) && !defined(ZARVO_TEST_TSAN)
// With no memory left at all, entries that need some answer -1 instead of
// letting a std::bad_alloc end the process.
TEST_F(ProcessEndDeathTest, EntriesAnswerMinusOneWhenNoMemoryIsLeft)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Codes 2, 4 and 5 mark a failed setup step and 6 a wrong answer. The blocks are freed and the
    // limit restored before ExitLikeMainReturning so its exit handlers have memory to run with.
    EXPECT_EXIT(
        {
            if (StartLibrary() != 0) std::_Exit(2);
            std::vector<void*> hoard;
            hoard.reserve(1 << 20);
            // No more address space, then every free block of the heap taken.
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            const rlimit before = limit;
            long pages = 0;
            if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
                // statm's first field is the process's total size in pages; multiplied by the page
                // size it becomes the limit, so no further mapping fits.
                if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
                std::fclose(statm);
            }
            if (pages == 0) std::_Exit(4);
            limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
            if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(5);
            for (std::size_t size : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{64}, std::size_t{16}}) {
                // The hoard's room was reserved before the limit, so push_back never allocates;
                // the sizes go from 1 MiB down to 16 bytes so each smaller size takes what the
                // larger ones left.
                while (hoard.size() < hoard.capacity()) {
                    void* block = std::malloc(size);
                    if (block == nullptr) break;
                    hoard.push_back(block);
                }
            }
            const int graph = LoadGraphFile("Z:\\no\\such\\folder\\graph.png", 0);
            const int text = DrawFormattedText(0, 0, 0xFFFFFF, "%d", 1);
            for (void* block : hoard) std::free(block);
            setrlimit(RLIMIT_AS, &before);
            ExitLikeMainReturning(graph == -1 && (text == 0 || text == -1) ? 0 : 6);
        },
        testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}
#endif
