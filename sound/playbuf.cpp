// Owns the sound table (the SOUNDSTATE block), record adding and lookup, the
// play-buffer wrapper over DirectSound buffers, the making of a sound's
// buffers and the silence fill. Calls the allocator, the log and the fatal exit.
#include "sound/soundrec.h"

#include "core/base/log.h"
#include "core/base/fatalexit.h"

#include <algorithm>
#include <cstring>

// The one sound state. It is zero-initialised, so DirectSound starts null, and every lookup and
// buffer path refuses until start-up sets it.
SOUNDSTATE SoundState{};

namespace {

// Flags for a sound's first buffer and for a stream buffer: volume, pan and frequency control, and
// the buffer stays audible when the window loses focus.
constexpr DWORD kStaticFlags =
    DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DSBCAPS_STATIC;
// Fallback set, tried only when the full set is refused. It keeps volume and pan but drops global
// focus and frequency control.
constexpr DWORD kReducedFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_STATIC;

// Fills a buffer description with its size set, as the API requires. The const_cast is needed only
// because the description's format field is a non-const pointer.
DSBUFFERDESC MakeDesc(DWORD flags, DWORD bytes, const WAVEFORMATEX* format)
{
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = const_cast<WAVEFORMATEX*>(format);
    return desc;
}

} // namespace

// Checking DirectSound first means every caller gets null, not a record, whenever the system is
// not started.
SOUNDREC* LookupSoundRecord(int handle)
{
    if (SoundState.DirectSound == nullptr) return nullptr;
    return GetHandleRecord(SoundState.Table, handle);
}

// Example: 44100 Hz stereo 16-bit needs nBlockAlign 2 * 16 / 8 = 4 and nAvgBytesPerSec 44100 * 4 =
// 176400. The byte count must also cover at least one block and lie within the buffer size limits.
bool IsPlayableFormat(const WAVEFORMATEX& f, std::uint32_t bytes)
{
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels < 1 || f.nChannels > 2) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 && f.wBitsPerSample != 32)
        return false;
    if (f.nSamplesPerSec < DSBFREQUENCY_MIN || f.nSamplesPerSec > DSBFREQUENCY_MAX) return false;
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8 || f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign)
        return false;
    return bytes >= DSBSIZE_MIN && bytes >= f.nBlockAlign && bytes <= DSBSIZE_MAX;
}

// Only these two causes are reported. A non-PCM tag or a bad rate returns false and logs nothing,
// leaving the caller's general line. A negative byte count never passes the limit, so only the
// channel test applies then.
bool LogUnplayableCause(const WAVEFORMATEX& f, long long bytes)
{
    if (f.nChannels > 2) {
        WriteLogFormat("音声ファイルのチャンネル数 %d には対応していません（1, 2）", static_cast<int>(f.nChannels));
        return true;
    }
    if (bytes > static_cast<long long>(DSBSIZE_MAX)) {
        WriteLogFormat("音声ファイルのＰＣＭデータ %lld バイトはサウンドバッファの上限 %d バイトを超えています", bytes,
                       static_cast<int>(DSBSIZE_MAX));
        return true;
    }
    return false;
}

// A handle of -1 asks for any free slot. Any other value must be a sound-tagged handle whose slot
// is in range and empty, or the result is -1 with no log line.
int AddSoundData(int handle)
{
    SOUNDTABLE& t = SoundState.Table;
    int slot;
    if (handle != -1) {
        slot = handle & HANDLE_SLOT_MASK;
        // A given handle must name an empty slot of this table.
        if (handle < 0 || (handle & HANDLE_TAG_MASK) != HANDLETAG_SOUND || slot >= static_cast<int>(t.Capacity) ||
            t.Records[slot] != nullptr)
            return -1;
    } else {
        slot = FindFreeHandleSlot(t);
        if (slot < 0) return WriteLog("サウンドの数が許容量を越えました\n");
    }
    if (AllocHandleRecord(t, slot, "", 0) == nullptr) return WriteLog("メモリ領域の確保に失敗しました in AddSoundData\n");
    // A fresh slot gets its handle from the table. A given handle keeps its own check bits, so
    // they are copied from bit 16 upward into the record and the count is raised by hand.
    if (handle == -1) {
        handle = CommitHandleRecord(t, slot);
    } else {
        t.Records[slot]->Check = static_cast<std::uint32_t>((handle & HANDLE_CHECK_MASK) >> 16);
        ++t.Count;
    }
    // HighWater follows the largest live count, and DiscardSoundHandle resets it to 0 when the
    // table empties.
    if (t.Count > t.HighWater) t.HighWater = t.Count;
    return handle;
}

