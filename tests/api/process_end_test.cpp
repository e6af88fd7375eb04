// Programs that end in ways of their own: the entries and EndLibrary called
// while the process ends, as a program's own globals and exit handlers call
// them; a program that uses fontconfig itself; a program that runs the
// library on a thread of its own. With a sound playing and graphs and text
// drawn, the child process ends with status 0 and without a sanitizer report.
#include <gtest/gtest.h>

#include <zarvo/api.h>
#include "support/image_fixtures.h"
#include "support/sanitizers.h"
#include "support/sound_fixtures.h"

#include <SDL.h>
#include <fontconfig/fontconfig.h>
#if defined(ZARVO_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

// Its own namespace: the program's test files also compile together.
namespace process_end_test {

namespace {

int g_graph = -1;
int g_sound = -1;

// A last frame drawn and shown, a sound halted, then the end: each answers
// as it would in the middle of the program, and the entries see the library
// ended. Any other outcome ends the process with a status of its own.
void EndTheLibraryOrFail()
{
    if (EraseScreen() != 0 || DrawGraphAt(40, 40, g_graph, 1) != 0 ||
        DrawGraphRotated(80, 80, 2.0, 1.0, g_graph, 1, 1) != 0 ||
        DrawFormattedText(20, 380, 0xFFFFFF, "%s", "さようなら") != 0 || PresentScreen() != 0 ||
        HaltSound(g_sound) != 0)
        std::_Exit(8);
    if (EndLibrary() != 0) std::_Exit(5);
    if (DrawFormattedText(0, 0, 0xFFFFFF, "%d", 1) != -1) std::_Exit(6);
}

// A program's global: this file is linked ahead of the library, so it is
// made before the library's own static state and destroyed after it.
struct EndsAtDestruction {
    bool armed = false;
    ~EndsAtDestruction()
    {
        if (armed) EndTheLibraryOrFail();
    }
} g_endsAtDestruction;

void EndAtExit()
{
    EndTheLibraryOrFail();
}

// Starts the library and leaves it busy: a looping sound, graphs, shapes
// and text drawn and presented, a graph and text drawn after the present.
void StartBusyLibrary(bool direct3D)
{
    PngSpec png;
    png.width = 16;
    png.height = 8;
    png.colorType = 6;  // RGBA
    for (int i = 0; i < png.width * png.height; ++i)
        png.samples.insert(png.samples.end(), {static_cast<std::uint8_t>(i * 7), 0x80, 0x40, 0xC0});
    WriteFileBytes("sprite.png", WritePng(png));
    WriteFileBytes("tone.wav", WriteWav(PcmFmtBody(2, 44100, 16), RampPcm16(44100 * 2)));

    SelectDirect3D(direct3D ? 1 : 0);
    SelectWindowMode(ZV_WINDOW_MODE_WINDOWED);
    if (StartLibrary() != 0) std::_Exit(2);
    g_sound = LoadSoundFile("tone.wav", 2, -1);
    if (g_sound == -1 || StartSound(g_sound, ZV_PLAY_LOOP, 1) != 0) std::_Exit(3);
    g_graph = LoadGraphFile("sprite.png", 0);
    if (g_graph == -1) std::_Exit(4);
    EraseScreen();
    DrawGraphAt(10, 10, g_graph, 1);
    DrawGraphRotated(100, 100, 1.5, 0.5, g_graph, 1, 0);
    DrawLineSegment(0, 0, 200, 120, 0xFFFFFF, 2);
    DrawCircleShape(300, 200, 40, 0x00FF00, 1);
    DrawFormattedText(20, 300, 0xFFFFFF, "終わり %d", 42);
    PresentScreen();
    DrawGraphAt(30, 30, g_graph, 0);
    DrawFormattedText(20, 340, 0xFFFF00, "%s", "まだ描いている");
}

// The child's error output holds no report of AddressSanitizer, LeakSanitizer
// or UndefinedBehaviorSanitizer.
class NoSanitizerReport final : public testing::MatcherInterface<const std::string&> {
public:
    bool MatchAndExplain(const std::string& output, testing::MatchResultListener*) const override
    {
        return output.find("Sanitizer") == std::string::npos && output.find("runtime error") == std::string::npos;
    }
    void DescribeTo(std::ostream* os) const override { *os << "holds no sanitizer report"; }
};

testing::Matcher<const std::string&> WithoutSanitizerReport()
{
    return testing::MakeMatcher(new NoSanitizerReport);
}

// Ends the child with status 0, or 13 when the leak check finds blocks
// nothing points to: the check a sanitized run makes at the exit may be off
// (a whole program's run checks once, at its end), this one is not.
[[noreturn]] void ExitCheckingLeaks()
{
#if defined(ZARVO_TEST_ASAN)
    if (__lsan_do_recoverable_leak_check() != 0) std::_Exit(13);
#endif
    std::exit(0);
}

// Each case runs in a process of its own, started afresh, so the order the
// statics were made in is the program's.
class FreshProcessDeathTest : public testing::Test {
protected:
    void SetUp() override
    {
        style_ = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override { GTEST_FLAG_SET(death_test_style, style_); }

private:
    std::string style_;
};

class ProcessEndDeathTest : public FreshProcessDeathTest, public testing::WithParamInterface<bool> {};

TEST_P(ProcessEndDeathTest, EndLibraryFromAGlobalsDestructorEndsCleanly)
{
    EXPECT_EXIT(
        {
            StartBusyLibrary(GetParam());
            g_endsAtDestruction.armed = true;
            std::exit(0);
        },
        testing::ExitedWithCode(0), WithoutSanitizerReport());
}

TEST_P(ProcessEndDeathTest, EndLibraryFromAnExitHandlerRegisteredBeforeTheStartEndsCleanly)
{
    EXPECT_EXIT(
        {
            if (std::atexit(EndAtExit) != 0) std::_Exit(7);
            StartBusyLibrary(GetParam());
            std::exit(0);
        },
        testing::ExitedWithCode(0), WithoutSanitizerReport());
}

// A program that holds a font set of its own from fontconfig's default
// configuration across the library's start and end: the library's end
// leaves fontconfig to the program, which goes on with its set and then
// ends fontconfig itself (which would fail an assertion were a configuration
// the library read still held).
TEST_F(FreshProcessDeathTest, AProgramsOwnFontconfigOutlivesEndLibrary)
{
    EXPECT_EXIT(
        {
            if (FcInit() != FcTrue) std::_Exit(10);
            FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
            FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result = FcResultNoMatch;
            // A sorted set holds the very fonts of fontconfig's caches.
            FcFontSet* own = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
            FcPatternDestroy(pattern);
            if (own == nullptr || own->nfont == 0) std::_Exit(11);
            StartBusyLibrary(false);
            EndTheLibraryOrFail();
            FcChar8* file = nullptr;
            if (FcPatternGetString(own->fonts[own->nfont - 1], FC_FILE, 0, &file) != FcResultMatch) std::_Exit(12);
            FcFontSetDestroy(own);
            FcFini();
            ExitCheckingLeaks();
        },
        testing::ExitedWithCode(0), WithoutSanitizerReport());
}

// A program that starts, uses and ends the library on a thread of its own,
// then ends that thread: what the window system's library kept for the
// thread goes with the thread.
TEST_F(FreshProcessDeathTest, ALibraryRunOnASecondThreadEndsCleanly)
{
    EXPECT_EXIT(
        {
            std::thread program([] {
                StartBusyLibrary(false);
                EndTheLibraryOrFail();
            });
            program.join();
            ExitCheckingLeaks();
        },
        testing::ExitedWithCode(0), WithoutSanitizerReport());
}

std::atomic<int> g_ownValuesDestroyed{0};

void DestroyOwnValue(void* value)
{
    delete static_cast<int*>(value);
    ++g_ownValuesDestroyed;
}

// A value the program keeps in SDL's thread storage on the thread that runs
// the library: the library's end leaves it to the program, which still
// reads it; it goes, its destructor run once, when the thread ends.
TEST_F(FreshProcessDeathTest, AProgramsOwnSdlThreadValueOutlivesEndLibraryAndGoesWithItsThread)
{
    EXPECT_EXIT(
        {
            std::thread program([] {
                const SDL_TLSID id = SDL_TLSCreate();
                int* value = new int(42);
                if (id == 0 || SDL_TLSSet(id, value, DestroyOwnValue) != 0) std::_Exit(20);
                StartBusyLibrary(false);
                EndTheLibraryOrFail();
                if (g_ownValuesDestroyed != 0) std::_Exit(21);
                if (SDL_TLSGet(id) != value || *value != 42) std::_Exit(22);
            });
            program.join();
            if (g_ownValuesDestroyed != 1) std::_Exit(23);
            ExitCheckingLeaks();
        },
        testing::ExitedWithCode(0), WithoutSanitizerReport());
}

// A start refused on a thread of the program's own, for want of a display:
// what SDL kept for the thread (the reason it gave) goes with the thread.
TEST_F(FreshProcessDeathTest, AStartRefusedOnASecondThreadEndsCleanly)
{
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "x11", 1);
            unsetenv("DISPLAY");
            std::thread program([] {
                if (StartLibrary() != -1) std::_Exit(24);
            });
            program.join();
            ExitCheckingLeaks();
        },
        testing::ExitedWithCode(0), WithoutSanitizerReport());
}

INSTANTIATE_TEST_SUITE_P(Backends, ProcessEndDeathTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Direct3D" : "Software";
                         });

} // namespace

} // namespace process_end_test
