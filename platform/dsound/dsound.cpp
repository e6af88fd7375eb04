// Owns the DirectSound objects: the device object, the primary buffer and
// the secondary buffers over the mixer's voices; registers the class with
// COM and the device list with the kernel's module table.
#include "platform/dsound/dsound.h"

#include "platform/com/com.h"
#include "platform/dsound/mixer.h"
#include "platform/dsound/output.h"
#include "platform/kernel/module.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

// Implements DirectSound in process: a device object that opens the sound output on Initialize and
// closes it when released, a primary buffer that only keeps a format and a play flag, and
// secondary buffers that each wrap a MixVoice listed in the mixer's state for as long as the
// buffer lives. Calls that touch a voice take the mixer's recursive mutex first. ConsumeSoundFault
// can make buffer creation, duplication, Lock and Unlock fail with DSERR_GENERIC. Static
// registration ties the device object to CLSID_DirectSound and gives DSOUND.DLL its one export,
// and two free functions let callers override the reported caps or read the live buffer count.
const CLSID CLSID_DirectSound = {0x5a41d005, 0x0001, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x01}};
const IID IID_IDirectSound = {0x5a41d005, 0x0002, 0x4453, {0x5a, 0x41, 0x52, 0x56, 0x4f, 0x44, 0x53, 0x01}};

namespace {

// Rises once a buffer's voice is listed and falls once it is removed; read without the mixer lock.
std::atomic<int> g_liveBuffers{0};
// GetCaps answers with g_caps only while this is set; SetSoundDeviceCaps sets both, with no lock.
bool g_capsOverridden = false;
DSCAPS g_caps{};

// Mono and stereo, 8 and 16 bit, for both primary and secondary buffers, with the full frequency
// range; every other field stays zero.
DSCAPS BuiltInCaps()
{
    DSCAPS c{};
    c.dwSize = sizeof c;
    c.dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
    c.dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
    c.dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
    return c;
}

// Every call on a buffer holds the mixer's lock and first lets the null
// device catch up with its clock.
struct MixerLock {
    // As the first member, the guard holds the mutex before the constructor body catches up the
    // output, and being recursive it lets code that already holds the lock take it again.
    std::lock_guard<std::recursive_mutex> Guard{GetMixerState().Mutex};
    MixerLock() { CatchUpSoundOutput(); }
};

class SecondaryBuffer final : public RefCounted<IDirectSoundBuffer> {
public:
    // Counted once it is in the mixer's list: a list that cannot grow throws
    // before the buffer exists.
    SecondaryBuffer(DWORD flags, const MixVoice& voice) : flags_(flags), voice_(voice)
    {
        MixerLock lock;
        // The list holds the address of voice_ inside this object, so the destructor must remove
        // it before voice_ dies; if push_back throws, the count is never raised.
        GetMixerState().Voices.push_back(&voice_);
        ++g_liveBuffers;
    }

    // No interface is ever handed out here, not even IDirectSoundBuffer itself.
    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override
    {
        MixerLock lock;
        const DWORD align = voice_.Format.nBlockAlign;
        // Pos counts frames, so the byte cursor is Pos times the block size: 16-bit stereo at
        // frame 1000 gives byte 4000.
        const DWORD pos = voice_.Pos * align;
        if (play != nullptr) *play = pos;
        if (write != nullptr) {
            // The mixer has taken up to one period beyond the play cursor.
            const DWORD ahead = voice_.Playing ? SourceFramesPerPeriod(GetMixerState(), voice_) : 0;
            *write = static_cast<DWORD>((static_cast<ULONGLONG>(voice_.Pos) + ahead) % voice_.Frames * align);
        }
        return DS_OK;
    }

    HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override
    {
        // With no format, only the size needed is reported.
        if (format == nullptr) {
            if (written == nullptr) return DSERR_INVALIDPARAM;
            *written = sizeof(WAVEFORMATEX);
            return DS_OK;
        }
        // A smaller size gives a truncated copy, and `written` tells how much was copied.
        const DWORD n = std::min<DWORD>(size, sizeof(WAVEFORMATEX));
        std::memcpy(format, &voice_.Format, n);
        if (written != nullptr) *written = n;
        return DS_OK;
    }

    HRESULT GetVolume(LONG* volume) override
    {
        if (volume == nullptr) return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        MixerLock lock;
        *volume = voice_.Volume;
        return DS_OK;
    }

    HRESULT GetPan(LONG* pan) override
    {
        if (pan == nullptr) return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
        MixerLock lock;
        *pan = voice_.Pan;
        return DS_OK;
    }

    HRESULT GetFrequency(DWORD* frequency) override
    {
        if (frequency == nullptr) return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        MixerLock lock;
        *frequency = voice_.Frequency != 0 ? voice_.Frequency : voice_.Format.nSamplesPerSec;
        return DS_OK;
    }

    HRESULT GetStatus(DWORD* status) override
    {
        if (status == nullptr) return DSERR_INVALIDPARAM;
        MixerLock lock;
        *status = voice_.Playing ? (DSBSTATUS_PLAYING | (voice_.Looping ? DSBSTATUS_LOOPING : 0)) : 0;
        return DS_OK;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, void** ptr1, DWORD* size1, void** ptr2, DWORD* size2,
                 DWORD) override
    {
        if (ptr1 == nullptr || size1 == nullptr) return DSERR_INVALIDPARAM;
        // The region lies inside the buffer and is at most its whole length, so it wraps at most
        // once.
        if (offset >= voice_.Bytes || bytes == 0 || bytes > voice_.Bytes) return DSERR_INVALIDPARAM;
        {
            MixerLock lock;
            // The lock is released before the pointers are handed out, so writing happens while
            // the mixer can run.
            if (ConsumeSoundFault(SoundFault::Lock)) return DSERR_GENERIC;
        }
        // Pointers straight into the sample memory: the mixer goes on reading
        // while the caller writes elsewhere in the buffer.
        std::uint8_t* base = voice_.Data->data();
        // The first part runs to the buffer's end and the rest wraps to its start: 1000 bytes,
        // offset 900, 300 asked gives 100 at 900 and 200 at 0.
        const DWORD first = std::min(bytes, voice_.Bytes - offset);
        *ptr1 = base + offset;
        *size1 = first;
        if (bytes > first) {
            if (ptr2 == nullptr || size2 == nullptr) return DSERR_INVALIDPARAM;
            *ptr2 = base;
            *size2 = bytes - first;
        } else {
            if (ptr2 != nullptr) *ptr2 = nullptr;
            if (size2 != nullptr) *size2 = 0;
        }
        return DS_OK;
    }

    HRESULT Play(DWORD reserved, DWORD, DWORD flags) override
    {
        if (reserved != 0) return DSERR_INVALIDPARAM;
        MixerLock lock;
        voice_.Looping = (flags & DSBPLAY_LOOPING) != 0;
        // A buffer of no frames never starts; Pos is kept, so play goes on from the cursor.
        voice_.Playing = voice_.Frames != 0;
        return DS_OK;
    }

    HRESULT SetCurrentPosition(DWORD position) override
    {
        if (position >= voice_.Bytes) return DSERR_INVALIDPARAM;
        MixerLock lock;
        // A byte position inside a frame rounds down to that frame's start.
        voice_.Pos = position / voice_.Format.nBlockAlign;
        voice_.Phase = 0;
        return DS_OK;
    }

    // The format is fixed when the buffer is created.
    HRESULT SetFormat(const WAVEFORMATEX*) override { return DSERR_INVALIDCALL; }

    HRESULT SetVolume(LONG volume) override
    {
        if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        MixerLock lock;
        voice_.Volume = volume;
        // Gains are recomputed after each change of Volume, as after each change of Pan.
        UpdateVoiceGains(voice_);
        return DS_OK;
    }

