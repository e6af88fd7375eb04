// The DirectSound stand-in through the null device on its manual clock:
// what the mixer sums, how cursors, loops and ends behave, Lock's two
// pieces, the refusals, faults and the device list; the kernel clock over a
// long idle, and what reaches an SDL device (its disk driver).
#include "platform/com/com.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/mixer.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/module.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The status of a playing buffer once it has ended by itself, or when the
// deadline ran out; Sleep moves the kernel clock the null device follows.
DWORD PlayToTheEnd(IDirectSoundBuffer* b)
{
    // Seeded as playing, so if the deadline passes before GetStatus ever reports an end, the
    // caller still sees the PLAYING bit set.
    DWORD status = DSBSTATUS_PLAYING;
    WaitUntil([&] {
        // Each poll sleeps a millisecond so the kernel clock, which the null device follows, moves
        // on between status checks.
        Sleep(1);
        b->GetStatus(&status);
        return (status & DSBSTATUS_PLAYING) == 0;
    }, kOutcomeDeadline, std::chrono::milliseconds(0));
    return status;
}

// Block align is the bytes in one frame: stereo 16-bit gives 2 * 16 / 8 = 4, and at 44100 Hz the
// average rate is then 176400 bytes a second.
WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Each test gets a fresh DirectSound object on the null device with a manual clock, so nothing is
// mixed until a test advances it. TearDown restores the SDL-then-null output and the kernel clock,
// then checks that every buffer was released.
class DirectSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Faults and device caps left by an earlier test are cleared before the object is created,
        // so they cannot fail this test's setup.
        ClearSoundFaults();
        SetSoundDeviceCaps(nullptr);
        SelectSoundOutput(SoundOutputChoice::NullOnly);
        // With the manual clock, mixing happens only inside AdvanceNullSoundDevice, so the frame
        // counts captured below are exact.
        SelectNullSoundClock(NullSoundClock::Manual);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, 7, IID_IDirectSound, reinterpret_cast<void**>(&ds)),
                  S_OK);
        ASSERT_EQ(ds->Initialize(nullptr), DS_OK);
        ASSERT_EQ(IsNullSoundDeviceOpen(), 1);
        // The mixer's period in frames; the tests size their buffers and advance the device in
        // multiples of it.
        period = GetSoundMixerPeriodFrames();
    }

    void TearDown() override
    {
        // Buffers are released before the device object, so that the live-buffer count checked at
        // the end can drop to zero.
        for (IDirectSoundBuffer* b : buffers) b->Release();
        ds->Release();
        CoUninitialize();
        SelectSoundOutput(SoundOutputChoice::SdlThenNull);
        SelectNullSoundClock(NullSoundClock::Kernel);
        ClearSoundFaults();
        // Any buffer a test made and left unreleased shows up here as a nonzero count.
        EXPECT_EQ(GetLiveSoundBufferCount(), 0);
    }

    // Creates a secondary buffer and records each non-null one for release in TearDown; the
    // default flags are passed through as given.
    IDirectSoundBuffer* Make(WAVEFORMATEX format, DWORD bytes, DWORD flags = 0x80E2)
    {
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = flags;
        desc.dwBufferBytes = bytes;
        desc.lpwfxFormat = &format;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
        if (b != nullptr) buffers.push_back(b);
        return b;
    }

    // Only the first piece of the lock is written. A lock from offset 0 of at most the buffer's
    // size comes back as one piece, as the Lock test below shows with 4000 bytes and a null second
    // pointer.
    static void Fill(IDirectSoundBuffer* b, const void* data, DWORD bytes)
    {
        void* p1;
        void* p2;
        DWORD s1, s2;
        ASSERT_EQ(b->Lock(0, bytes, &p1, &s1, &p2, &s2, 0), DS_OK);
        std::memcpy(p1, data, s1);
        ASSERT_EQ(b->Unlock(p1, s1, p2, s2), DS_OK);
    }

    IDirectSound* ds = nullptr;
    std::vector<IDirectSoundBuffer*> buffers;
    DWORD period = 0;
};

