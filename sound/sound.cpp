// Owns the operations on whole sounds: creating one from a file or a file
// image, playing it on its buffers in turn, stopping, volume, position,
// length, the load mode and deletion. Calls the decoders, the play buffers,
// the stream sounds, the message loop (play and wait) and the log.
#include "sound/sound.h"

#include "core/base/log.h"
#include "core/base/memory.h"
#include "platform/kernel/system.h"
#include "core/base/inactivewait.h"
#include "core/base/number.h"
#include "platform/kernel/clock.h"
#include "sound/soundrec.h"
#include "sound/streamsound.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

int FailCreation(int handle, MEMSTREAM* stream, PCMCONV* decoder)
{
    DiscardSoundHandle(handle);
    if (stream != nullptr) CloseMemoryStream(reinterpret_cast<STREAMHANDLE>(stream));
    CloseSoundDecoder(decoder);
    return -1;
}

// Copies the PCM into every buffer (duplicates share memory, and get it too).
int FillSoundBuffers(SOUNDREC* rec)
{
    for (int i = 0; i < rec->BufferNum; ++i) {
        if (rec->BufferSkipFill[i] == 1) continue;
        void* p1 = nullptr;
        void* p2 = nullptr;
        std::uint32_t s1 = 0, s2 = 0;
        if (LockPlayBuffer(&rec->Buffer[i], 0, rec->PcmSize, &p1, &s1, &p2, &s2) == -1)
            return WriteLog("サウンドデータの転送に失敗しました_1\n");
        std::memcpy(p1, rec->PcmData, s1);
        if (p2 != nullptr) std::memcpy(p2, rec->PcmData + s1, s2);
        if (UnlockPlayBuffer(&rec->Buffer[i], p1, s1, p2, s2) == -1)
            return WriteLog("サウンドデータの転送に失敗しました_2\n");
    }
    return 0;
}

// The answer of an entry that gives an int: a value it cannot hold is
// refused with a line naming it, never wrapped or capped.
int AnswerInInt(std::int64_t value, const char* refusal)
{
    if (value <= INT_MAX) return static_cast<int>(value);
    WriteLogFormat(refusal, static_cast<long long>(value));
    return -1;
}

// Refuses a whole load from what the decoder's open knows of the sound,
// before a block of its PCM's size is made or any of it decoded.
bool RefuseWholeLoad(const PCMCONV& decoder)
{
    if (!LogUnplayableCause(decoder.OutputFormat, GetSoundDecoderPcmBytes(&decoder))) return false;
    WriteLogFormat("音声ファイルのＰＣＭへの変換に失敗しました");
    return true;
}

// Opens the decoder over the image as a whole load does; logs why not (-1).
int SetupWholeLoadDecoder(const STREAMREF* source, PCMCONV* decoder)
{
    SetLastError(0);
    // Capped at what a play buffer holds, so a source refused later is
    // never read into memory whole.
    if (SetupSoundDecoder(source, decoder, DSBSIZE_MAX) == 0) return 0;
    return WriteLogFormat(GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? "音声ファイルのＰＣＭへの変換用メモリの確保に失敗しました"
                                                                    : "音声ファイルのＰＣＭへの変換に失敗しました");
}

// A whole load decides from the open file itself, read through a stream,
// before the file is copied into memory: a kind whose open knows its
// length, and a file no probe takes, are refused here with the lines the
// load from memory gives (-1). Else answers the bytes the load copies: a
// WAV's as far as its data's end, whatever follows it, so a file past 2 GB
// holding a sound that fits still loads; any other file whole.
long long SizeWholeLoadOfFile(FILEHANDLE file)
{
    const STREAMREF ref{*GetFileStreamFunctions(), static_cast<STREAMHANDLE>(file)};
    PCMCONV decoder{};
    if (ProbeBeforeCopy(&ref, &decoder)) {
        // MPEG audio is copied and walked in memory.
        if (decoder.ValidFlag == 0) return INT64_MAX;
        long long bytes = INT64_MAX;
        if (RefuseWholeLoad(decoder)) bytes = -1;
        else if (decoder.Kind == PCMCONV_KIND_PCMWAV || decoder.Kind == PCMCONV_KIND_ACM)
            bytes = decoder.DataPosition + decoder.DataSize;
        CloseSoundDecoder(&decoder);
        return bytes;
    }
    // A file no probe takes is refused by the set-up the load from memory
    // makes, for its lines (the set-up above logs none); one that set-up
    // takes after all (its probe ran short of memory above) is copied.
    decoder = PCMCONV{};
    if (SetupWholeLoadDecoder(&ref, &decoder) == -1) return -1;
    CloseSoundDecoder(&decoder);
    return INT64_MAX;
}

} // namespace