    HRESULT SetPan(LONG pan) override
    {
        if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
        MixerLock lock;
        voice_.Pan = pan;
        UpdateVoiceGains(voice_);
        return DS_OK;
    }

    HRESULT SetFrequency(DWORD frequency) override
    {
        if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        // DSBFREQUENCY_ORIGINAL is let through even though it lies outside the range.
        if (frequency != DSBFREQUENCY_ORIGINAL && (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
            return DSERR_INVALIDPARAM;
        MixerLock lock;
        voice_.Frequency = frequency;
        return DS_OK;
    }

    HRESULT Stop() override
    {
        MixerLock lock;
        // Pos is kept, so a later Play resumes where this stopped.
        voice_.Playing = false;
        return DS_OK;
    }

    HRESULT Unlock(void* ptr1, DWORD size1, void* ptr2, DWORD size2) override
    {
        // Writers already wrote straight into the sample memory, so nothing is copied: only the
        // pointers are checked against this buffer.
        const std::uint8_t* base = voice_.Data->data();
        const auto* p1 = static_cast<const std::uint8_t*>(ptr1);
        if (p1 < base || p1 + size1 > base + voice_.Bytes) return DSERR_INVALIDPARAM;
        // A second region, when given, must start at the buffer's base.
        if (ptr2 != nullptr && (ptr2 != base || size2 > voice_.Bytes)) return DSERR_INVALIDPARAM;
        MixerLock lock;
        if (ConsumeSoundFault(SoundFault::Unlock)) return DSERR_GENERIC;
        return DS_OK;
    }

    DWORD Flags() const { return flags_; }
    const MixVoice& Voice() const { return voice_; }

private:
    // Private: the object goes only when RefCounted's count does.
    ~SecondaryBuffer() override
    {
        {
            MixerLock lock;
            auto& voices = GetMixerState().Voices;
            // Every copy of this voice's address is taken off the list.
            voices.erase(std::remove(voices.begin(), voices.end(), &voice_), voices.end());
        }
        --g_liveBuffers;
    }

    DWORD flags_;
    MixVoice voice_;
};

// The primary buffer only records its format: the mix always leaves at the
// output's own rate.
class PrimaryBuffer final : public RefCounted<IDirectSoundBuffer> {
public:
    HRESULT QueryInterface(REFIID, void** out) override
    {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override
    {
        // The primary buffer has no cursor: both always read zero.
        if (play != nullptr) *play = 0;
        if (write != nullptr) *write = 0;
        return DS_OK;
    }
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override
    {
        // Unlike a secondary buffer, a null format is an error, not a size query.
        if (format == nullptr) return DSERR_INVALIDPARAM;
        const DWORD n = std::min<DWORD>(size, sizeof(WAVEFORMATEX));
        std::memcpy(format, &format_, n);
        if (written != nullptr) *written = n;
        return DS_OK;
    }
    HRESULT GetVolume(LONG*) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT GetPan(LONG*) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT GetFrequency(DWORD*) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT GetStatus(DWORD* status) override
    {
        if (status == nullptr) return DSERR_INVALIDPARAM;
        *status = playing_ ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0;
        return DS_OK;
    }
    HRESULT Lock(DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT Play(DWORD, DWORD, DWORD flags) override
    {
        // The primary buffer plays only when looping is asked for.
        if (!(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
        playing_ = true;
        return DS_OK;
    }
    HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT SetFormat(const WAVEFORMATEX* format) override
    {
        if (format == nullptr) return DSERR_INVALIDPARAM;
        // A copy with cbSize cleared is checked, and only 8 or 16 bits per sample pass.
        WAVEFORMATEX f = *format;
        f.cbSize = 0;
        if (!IsMixableFormat(f) || (f.wBitsPerSample != 8 && f.wBitsPerSample != 16)) return DSERR_BADFORMAT;
        format_ = f;
        return DS_OK;
    }
    HRESULT SetVolume(LONG) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT SetPan(LONG) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT SetFrequency(DWORD) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT Stop() override
    {
        playing_ = false;
        return DS_OK;
    }
    HRESULT Unlock(void*, DWORD, void*, DWORD) override { return DSERR_INVALIDCALL; }

private:
    // 22050 Hz stereo 16-bit: 4-byte blocks, 88200 bytes a second.
    WAVEFORMATEX format_{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    bool playing_ = false;
};

// Null when memory runs out, as the interface answers DSERR_OUTOFMEMORY.
SecondaryBuffer* MakeSecondaryBuffer(DWORD flags, const MixVoice& voice)
{
    // The constructor's push_back can throw as well as the allocation, and both become null.
    try {
        return new SecondaryBuffer(flags, voice);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

class DirectSound final : public RefCounted<IDirectSound> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        // Only IID_IDirectSound is answered; any other IID gets E_NOINTERFACE.
        if (out == nullptr) return DSERR_INVALIDPARAM;
        if (iid == IID_IDirectSound) {
            AddRef();
            *out = static_cast<IDirectSound*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) override
    {
        if (buffer == nullptr) return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        // Only a full-sized DSBUFFERDESC is taken, and aggregation is refused.
        if (desc == nullptr || desc->dwSize != sizeof(DSBUFFERDESC) || outer != nullptr) return DSERR_INVALIDPARAM;
        if (!initialized_) return DSERR_UNINITIALIZED;
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            // A primary buffer asks for no size and no format, and each request makes a new
            // PrimaryBuffer.
            if (desc->dwBufferBytes != 0 || desc->lpwfxFormat != nullptr) return DSERR_INVALIDPARAM;
            *buffer = new (std::nothrow) PrimaryBuffer;
            return *buffer != nullptr ? DS_OK : DSERR_OUTOFMEMORY;
        }
        if (desc->lpwfxFormat == nullptr) return DSERR_INVALIDPARAM;
        WAVEFORMATEX f{};
        // The caller's format is read as a plain WAVEFORMATEX, and only PCM is accepted.
        std::memcpy(&f, desc->lpwfxFormat, sizeof f);
        if (f.wFormatTag != WAVE_FORMAT_PCM || !IsMixableFormat(f)) return DSERR_BADFORMAT;
        // The buffer must hold at least one whole block.
        if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
            desc->dwBufferBytes < f.nBlockAlign)
            return DSERR_INVALIDPARAM;
        {
            MixerLock lock;
            if (ConsumeSoundFault(SoundFault::CreateBuffer)) return DSERR_GENERIC;
        }
        MixVoice voice;
        try {
            // Zero-filled memory, which is silence for 16-bit samples.
            voice.Data = std::make_shared<std::vector<std::uint8_t>>(desc->dwBufferBytes, std::uint8_t{0});
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
        voice.Format = f;
        voice.Format.cbSize = 0;
        // Silence of an 8-bit buffer is the mid value.
        if (f.wBitsPerSample == 8) std::fill(voice.Data->begin(), voice.Data->end(), std::uint8_t{0x80});
        voice.Bytes = desc->dwBufferBytes;
        // Frames rounds down: 1003 bytes in 4-byte blocks gives 250 frames, while Bytes keeps
        // 1003.
        voice.Frames = desc->dwBufferBytes / f.nBlockAlign;
        UpdateVoiceGains(voice);
        *buffer = MakeSecondaryBuffer(desc->dwFlags, voice);
        return *buffer != nullptr ? DS_OK : DSERR_OUTOFMEMORY;
    }

    HRESULT GetCaps(DSCAPS* caps) override
    {
        if (caps == nullptr || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
        if (!initialized_) return DSERR_UNINITIALIZED;
        *caps = g_capsOverridden ? g_caps : BuiltInCaps();
        caps->dwSize = sizeof(DSCAPS);
        return DS_OK;
    }

    HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) override
    {
        if (duplicate == nullptr) return DSERR_INVALIDPARAM;
        *duplicate = nullptr;
        // Only a secondary buffer can be duplicated; this check comes before the initialization
        // check.
        auto* source = dynamic_cast<SecondaryBuffer*>(original);
        if (source == nullptr) return DSERR_INVALIDCALL;
        if (!initialized_) return DSERR_UNINITIALIZED;
        MixVoice voice;
        {
            MixerLock lock;
            if (ConsumeSoundFault(SoundFault::Duplicate)) return DSERR_GENERIC;
            const MixVoice& from = source->Voice();
            // The duplicate shares the same sample memory, so writes through either buffer reach
            // both; its position, play and looping start fresh.
            voice.Data = from.Data;
            voice.Format = from.Format;
            voice.Bytes = from.Bytes;
            voice.Frames = from.Frames;
            voice.Volume = from.Volume;
            voice.Pan = from.Pan;
            voice.Frequency = from.Frequency;
        }
        UpdateVoiceGains(voice);
        *duplicate = MakeSecondaryBuffer(source->Flags(), voice);
        return *duplicate != nullptr ? DS_OK : DSERR_OUTOFMEMORY;
    }

    HRESULT SetCooperativeLevel(HWND, DWORD level) override
    {
        if (!initialized_) return DSERR_UNINITIALIZED;
        // The window handle is ignored; the level is only range-checked.
        return level >= DSSCL_NORMAL && level <= 3 ? DS_OK : DSERR_INVALIDPARAM;
    }

    HRESULT Initialize(const GUID* device) override
    {
        if (initialized_) return DSERR_ALREADYINITIALIZED;
        // Only the default device opens; any device GUID, including those DirectSoundEnumerateA
        // lists, gets DSERR_NODRIVER.
        if (device != nullptr) return DSERR_NODRIVER;
        if (!OpenSoundOutput()) return DSERR_NODRIVER;
        initialized_ = true;
        return DS_OK;
    }

private:
    ~DirectSound() override
    {
        // The output is closed only by an object that opened it.
        if (initialized_) CloseSoundOutput();
    }

    bool initialized_ = false;
};

IUnknown* MakeDirectSound()
{
    // With nothrow new, running out of memory yields null, and the cast keeps it null.
    return static_cast<IDirectSound*>(new (std::nothrow) DirectSound);
}

FARPROC LookupDsoundExport(const char* name)
{
    // This is the only export the module resolves.
    if (std::strcmp(name, "DirectSoundEnumerateA") == 0) return reinterpret_cast<FARPROC>(&DirectSoundEnumerateA);
    return nullptr;
}

// Runs during static initialization, so the class and module are registered before main.
const bool g_registered = [] {
    RegisterComClass(CLSID_DirectSound, MakeDirectSound);
    RegisterModule("DSOUND.DLL", LookupDsoundExport);
    return true;
}();

} // namespace

HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, void* context)
{
    if (callback == nullptr) return DSERR_INVALIDPARAM;
    // The primary driver comes first with a null GUID; a callback that stops there still gets
    // DS_OK.
    if (callback(nullptr, "Primary Sound Driver", "", context) == FALSE) return DS_OK;
    WORD index = 0x0100;
    for (const auto& [module, description] : ListSoundOutputs()) {
        // Each listed output gets CLSID_DirectSound's GUID with Data2 replaced by a counter, so
        // the entries differ from one another.
        GUID id = CLSID_DirectSound;
        id.Data2 = index++;
        if (callback(&id, description.c_str(), module.c_str(), context) == FALSE) break;
    }
    return DS_OK;
}

void SetSoundDeviceCaps(const DSCAPS* caps)
{
    // A null caps pointer restores the built-in caps.
    g_capsOverridden = caps != nullptr;
    if (caps != nullptr) g_caps = *caps;
}

int GetLiveSoundBufferCount()
{
    return g_liveBuffers.load();
}