// Gives a repeatable sawtooth within ±10000: sample i is (i * 97) mod 20000 minus 10000, so i = 1
// gives -9903.
std::vector<std::int16_t> Ramp(std::size_t samples)
{
    std::vector<std::int16_t> v(samples);
    for (std::size_t i = 0; i < samples; ++i) v[i] = static_cast<std::int16_t>((i * 97) % 20000 - 10000);
    return v;
}

TEST_F(DirectSoundTest, DuplicatesShareDataAndTheMixIsTheirSumAtTheirVolumes)
{
    // Three periods plus 100 frames, so each copy ends partway through a mixer period.
    const DWORD frames = period * 3 + 100;
    auto pcm = Ramp(frames);  // mono 16-bit
    // Mono 16-bit at the output rate, so one buffer frame maps to one output frame with no rate
    // change; each frame is 2 bytes.
    IDirectSoundBuffer* first = Make(Pcm(1, GetSoundOutputRate(), 16), frames * 2);
    Fill(first, pcm.data(), frames * 2);
    IDirectSoundBuffer* dup[2];
    // Only the first buffer is filled. The expected mix below still counts pcm for all three,
    // which holds only if the duplicates share its samples.
    for (auto& d : dup) {
        ASSERT_EQ(ds->DuplicateSoundBuffer(first, &d), DS_OK);
        buffers.push_back(d);
    }
    const LONG volumes[3] = {-1707, 0, -2406};
    IDirectSoundBuffer* all[3] = {first, dup[0], dup[1]};
    StartNullSoundCapture();
    // Each buffer starts one period after the one before it, so buffer i's sound begins at output
    // frame i * period.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(all[i]->SetVolume(volumes[i]), DS_OK);
        ASSERT_EQ(all[i]->Play(0, 0, 0), DS_OK);
        AdvanceNullSoundDevice(period);
    }
    // Three periods during the starts plus four more give 7 periods of stereo floats. The last
    // buffer starts at 2 * period and lasts 3 * period + 100 frames, so it ends before the capture
    // does.
    AdvanceNullSoundDevice(period * 4);
    std::vector<float> out = TakeNullSoundCapture();
    ASSERT_EQ(out.size(), static_cast<std::size_t>(period) * 7 * 2);
    for (std::size_t t = 0; t < out.size() / 2; ++t) {
        double expected = 0;
        for (int i = 0; i < 3; ++i) {
            const std::size_t start = static_cast<std::size_t>(i) * period;
            // Buffer i adds to frame t while t lies in [start, start + frames). Its gain is
            // 10^(volume / 2000): -1707 gives about 0.140, 0 gives 1 and -2406 gives about 0.063.
            if (t >= start && t - start < frames)
                expected += pcm[t - start] / 32768.0 * std::pow(10.0, volumes[i] / 2000.0);
        }
        ASSERT_NEAR(out[2 * t], expected, 1e-5) << "frame " << t;
        // A mono buffer with no pan reaches both channels equally.
        ASSERT_EQ(out[2 * t], out[2 * t + 1]);
    }
    // Seeded with a nonzero value so that a call leaving it untouched fails the check. By now the
    // first buffer has played out, so no status bits are set.
    DWORD status = 9;
    ASSERT_EQ(first->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
}