int CreateSoundFromFile(const char* path, int bufferCount, int shareHandle)
{
    if (SoundState.DirectSound == nullptr) return -1;
    if (bufferCount > SOUND_BUFFER_MAX) bufferCount = SOUND_BUFFER_MAX;
    if (SoundState.SoundLoadMode != 0) {
        const int handle = AddSoundData(-1);
        if (handle == -1) return -1;
        if (AddStreamSoundFile(path, 0, handle, SoundState.SoundLoadMode, shareHandle) == -1) {
            DiscardSoundHandle(handle);
            return -1;
        }
        PrimeStreamSound(handle);
        return handle;
    }
    const FILEHANDLE file = OpenSoundFile(path);
    if (file == 0) return WriteLogFormat("右記の音声ファイルのロードに失敗しました_1：%s", path);
    const long long bytes = SizeWholeLoadOfFile(file);
    if (bytes == -1) {
        CloseLibraryFile(file);
        return WriteLogFormat("右記の音声ファイルのロードに失敗しました_2：%s", path);
    }
    void* image = nullptr;
    int size = 0;
    if (LoadSoundFileToMemory(file, path, bytes, &image, &size) == -1)
        return WriteLogFormat("右記の音声ファイルのロードに失敗しました_1：%s", path);
    const int handle = CreateSoundFromMemory(image, size, bufferCount, -1);
    FreeMemory(image);
    if (handle == -1) return WriteLogFormat("右記の音声ファイルのロードに失敗しました_2：%s", path);
    return handle;
}

int ForwardCreateSoundFromFile(const char* path, int bufferCount, int shareHandle)
{
    return CreateSoundFromFile(path, bufferCount, shareHandle);
}

int CreateSoundFromMemory(const void* image, int size, int bufferCount, int shareHandle)
{
    if (SoundState.DirectSound == nullptr || bufferCount > SOUND_BUFFER_MAX) return -1;
    // No image is no stream to read: no decoder could recognise it.
    if (image == nullptr) return WriteLogFormat("音声ファイルのＰＣＭへの変換に失敗しました");
    const int handle = AddSoundData(-1);
    if (handle == -1) return -1;
    if (SoundState.SoundLoadMode != 0) {
        if (AddStreamSoundMemImage(image, size, 0, handle, SoundState.SoundLoadMode, shareHandle) == -1) {
            DiscardSoundHandle(handle);
            return -1;
        }
        PrimeStreamSound(handle);
        return handle;
    }

    PCMCONV decoder{};
    MEMSTREAM* stream = OpenMemoryStream(image, static_cast<std::uint32_t>(size < 0 ? 0 : size));
    if (stream == nullptr) {
        // Opening a stream over memory can only run out of memory.
        WriteLogFormat("音声ファイルのＰＣＭへの変換用メモリの確保に失敗しました");
        return FailCreation(handle, nullptr, &decoder);
    }
    STREAMREF ref{*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(stream)};
    if (SetupWholeLoadDecoder(&ref, &decoder) == -1) return FailCreation(handle, stream, &decoder);
    if (RefuseWholeLoad(decoder)) return FailCreation(handle, stream, &decoder);
    WAVEFORMATEX format{};
    void* pcm = nullptr;
    int pcmSize = 0;
    if (DecodeWholeSoundSource(&decoder, &format, &pcm, &pcmSize) == -1) {
        WriteLogFormat("音声ファイルを格納するメモリ領域の確保に失敗しました");
        return FailCreation(handle, stream, &decoder);
    }
    CloseSoundDecoder(&decoder);
    CloseMemoryStream(reinterpret_cast<STREAMHANDLE>(stream));
    if (format.nBlockAlign != 0) pcmSize -= pcmSize % format.nBlockAlign;
    // An empty sound, or one no buffer can hold, fails the load only.
    if (!IsPlayableFormat(format, static_cast<std::uint32_t>(pcmSize))) {
        FreeMemory(pcm);
        LogUnplayableCause(format, pcmSize);
        WriteLogFormat("音声ファイルのＰＣＭへの変換に失敗しました");
        return FailCreation(handle, nullptr, &decoder);
    }
    if (CreateSoundBuffers(&format, static_cast<std::uint32_t>(pcmSize), 0, bufferCount, handle) == -1) {
        FreeMemory(pcm);
        return FailCreation(handle, nullptr, &decoder);
    }
    SOUNDREC* rec = LookupSoundRecord(handle);
    rec->BufferFormat = format;
    rec->PcmData = static_cast<std::uint8_t*>(pcm);
    rec->PcmSize = static_cast<std::uint32_t>(pcmSize);
    if (FillSoundBuffers(rec) == -1) return FailCreation(handle, nullptr, &decoder);
    return handle;
}