// Writes silence through a lock area that may wrap into two parts. The first part fills before the
// second, and Used/Left advance so later writes continue after it. Example: Left1 100, Left2 300,
// bytes 250 puts 100 bytes in part one and 150 in part two, leaving Left2 at 150. Bytes beyond
// both parts are dropped, and the result is still 0.
int FillSoundAreaWithSilence(const SOUNDREC* rec, LOCKAREA* area, std::uint32_t bytes)
{
    // 8-bit samples get a nonzero fill byte; every other depth fills with zero.
    const int silence = rec->BufferFormat.wBitsPerSample == 8 ? 127 : 0;
    while (bytes > 0) {
        if (area->Left1 > 0) {
            const std::uint32_t n = std::min(bytes, area->Left1);
            std::memset(area->Ptr1 + area->Used1, silence, n);
            area->Used1 += n;
            area->Left1 -= n;
            bytes -= n;
        } else if (area->Left2 > 0) {
            const std::uint32_t n = std::min(bytes, area->Left2);
            std::memset(area->Ptr2 + area->Used2, silence, n);
            area->Used2 += n;
            area->Left2 -= n;
            bytes -= n;
        } else {
            break;
        }
    }
    return 0;
}

int CreateSoundBuffers(const WAVEFORMATEX* format, std::uint32_t bytes, int streamFlag, int count, int handle)
{
    SOUNDREC* rec = LookupSoundRecord(handle);
    if (rec == nullptr) return -1;
    if (streamFlag == 0) {
        int made = 0;
        // At most SOUND_BUFFER_MAX buffers are made. Buffer 0 is created and the rest duplicate
        // it, sharing its memory, so only buffer 0 must succeed.
        for (int i = 0; i < std::min(count, SOUND_BUFFER_MAX); ++i) {
            if (i == 0) {
                DSBUFFERDESC desc = MakeDesc(kStaticFlags, bytes, format);
                if (CreatePlayBuffer(&rec->Buffer[0], &desc) == -1) {
                    desc = MakeDesc(kReducedFlags, bytes, format);
                    // Only the second refusal is fatal.
                    if (CreatePlayBuffer(&rec->Buffer[0], &desc) == -1)
                        ExitWithFatalError("DirectSoundBuffer の作成に失敗しました");
                }
            } else if (DuplicatePlayBuffer(&rec->Buffer[i], &rec->Buffer[0]) == -1) {
                // A failed duplicate ends the loop, and made keeps the count of buffers that
                // exist. For example, count 5 with the duplicate at index 2 failing gives
                // BufferNum 2.
                break;
            }
            // Clearing the skip flag makes FillSoundBuffers copy the PCM into this buffer.
            rec->BufferSkipFill[i] = 0;
            made = i + 1;
        }
        // A count below 1 is kept as given: such a sound has no buffer to play.
        rec->BufferNum = count < 1 ? count : made;
    } else {
        // A stream buffer holds six seconds of audio: at 44100 Hz stereo 16-bit that is 6 * 176400
        // = 1,058,400 bytes.
        DSBUFFERDESC desc = MakeDesc(kStaticFlags | DSBCAPS_GETCURRENTPOSITION2, 6 * format->nAvgBytesPerSec, format);
        if (CreatePlayBuffer(&rec->Buffer[0], &desc) == -1)
            ExitWithFatalError("ストリーム風サウンドバッファの作成に失敗しました");
        rec->BufferNum = 1;
    }
    rec->StreamFlag = streamFlag;
    // Only a flag of exactly 1 joins the stream list, keyed by the handle.
    if (streamFlag == 1) InsertListNode(&SoundState.StreamListFirst, &rec->StreamListNode, handle, rec);
    return 0;
}