TEST_F(DirectSoundTest, LoopsWrapWithoutAGapAndOneShotsStopAndRewind)
{
    // With 300 frames the loop's seam falls inside a mixer period, so a gap or a repeat at the
    // wrap would show up in the comparison below.
    const DWORD frames = 300;  // not a whole number of periods
    auto pcm = Ramp(frames * 2);  // stereo 16-bit
    // Stereo 16-bit is 4 bytes a frame, so 300 frames take 1200 bytes.
    IDirectSoundBuffer* loop = Make(Pcm(2, GetSoundOutputRate(), 16), frames * 4);
    Fill(loop, pcm.data(), frames * 4);
    StartNullSoundCapture();
    ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // Drained in two parts: the capture runs on between them.
    AdvanceNullSoundDevice(period);
    // Drain returns the first period's frames while capturing goes on, so the later Take returns
    // only the next two periods.
    std::vector<float> out = DrainNullSoundCapture();
    AdvanceNullSoundDevice(period * 2);
    const std::vector<float> rest = TakeNullSoundCapture();
    out.insert(out.end(), rest.begin(), rest.end());
    ASSERT_EQ(out.size(), static_cast<std::size_t>(period) * 3 * 2);
    for (std::size_t t = 0; t < out.size() / 2; ++t) {
        // Output frame t plays buffer frame t mod 300 at unity gain, converted as sample / 32768.
        ASSERT_FLOAT_EQ(out[2 * t], pcm[(t % frames) * 2] / 32768.0f) << t;
        ASSERT_FLOAT_EQ(out[2 * t + 1], pcm[(t % frames) * 2 + 1] / 32768.0f) << t;
    }
    DWORD status = 0, play = 0, write = 0;
    loop->GetStatus(&status);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    loop->GetCurrentPosition(&play, &write);
    // The play cursor counts bytes: the frames played mod 300, times 4. With a 256-frame period,
    // for example, 768 mod 300 = 168 frames, which is 672 bytes.
    EXPECT_EQ(play, (period * 3 % frames) * 4);

    // Stopping keeps the cursor; a one-shot play runs to the end, then rewinds.
    ASSERT_EQ(loop->Stop(), DS_OK);
    // The mixer does not advance a stopped buffer, so the cursor read next must still equal play.
    AdvanceNullSoundDevice(period);
    DWORD kept = 0;
    loop->GetCurrentPosition(&kept, nullptr);
    EXPECT_EQ(kept, play);
    // Without the looping flag the buffer plays from the kept cursor to its end. After that it
    // reports no status bits and its cursor is back at 0.
    ASSERT_EQ(loop->Play(0, 0, 0), DS_OK);
    AdvanceNullSoundDevice(period);
    loop->GetStatus(&status);
    EXPECT_EQ(status, 0u);
    loop->GetCurrentPosition(&kept, nullptr);
    EXPECT_EQ(kept, 0u);
}

TEST_F(DirectSoundTest, CursorsFollowTheBuffersOwnRateInMixerPeriods)
{
    const DWORD rate = GetSoundOutputRate();
    struct Case {
        DWORD rate;
        DWORD frequency;
        DWORD framesPerPeriod;
    } cases[] = {{rate, 0, period}, {rate / 2, 0, period / 2}, {rate, rate * 2, period * 2}};
    for (const Case& c : cases) {
        // 8-bit mono, so one byte is one frame and the buffer holds one second.
        IDirectSoundBuffer* b = Make(Pcm(1, c.rate, 8), c.rate);
        if (c.frequency != 0) {
            ASSERT_EQ(b->SetFrequency(c.frequency), DS_OK);
        }
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        DWORD play = 1;
        // Cursors move only in whole mixer periods, so one frame short of a period leaves them at
        // 0.
        AdvanceNullSoundDevice(period - 1);  // not yet a whole period
        b->GetCurrentPosition(&play, nullptr);
        EXPECT_EQ(play, 0u);
        AdvanceNullSoundDevice(1);
        b->GetCurrentPosition(&play, nullptr);
        EXPECT_EQ(play, c.framesPerPeriod) << c.rate << " " << c.frequency;
        b->Stop();
    }
}

TEST_F(DirectSoundTest, PanLowersOnlyTheFarSide)
{
    // Unsigned 8-bit 255 is 127 above the midpoint of 128, so it mixes to 127 / 128.
    std::vector<std::uint8_t> full(period, 255);  // 8-bit mono, near full scale
    IDirectSoundBuffer* b = Make(Pcm(1, GetSoundOutputRate(), 8), period);
    Fill(b, full.data(), period);
    // A pan of 2000 scales the left side by 10^(-2000 / 2000) = 0.1 and leaves the right at full
    // level, as the expectations below check.
    ASSERT_EQ(b->SetPan(2000), DS_OK);
    LONG pan = 0;
    ASSERT_EQ(b->GetPan(&pan), DS_OK);
    EXPECT_EQ(pan, 2000);
    StartNullSoundCapture();
    b->Play(0, 0, 0);
    AdvanceNullSoundDevice(period);
    std::vector<float> out = TakeNullSoundCapture();
    EXPECT_NEAR(out[1], 127.0 / 128.0, 1e-6);
    EXPECT_NEAR(out[0], 127.0 / 128.0 * 0.1, 1e-6);
}