int CheckSoundPlaying(int handle)
{
    SOUNDREC* rec = LookupSoundRecord(handle);
    if (rec == nullptr) return -1;
    if (rec->StreamFlag == 1) return IsStreamSoundPlaying(handle);
    for (int i = 0; i < rec->BufferNum; ++i) {
        std::uint32_t status = 0;
        if (IsPlayBufferPlaying(&rec->Buffer[i], &status) == 0 && (status & DSBSTATUS_PLAYING)) return 1;
    }
    return 0;
}

int PlaySoundToHandle(int handle, int playType, int fromStart)
{
    SOUNDREC* rec = LookupSoundRecord(handle);
    if (rec == nullptr) return -1;
    if (rec->StreamFlag == 1) return PlayStreamSound(handle, playType, fromStart);
    // A sound made with no buffer has nothing to play.
    if (rec->BufferNum < 1) return -1;
    std::uint32_t cursor = 0;
    if (rec->BufferPlayIndex < rec->BufferNum) GetPlayBufferCursor(&rec->Buffer[rec->BufferPlayIndex], &cursor);
    rec->BufferPlayIndex += 1;
    if (rec->BufferPlayIndex >= rec->BufferNum) rec->BufferPlayIndex = 0;
    PLAYBUF* chosen = &rec->Buffer[rec->BufferPlayIndex];
    std::uint32_t status = 0;
    if (IsPlayBufferPlaying(chosen, &status) == -1) return -1;
    if (status & DSBSTATUS_PLAYING) {
        if (fromStart == 0) return 0;
        HaltPlayBuffer(chosen);
    }
    SetPlayBufferPosition(chosen, fromStart == 1 ? 0 : cursor);
    if (StartPlayBuffer(chosen, playType == SOUND_PLAYTYPE_LOOP ? 1 : 0) == -1) return -1;
    if (playType == SOUND_PLAYTYPE_WAIT && PumpMessageLoop() == 0) {
        while (CheckSoundPlaying(handle) == 1) {
            Sleep(1);
            if (PumpMessageLoop() != 0) break;
        }
    }
    return 0;
}

int StopSoundToHandle(int handle)
{
    SOUNDREC* rec = LookupSoundRecord(handle);
    if (rec == nullptr) return -1;
    if (rec->StreamFlag == 1) return StopStreamSound(handle);
    for (int i = 0; i < rec->BufferNum; ++i) {
        std::uint32_t status = 0;
        if (IsPlayBufferPlaying(&rec->Buffer[i], &status) == -1) return -1;
        if (status & DSBSTATUS_PLAYING) HaltPlayBuffer(&rec->Buffer[i]);
    }
    return 0;
}

int VolumeToHundredthsOfDecibel(int volume)
{
    if (volume > 255) volume = 255;
    if (volume <= 0) return DSBVOLUME_MIN;
    const int level = TruncDoubleToInt(1000.0 * std::log10(volume * (1.0 / 255)));
    return level < DSBVOLUME_MIN ? DSBVOLUME_MIN : level;
}

int SetVolumeToHandle(int volume, int handle)
{
    SOUNDREC* rec = LookupSoundRecord(handle);
    if (rec == nullptr) return -1;
    const int level = VolumeToHundredthsOfDecibel(volume);
    for (int i = 0; i < rec->BufferNum; ++i) SetPlayBufferVolume(&rec->Buffer[i], level);
    return 0;
}

