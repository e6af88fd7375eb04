// Entries that need a started library, called before StartLibrary and after
// EndLibrary: each answers -1 at once. They run in a child process, so an
// entry that waits for a window that does not exist fails the test instead
// of holding the suite.
#include <gtest/gtest.h>

#include <zarvo/api.h>
#include "support/library_fixture.h"
#include "support/wait_until.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

// Its own namespace: the program's test files also compile together.
namespace unstarted_test {

namespace {

struct Entry {
    const char* name;
    int (*call)();
};

const Entry kEntries[] = {
    {"DrawLineSegment", [] { return DrawLineSegment(0, 0, 10, 10, 0xFFFFFF, 1); }},
    {"DrawCircleShape", [] { return DrawCircleShape(20, 20, 5, 0xFFFFFF, 1); }},
    {"DrawGraphAt", [] { return DrawGraphAt(0, 0, 0, 0); }},
    {"DrawGraphRotated", [] { return DrawGraphRotated(10, 10, 1.0, 0.5, 0, 0, 0); }},
    {"DrawGraphRotatedPivot", [] { return DrawGraphRotatedPivot(10, 10, 2, 2, 1.0, 0.5, 0, 0, 0); }},
    {"DrawFormattedText", [] { return DrawFormattedText(0, 0, 0xFFFFFF, "%d", 1); }},
    {"EraseScreen", [] { return EraseScreen(); }},
    {"PresentScreen", [] { return PresentScreen(); }},
    {"SelectBlendMode", [] { return SelectBlendMode(ZV_BLEND_ALPHA, 128); }},
    {"SelectBrightness", [] { return SelectBrightness(128, 128, 128); }},
    {"SelectDrawTarget", [] { return SelectDrawTarget(ZV_SCREEN_BACK); }},
    {"LoadGraphFile", [] { return LoadGraphFile("missing.bmp", 0); }},
    {"GetPadInputBits", [] { return GetPadInputBits(ZV_PAD_1 | ZV_PAD_KEYBOARD); }},
    {"LoadSoundFile", [] { return LoadSoundFile("missing.wav", 1, -1); }},
    {"StartSound", [] { return StartSound(0, ZV_PLAY_WAIT, 1); }},
    {"HaltSound", [] { return HaltSound(0); }},
    {"SetSoundVolume", [] { return SetSoundVolume(128, 0); }},
};
constexpr std::size_t kCount = sizeof kEntries / sizeof kEntries[0];

// The answers of every entry in order, as far as the child came by the deadline.
std::vector<int> AnswersFromAChild()
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        for (const Entry& e : kEntries) {
            const int answer = e.call();
            if (write(fds[1], &answer, sizeof answer) != sizeof answer) _exit(1);
        }
        _exit(0);
    }
    close(fds[1]);
    std::vector<int> answers;
    bool ended = false;
    WaitUntil(
        [&] {
            pollfd p{fds[0], POLLIN, 0};
            while (!ended && poll(&p, 1, 0) > 0) {
                int answer = 0;
                ended = read(fds[0], &answer, sizeof answer) != sizeof answer;
                if (!ended) answers.push_back(answer);
            }
            return ended;
        },
        kOutcomeDeadline, std::chrono::milliseconds(10));
    close(fds[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return answers;
}

void ExpectEveryEntryRefuses()
{
    const std::vector<int> answers = AnswersFromAChild();
    for (std::size_t i = 0; i < kCount; ++i) {
        if (i >= answers.size()) {
            ADD_FAILURE() << kEntries[i].name << " did not return";
            return;
        }
        EXPECT_EQ(answers[i], -1) << kEntries[i].name;
    }
}

} // namespace

TEST_F(LibraryTest, EntriesNeedingTheLibraryAnswerMinusOneBeforeItStarts)
{
    ExpectEveryEntryRefuses();
}

TEST_F(LibraryTest, EntriesNeedingTheLibraryAnswerMinusOneAfterItEnds)
{
    ASSERT_EQ(StartDrawingLibrary(320, 240, 32), 0);
    EndDrawingLibrary();
    ExpectEveryEntryRefuses();
}

} // namespace unstarted_test