TEST_F(DirectSoundTest, LockSplitsAtTheEndAndPositionsAreChecked)
{
    // 22050 Hz stereo 16-bit takes 4 bytes a frame, and 4000 bytes make 1000 frames.
    IDirectSoundBuffer* b = Make(Pcm(2, 22050, 16), 4000);
    void* p1;
    void* p2;
    DWORD s1, s2;
    // A lock from 3600 for 1000 bytes runs past the end at 4000. It splits into 400 bytes there
    // and 600 bytes from the start, so the first pointer lies 3600 bytes past the second.
    ASSERT_EQ(b->Lock(3600, 1000, &p1, &s1, &p2, &s2, 0), DS_OK);
    EXPECT_EQ(s1, 400u);
    EXPECT_EQ(s2, 600u);
    EXPECT_EQ(static_cast<std::uint8_t*>(p1) - static_cast<std::uint8_t*>(p2), 3600);
    ASSERT_EQ(b->Unlock(p1, s1, p2, s2), DS_OK);
    ASSERT_EQ(b->Lock(0, 4000, &p1, &s1, &p2, &s2, 0), DS_OK);
    EXPECT_EQ(s1, 4000u);
    EXPECT_EQ(p2, nullptr);
    // Three locks are refused: one at an offset equal to the size, one longer than the buffer, and
    // one of zero length.
    EXPECT_EQ(b->Lock(4000, 4, &p1, &s1, &p2, &s2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 4001, &p1, &s1, &p2, &s2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 0, &p1, &s1, &p2, &s2, 0), DSERR_INVALIDPARAM);

    DWORD play;
    // 1003 is not a multiple of the 4-byte frame, so the cursor is set to 1000.
    ASSERT_EQ(b->SetCurrentPosition(1003), DS_OK);  // rounds down to a frame
    b->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 1000u);
    EXPECT_EQ(b->SetCurrentPosition(4000), DSERR_INVALIDPARAM);
    // A volume above 0 or below -10000 is refused, and so is a frequency of 99.
    EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetFrequency(99), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, RefusesWhatItCannotPlay)
{
    struct Case {
        WAVEFORMATEX format;
        DWORD bytes;
        DWORD flags;
    } cases[] = {
        {Pcm(3, 44100, 16), 600, 0},
        {Pcm(1, 44100, 12), 600, 0},
        {Pcm(1, 99, 16), 600, 0},
        {Pcm(2, 44100, 16), 2, 0},           // below the minimum size
        {Pcm(2, 44100, 16), 0x10000000, 0},  // above the maximum
        {Pcm(1, 44100, 16), 600, DSBCAPS_PRIMARYBUFFER},
    };
    for (const Case& c : cases) {
        WAVEFORMATEX f = c.format;
        DSBUFFERDESC desc{sizeof(DSBUFFERDESC), c.flags, c.bytes, 0, &f, {}};
        // Seeded with a non-null pointer so the check below proves that a refusal writes null.
        IDirectSoundBuffer* b = reinterpret_cast<IDirectSoundBuffer*>(1);
        EXPECT_TRUE(FAILED(ds->CreateSoundBuffer(&desc, &b, nullptr))) << f.nChannels << " " << f.wBitsPerSample;
        EXPECT_EQ(b, nullptr);
    }
    WAVEFORMATEX adpcm = Pcm(1, 44100, 16);
    adpcm.wFormatTag = WAVE_FORMAT_ADPCM;
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0, 600, 0, &adpcm, {}};
    IDirectSoundBuffer* b = nullptr;
    // An ADPCM tag, even with PCM-shaped fields, gets the specific bad-format error rather than a
    // generic failure.
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DSERR_BADFORMAT);

    // A buffer without volume control refuses a volume.
    IDirectSoundBuffer* plain = Make(Pcm(2, 44100, 16), 400, DSBCAPS_STATIC | DSBCAPS_GLOBALFOCUS);
    EXPECT_EQ(plain->SetVolume(-100), DSERR_CONTROLUNAVAIL);

    // A second object that was never initialized refuses to create buffers.
    IDirectSound* fresh = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, 7, IID_IDirectSound, reinterpret_cast<void**>(&fresh)), S_OK);
    WAVEFORMATEX f = Pcm(2, 44100, 16);
    DSBUFFERDESC ok{sizeof(DSBUFFERDESC), 0, 400, 0, &f, {}};
    EXPECT_EQ(fresh->CreateSoundBuffer(&ok, &b, nullptr), DSERR_UNINITIALIZED);
    fresh->Release();
}