int GetSoundPlayPositionMs(int handle)
{
    SOUNDREC* rec = LookupSoundRecord(handle);
    if (rec == nullptr) return -1;
    std::int64_t ms = 0;
    if (rec->StreamFlag == 1) {
        ms = GetStreamSoundPositionMs(handle);
    } else {
        std::uint32_t cursor = 0;
        if (rec->BufferNum < 1 || GetPlayBufferCursor(&rec->Buffer[rec->BufferPlayIndex], &cursor) == -1) return -1;
        const double rate = static_cast<double>(rec->BufferFormat.nBlockAlign) * rec->BufferFormat.nSamplesPerSec;
        ms = rate > 0 ? static_cast<std::int64_t>(cursor * 1000.0 / rate) : 0;
    }
    return AnswerInInt(ms, "サウンドの再生位置 %lld ミリ秒は int の範囲を超えています in GetSoundPlayPositionMs");
}

std::int64_t GetSoundTotalFrames(int handle)
{
    SOUNDREC* rec = LookupSoundRecord(handle);
    if (rec == nullptr) return -1;
    if (rec->StreamFlag == 1) return rec->TotalSample;
    if (rec->BufferFormat.nBlockAlign == 0) return 0;
    return rec->PcmSize / rec->BufferFormat.nBlockAlign;
}

std::int64_t GetSoundTotalMs(int handle)
{
    SOUNDREC* rec = LookupSoundRecord(handle);
    if (rec == nullptr) return -1;
    const std::uint32_t rate = rec->BufferFormat.nSamplesPerSec;
    if (rate == 0) return 0;
    return static_cast<std::int64_t>(static_cast<double>(GetSoundTotalFrames(handle)) * 1000.0 / rate);
}

int GetSoundTotalSample(int handle)
{
    return AnswerInInt(GetSoundTotalFrames(handle), "サウンドの総サンプル数 %lld は int の範囲を超えています in GetSoundTotalSample");
}

int GetSoundTotalTimeMs(int handle)
{
    return AnswerInInt(GetSoundTotalMs(handle), "サウンドの総再生時間 %lld ミリ秒は int の範囲を超えています in GetSoundTotalTimeMs");
}

int SetSoundLoadMode(int mode)
{
    if (mode < 0 || mode > 3) return -1;
    SoundState.SoundLoadMode = mode;
    return 0;
}

int GetSoundLoadMode()
{
    return SoundState.SoundLoadMode;
}

int DiscardSoundHandle(int handle)
{
    SOUNDREC* rec = LookupSoundRecord(handle);
    if (rec == nullptr) return -1;
    if (rec->StreamFlag == 1) {
        StopStreamSound(handle);
    } else if (rec->Buffer[0].Valid) {
        StopSoundToHandle(handle);
    }
    if (rec->StreamFlag != 1) {
        for (int i = 0; i < rec->BufferNum; ++i)
            if (rec->Buffer[i].Valid) ReleasePlayBuffer(&rec->Buffer[i]);
        FreeMemory(rec->PcmData);
        rec->PcmData = nullptr;
    } else {
        if (rec->ShareHandle != -1) {
            if (SOUNDREC* owner = LookupSoundRecord(rec->ShareHandle)) {
                owner->ShareCount -= 1;
                if (owner != rec && owner->DeletePending == 1) DiscardSoundHandle(rec->ShareHandle);
            }
        }
        if (rec->ShareCount != 0) {
            rec->DeletePending = 1;
            return 0;
        }
        UnlinkListNode(&rec->StreamListNode);
        for (int i = 0; i < rec->StreamNum; ++i) {
            STREAMSRC& src = rec->Stream[i];
            const STREAMREF decoderSource = src.Decoder.Source;
            CloseSoundDecoder(&src.Decoder);
            FreeMemory(src.DataImage);
            src.DataImage = nullptr;
            if (rec->StreamOwned[i] == 1 && src.DataType == 3 && decoderSource.Handle != 0)
                decoderSource.Funcs.Close(decoderSource.Handle);
            if (src.ImageStream.Handle != 0) src.ImageStream.Funcs.Close(src.ImageStream.Handle);
        }
        if (rec->Buffer[0].Valid) ReleasePlayBuffer(&rec->Buffer[0]);
    }
    ReleaseHandleRecord(SoundState.Table, handle);
    // An empty table starts from slot 0 again, whatever slot went last.
    if (SoundState.Table.Count == 0) SoundState.Table.HighWater = 0;
    return 0;
}