int CreatePlayBuffer(PLAYBUF* b, const DSBUFFERDESC* desc)
{
    // A valid buffer is refused so the interface pointer it holds is never overwritten without a
    // release.
    if (b->Valid == 1) return -1;
    b->DSBuffer = nullptr;
    // Nulled first so a failed create leaves no stale pointer behind.
    if (FAILED(SoundState.DirectSound->CreateSoundBuffer(desc, &b->DSBuffer, nullptr))) return -1;
    b->Valid = 1;
    return 0;
}

int DuplicatePlayBuffer(PLAYBUF* b, const PLAYBUF* source)
{
    // The source must already exist, and the copy shares its audio memory.
    if (b->Valid == 1 || source->Valid == 0) return -1;
    if (FAILED(SoundState.DirectSound->DuplicateSoundBuffer(source->DSBuffer, &b->DSBuffer))) return -1;
    b->Valid = 1;
    return 0;
}

int ReleasePlayBuffer(PLAYBUF* b)
{
    // Resetting Valid makes a second release return -1 instead of releasing twice.
    if (b->Valid == 0) return -1;
    b->DSBuffer->Release();
    b->DSBuffer = nullptr;
    b->Valid = 0;
    return 0;
}

int StartPlayBuffer(PLAYBUF* b, int loop)
{
    if (b->Valid == 0) return -1;
    // Play's result is not checked, so 0 means only that the buffer existed. Playback starts from
    // the current position, which callers set first.
    b->DSBuffer->Play(0, 0, loop != 0 ? DSBPLAY_LOOPING : 0);
    return 0;
}

int HaltPlayBuffer(PLAYBUF* b)
{
    if (b->Valid == 0) return -1;
    b->DSBuffer->Stop();
    return 0;
}

// The status pointer is optional. The raw status flags are passed out, and callers test
// DSBSTATUS_PLAYING themselves.
int IsPlayBufferPlaying(PLAYBUF* b, std::uint32_t* status)
{
    if (b->Valid == 0) return -1;
    DWORD s = 0;
    if (FAILED(b->DSBuffer->GetStatus(&s))) return -1;
    if (status != nullptr) *status = s;
    return 0;
}

// The locked range can wrap past the buffer's end, so it comes back as two pointer/size pairs; the
// second pointer is null when there is no wrap.
int LockPlayBuffer(PLAYBUF* b, std::uint32_t offset, std::uint32_t bytes, void** ptr1, std::uint32_t* size1,
                   void** ptr2, std::uint32_t* size2)
{
    if (b->Valid == 0) return -1;
    return FAILED(b->DSBuffer->Lock(offset, bytes, ptr1, size1, ptr2, size2, 0)) ? -1 : 0;
}

int UnlockPlayBuffer(PLAYBUF* b, void* ptr1, std::uint32_t size1, void* ptr2, std::uint32_t size2)
{
    if (b->Valid == 0) return -1;
    return FAILED(b->DSBuffer->Unlock(ptr1, size1, ptr2, size2)) ? -1 : 0;
}

int SetPlayBufferVolume(PLAYBUF* b, int volume)
{
    if (b->Valid == 0) return -1;
    b->DSBuffer->SetVolume(volume);
    return 0;
}

int SetPlayBufferPosition(PLAYBUF* b, std::uint32_t position)
{
    if (b->Valid == 0) return -1;
    b->DSBuffer->SetCurrentPosition(position);
    return 0;
}

// Reads only the play cursor, not the write cursor.
int GetPlayBufferCursor(PLAYBUF* b, std::uint32_t* cursor)
{
    if (b->Valid == 0) return -1;
    DWORD play = 0;
    if (FAILED(b->DSBuffer->GetCurrentPosition(&play, nullptr))) return -1;
    *cursor = play;
    return 0;
}