TEST_F(DirectSoundTest, FaultsFailTheChosenCallsOnly)
{
    IDirectSoundBuffer* first = Make(Pcm(2, 44100, 16), 400);
    // The count is how many calls of that kind succeed before the fault hits. A count of 1 lets
    // one duplicate through; a count of 0 fails the very first Lock.
    SetSoundFault(SoundFault::Duplicate, 1);
    IDirectSoundBuffer* d = nullptr;
    ASSERT_EQ(ds->DuplicateSoundBuffer(first, &d), DS_OK);
    buffers.push_back(d);
    EXPECT_TRUE(FAILED(ds->DuplicateSoundBuffer(first, &d)));
    EXPECT_EQ(d, nullptr);
    SetSoundFault(SoundFault::Lock, 0);
    void* p1;
    DWORD s1;
    EXPECT_TRUE(FAILED(first->Lock(0, 4, &p1, &s1, nullptr, nullptr, 0)));
    // The failed duplicate made no buffer, so only the original and the one good duplicate are
    // live.
    EXPECT_EQ(GetLiveSoundBufferCount(), 2);
}

// Appends "module|description" for each device and returns TRUE so the enumeration goes on.
BOOL CollectDevice(GUID*, LPCSTR description, LPCSTR module, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(std::string(module) + "|" + description);
    return TRUE;
}

TEST_F(DirectSoundTest, TheDeviceListNamesTheNullOutputAndIsReachedByName)
{
    HMODULE dll = LoadLibraryA("dsound.dll");
    ASSERT_NE(dll, nullptr);
    auto enumerate = reinterpret_cast<decltype(&DirectSoundEnumerateA)>(GetProcAddress(dll, "DirectSoundEnumerateA"));
    ASSERT_NE(enumerate, nullptr);
    // The library exports the enumerate entry point but not DirectSoundCreate8.
    EXPECT_EQ(GetProcAddress(dll, "DirectSoundCreate8"), nullptr);
    std::vector<std::string> devices;
    ASSERT_EQ(enumerate(CollectDevice, &devices), DS_OK);
    // Two entries are listed: the primary driver with an empty module name, then the open output,
    // which here is the null device.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0], "|Primary Sound Driver");
    EXPECT_EQ(devices[1].substr(0, 5), "null|");
    EXPECT_TRUE(FreeLibrary(dll));

    // While the module is hidden, loading it by name fails; unhiding it restores normal loading.
    HideModule("DSOUND.DLL", true);
    EXPECT_EQ(LoadLibraryA("DSOUND.DLL"), nullptr);
    HideModule("DSOUND.DLL", false);

    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(ds->GetCaps(&caps), DS_OK);
    EXPECT_EQ(caps.dwMaxSecondarySampleRate, DSBFREQUENCY_MAX);
    EXPECT_NE(caps.dwFlags & DSCAPS_PRIMARYSTEREO, 0u);
}

TEST(DirectSoundOutput, TheNullDeviceFollowsTheKernelClockWhenNoDeviceOpens)
{
    SelectSoundOutput(SoundOutputChoice::NullOnly);
    SelectNullSoundClock(NullSoundClock::Kernel);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    IDirectSound* ds = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, 7, IID_IDirectSound, reinterpret_cast<void**>(&ds)), S_OK);
    ASSERT_EQ(ds->Initialize(nullptr), DS_OK);
    // Initializing the same object a second time is refused.
    EXPECT_EQ(ds->Initialize(nullptr), DSERR_ALREADYINITIALIZED);
    WAVEFORMATEX f = Pcm(2, 44100, 16);
    // 4 * 4410 bytes of stereo 16-bit is 4410 frames, a tenth of a second at 44100 Hz, so it ends
    // on its own while PlayToTheEnd sleeps.
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0x80E2, 4 * 4410, 0, &f, {}};
    IDirectSoundBuffer* b = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
    b->Play(0, 0, 0);
    EXPECT_EQ(PlayToTheEnd(b), 0u);  // a tenth of a second ends by itself
    b->Release();
    ds->Release();
    CoUninitialize();
    SelectSoundOutput(SoundOutputChoice::SdlThenNull);
}

