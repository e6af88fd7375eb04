// Owns the sound tests' fixture.
#include "support/sound_system_fixture.h"

#include "core/file/filefuncs.h"
#include "core/base/log.h"
#include "core/base/sysstate.h"
#include "platform/com/com.h"
#include "platform/dsound/dsound.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "sound/sound.h"
#include "sound/soundrec.h"
#include "sound/soundsystem.h"
#include "support/sound_fixtures.h"

#include <cstring>

// The output choice and its manual clock are set before StartupSoundSystem, and period and rate
// are read only once startup has answered 0. A fatal assertion here stops the test before its body
// runs.
void SoundTest::SetUp()
{
    // Debug output goes to a sink that drops it for the length of the test; TearDown sets the sink
    // back with nullptr.
    SetDebugOutputSink([](const char*) {});
    // A library ended by an earlier test leaves its quit flag set, and a
    // play-and-wait would then return at once.
    SysState.QuitFlag = 0;
    ClearSoundFaults();
    SelectSoundOutput(SoundOutputChoice::NullOnly);
    SelectNullSoundClock(NullSoundClock::Manual);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    SelectFileFunctionTable(nullptr);
    GetFileFunctionTable()->GetDir(SysState.StartDirectory);
    CreateLogFile();
    ASSERT_EQ(StartupSoundSystem(), 0);
    period = GetSoundMixerPeriodFrames();
    rate = static_cast<int>(GetSoundOutputRate());
}

// Shuts the system down first, then checks that no play buffer or sound record outlived it. After
// that it puts back the defaults SetUp replaced: SDL then null output, the kernel clock and the
// real clock.
void SoundTest::TearDown()
{
    ShutdownSoundSystem();
    EXPECT_EQ(GetLiveSoundBufferCount(), 0);
    EXPECT_EQ(SoundState.Table.Count, 0u);
    CoUninitialize();
    ClearSoundFaults();
    SelectSoundOutput(SoundOutputChoice::SdlThenNull);
    SelectNullSoundClock(NullSoundClock::Kernel);
    UseRealClock();
    SysState.QuitFlag = 0;
    SetDebugOutputSink(nullptr);
}

int SoundTest::Load(const Bytes& wav, int buffers)
{
    return CreateSoundFromMemory(wav.data(), static_cast<int>(wav.size()), buffers, -1);
}

Bytes SoundTest::RingBytes(int handle)
{
    // Locks the first play buffer over RingSize bytes from offset 0 and copies only the first
    // locked part (s1 bytes). A missing record or a failed lock gives an empty result.
    SOUNDREC* rec = LookupSoundRecord(handle);
    void* p1 = nullptr;
    void* p2 = nullptr;
    std::uint32_t s1 = 0, s2 = 0;
    if (rec == nullptr || LockPlayBuffer(&rec->Buffer[0], 0, rec->RingSize, &p1, &s1, &p2, &s2) == -1) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(p1);
    Bytes copy(bytes, bytes + s1);
    UnlockPlayBuffer(&rec->Buffer[0], p1, s1, p2, s2);
    return copy;
}

std::vector<std::int16_t> SoundTest::Ring16(int handle)
{
    const Bytes bytes = RingBytes(handle);
    // Pairs of bytes are read low byte first, so 0x34, 0x12 gives 0x1234. A trailing odd byte is
    // dropped.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

int SoundTest::CreateSoundBy(const SoundRoute& route, const std::string& path)
{
    // When the mode cannot be set, -1 comes back with the mode untouched. Otherwise the mode is
    // set back to 0 whichever way the sound was made.
    if (SetSoundLoadMode(route.mode) != 0) return -1;
    int handle = -1;
    if (route.fromFile) {
        handle = CreateSoundFromFile(path.c_str(), 1, -1);
    } else {
        const Bytes image = ReadFileBytes(path);
        handle = CreateSoundFromMemory(image.data(), static_cast<int>(image.size()), 1, -1);
    }
    SetSoundLoadMode(0);
    return handle;
}

std::vector<std::int16_t> SoundTest::Pcm16(int handle)
{
    std::vector<std::int16_t> samples;
    SOUNDREC* rec = LookupSoundRecord(handle);
    if (rec == nullptr) return samples;
    // A whole sound hands over PcmSize / 2 samples straight from PcmData.
    if (rec->StreamFlag != 1) {
        samples.resize(rec->PcmSize / 2);
        std::memcpy(samples.data(), rec->PcmData, samples.size() * 2);
        return samples;
    }
    // The ring was primed from the decoder: it starts again.
    PCMCONV* decoder = &rec->Stream[0].Decoder;
    // The first source's decoder is rewound to 0 and read in 4096-byte pieces until a read answers
    // 0 or less. It is left at its end afterwards.
    SeekSoundDecoder(decoder, 0);
    std::uint8_t piece[4096];
    for (int got; (got = ReadSoundDecoder(decoder, piece, sizeof piece)) > 0;)
        for (int i = 0; i + 1 < got; i += 2) samples.push_back(static_cast<std::int16_t>(piece[i] | piece[i + 1] << 8));
    return samples;
}