TEST(DirectSoundOutput, CursorsStayTrueToTheKernelClockOverALongIdle)
{
    UseManualClock(1000, 0);
    SelectSoundOutput(SoundOutputChoice::NullOnly);
    SelectNullSoundClock(NullSoundClock::Kernel);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    IDirectSound* ds = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, 7, IID_IDirectSound, reinterpret_cast<void**>(&ds)), S_OK);
    ASSERT_EQ(ds->Initialize(nullptr), DS_OK);
    const DWORD out = GetSoundOutputRate();
    const DWORD period = GetSoundMixerPeriodFrames();
    // 30 s sounds (8-bit mono), left without a buffer call for the idle time.
    const struct {
        DWORD rate;
        DWORD flags;
        DWORD idleSeconds;
        DWORD status;
        ULONGLONG seconds;  // where the cursor should stand
    } cases[] = {
        {out, 0, 20, DSBSTATUS_PLAYING, 20},
        {out / 2, 0, 20, DSBSTATUS_PLAYING, 20},
        {out, DSBPLAY_LOOPING, 50, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING, 20},
        {out / 2, DSBPLAY_LOOPING, 3600 * 5 + 5, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING, 5},
        {out, 0, 40, 0, 0},
    };
    for (const auto& c : cases) {
        WAVEFORMATEX f = Pcm(1, c.rate, 8);
        DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0x80E2, 30 * c.rate, 0, &f, {}};
        IDirectSoundBuffer* b = nullptr;
        ASSERT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
        // Starts on a period boundary, so the due time is counted in whole periods.
        const ULONGLONG startFrames = (ReadClockMicroseconds() - 1000000) * out / 1000000 / period * period;
        ASSERT_EQ(b->Play(0, 0, c.flags), DS_OK);
        AdvanceManualClock(c.idleSeconds * 1000000ull);
        DWORD status = 9, play = 1;
        ASSERT_EQ(b->GetStatus(&status), DS_OK);
        ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
        EXPECT_EQ(status, c.status) << c.rate << " after " << c.idleSeconds << " s";
        // A one-shot idled 40 s past its 30 s length has ended, so only the rewound cursor is
        // checked.
        if (c.status != 0) {
            const ULONGLONG due = (ReadClockMicroseconds() - 1000000) * out / 1000000 / period * period - startFrames;
            // Elapsed output frames are scaled to the buffer's own rate and wrapped at its 30 s
            // length. The half-rate loop idling 18005 s stands at 5 s; the 50 s loop stands at 20
            // s.
            const ULONGLONG expected = due * c.rate / out % (30ull * c.rate);
            EXPECT_EQ(play, expected) << c.rate << " after " << c.idleSeconds << " s";
            // A separate check that the cursor lies within a period of the table's seconds at the
            // buffer's rate.
            EXPECT_NEAR(static_cast<double>(play), static_cast<double>(c.seconds * c.rate), period) << c.rate;
        } else {
            EXPECT_EQ(play, 0u);
        }
        b->Release();
    }
    ds->Release();
    CoUninitialize();
    SelectSoundOutput(SoundOutputChoice::SdlThenNull);
    UseRealClock();
    SelectNullSoundClock(NullSoundClock::Kernel);
}

} // namespace

namespace {

TEST(DirectSoundOutput, SdlAudioIsTriedFirstAndTheNullDeviceTakesOverWhenItFails)
{
    const struct {
        const char* driver;
        int null;
        const char* module;
    } cases[] = {{"dummy", 0, "dummy|"}, {"no-such-driver", 1, "null|"}};
    for (const auto& c : cases) {
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        SelectSoundOutput(SoundOutputChoice::SdlThenNull);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        IDirectSound* ds = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, 7, IID_IDirectSound, reinterpret_cast<void**>(&ds)),
                  S_OK);
        ASSERT_EQ(ds->Initialize(nullptr), DS_OK) << c.driver;
        EXPECT_EQ(IsNullSoundDeviceOpen(), c.null) << c.driver;
        std::vector<std::string> devices;
        DirectSoundEnumerateA(CollectDevice, &devices);
        ASSERT_GE(devices.size(), 2u);
        // The second enumerated entry names the module of whichever output was opened.
        EXPECT_EQ(devices[1].substr(0, std::strlen(c.module)), c.module);
        ds->Release();
        CoUninitialize();
    }
    // Puts the dummy driver back for the tests that follow.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST(DirectSoundOutput, MixedValuesBecomeDeviceSamplesRoundedAndClamped)
{
    const struct {
        float value;
        int sample;
    } cases[] = {{1.5f, 32767},          {1.0f, 32767},           {-1.0f, -32768},         {-3.0f, -32768},
                 {100.6f / 32768, 101},  {-100.6f / 32768, -101}, {100.4f / 32768, 100},   {0.0f, 0}};
    // Values are scaled by 32768, rounded to nearest and clamped to the 16-bit range. So 1.0
    // becomes 32768 and is clamped to 32767, 100.6 / 32768 becomes 101, and 100.4 / 32768 becomes
    // 100.
    for (const auto& c : cases) EXPECT_EQ(MixToSample16(c.value), c.sample) << c.value;
}

TEST(DirectSoundOutput, AFullVolumeBufferWithoutPanReachesTheSdlDeviceUnchanged)
{
    // SDL's disk driver writes what the device is given to a file.
    const std::string path = "device-out.raw";
    // SDL's disk driver writes the device's samples to the file named in SDL_DISKAUDIOFILE.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    SelectSoundOutput(SoundOutputChoice::SdlThenNull);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    IDirectSound* ds = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectSound, nullptr, 7, IID_IDirectSound, reinterpret_cast<void**>(&ds)), S_OK);
    ASSERT_EQ(ds->Initialize(nullptr), DS_OK);
    // The disk driver opened, so the sound goes to SDL and not to the null device.
    ASSERT_EQ(IsNullSoundDeviceOpen(), 0);

    // Stereo 16-bit at the device's rate: the extremes, values near zero, a ramp.
    std::vector<std::int16_t> pcm = {32767, -32768, 1, -1, 32766, -32767, 2, -2};
    for (std::int16_t v : Ramp(4000)) pcm.push_back(v);
    const DWORD bytes = static_cast<DWORD>(pcm.size() * 2);
    WAVEFORMATEX f = Pcm(2, GetSoundOutputRate(), 16);
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0x80E2, bytes, 0, &f, {}};
    IDirectSoundBuffer* b = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
    void* p1;
    void* p2;
    DWORD s1, s2;
    ASSERT_EQ(b->Lock(0, bytes, &p1, &s1, &p2, &s2, 0), DS_OK);
    std::memcpy(p1, pcm.data(), bytes);
    ASSERT_EQ(b->Unlock(p1, s1, p2, s2), DS_OK);
    // At full volume with a centred pan no gain is applied, so even the extremes should pass
    // through unchanged.
    ASSERT_EQ(b->SetVolume(DSBVOLUME_MAX), DS_OK);
    ASSERT_EQ(b->SetPan(0), DS_OK);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    EXPECT_EQ(PlayToTheEnd(b), 0u);
    b->Release();
    ds->Release();  // closes the device, which flushes the file
    CoUninitialize();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("SDL_DISKAUDIOFILE");

    std::ifstream in(path, std::ios::binary);
    std::vector<std::int16_t> out;
    for (std::int16_t v; in.read(reinterpret_cast<char*>(&v), 2);) out.push_back(v);
    // Silence until the buffer starts; then every sample as it was.
    const auto start = std::find_if(out.begin(), out.end(), [](std::int16_t v) { return v != 0; });
    ASSERT_GE(out.end() - start, static_cast<std::ptrdiff_t>(pcm.size()));
    // An even offset means the start falls on a left-channel sample, so the channels are not
    // swapped.
    EXPECT_EQ((start - out.begin()) % 2, 0);
    EXPECT_EQ(std::vector<std::int16_t>(start, start + static_cast<std::ptrdiff_t>(pcm.size())), pcm);
}

} // namespace
