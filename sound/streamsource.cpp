// Owns a stream sound's source entries: adding a source (decoded to a WAV
// image, held as a file image, or read from the caller's stream), the one
// format every entry shares, the six-second ring or a share of another
// sound's ring, and the claim of that ring. Calls the decoders, the WAV
// image writer, the file layer, the play buffers and the log.
#include "core/file/filefuncs.h"
#include "core/base/log.h"
#include "core/base/memory.h"
#include "sound/soundrec.h"
#include "sound/streamsound.h"
#include "sound/wavimage.h"

#include <cstring>

namespace {

// The PCM bytes an entry gives: exact where the open knows them, else the
// decoder's bound.
long long EntryPcmBytes(STREAMSRC& src)
{
    const long long known = GetSoundDecoderPcmBytes(&src.Decoder);
    return known >= 0 ? known : GetSoundDecoderOutputSize(&src.Decoder);
}

void CloseImageStream(STREAMSRC& src)
{
    // A handle of 0 means no image stream is open; resetting the reference afterwards makes a
    // second call close nothing.
    if (src.ImageStream.Handle != 0) src.ImageStream.Funcs.Close(src.ImageStream.Handle);
    src.ImageStream = STREAMREF{};
}

void DropEntry(STREAMSRC& src)
{
    // The entry's decoder reads through ImageStream, which reads DataImage, so they are released
    // in that order: decoder, then stream, then memory.
    CloseSoundDecoder(&src.Decoder);
    CloseImageStream(src);
    FreeMemory(src.DataImage);
    src.DataImage = nullptr;
    src.DataImageSize = 0;
}

bool OpenImageStream(STREAMSRC& src)
{
    // The stream reads DataImage in place, and the entry keeps owning the memory; pairing it with
    // the memory-stream functions lets a decoder read it like any other source.
    MEMSTREAM* image = OpenMemoryStream(src.DataImage, src.DataImageSize);
    if (image == nullptr) return false;
    src.ImageStream = STREAMREF{*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(image)};
    return true;
}

// Asked before a source is copied: one no probe takes is refused having
// read its first blocks, however large.
bool AnyProbeTakes(const STREAMREF* source)
{
    PCMCONV probe{};
    if (!ProbeBeforeCopy(source, &probe)) return false;
    // The probe may have opened a decoder while testing; it is closed only when it reports itself
    // valid.
    if (probe.ValidFlag == 1) CloseSoundDecoder(&probe);
    return true;
}

// Data type 0: the whole source decoded now and kept as a PCM WAV image.
int PrepareDecodedImage(const STREAMREF* source, STREAMSRC& src)
{
    if (!AnyProbeTakes(source)) return WriteLogFormat("音声データの変換に失敗しました");
    void* block = nullptr;
    int blockSize = 0;
    if (ReadWholeStreamToMemory(source, &block, &blockSize) == -1)
        return WriteLogFormat("音声データの読み込みに失敗しました");
    // Decoding runs on a memory stream over the copied block, so the source itself is read only
    // once, by the whole-stream read above.
    MEMSTREAM* temp = OpenMemoryStream(block, static_cast<std::uint32_t>(blockSize));
    PCMCONV decoder{};
    WAVEFORMATEX format{};
    void* pcm = nullptr;
    int pcmSize = 0;
    bool decoded = false;
    if (temp != nullptr) {
        STREAMREF ref{*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(temp)};
        decoded = SetupSoundDecoder(&ref, &decoder) == 0 &&
                  DecodeWholeSoundSource(&decoder, &format, &pcm, &pcmSize) == 0;
        // The temporary decoder and stream are closed whether or not decoding worked, and the
        // block is freed only after them because the stream reads it.
        CloseSoundDecoder(&decoder);
        CloseMemoryStream(reinterpret_cast<STREAMHANDLE>(temp));
    }
    FreeMemory(block);
    if (!decoded) return WriteLogFormat("音声データの変換に失敗しました");
    void* image = nullptr;
    int imageSize = 0;
    const int built = BuildWaveImage(&image, &imageSize, &format, sizeof format, pcm, pcmSize);
    // The PCM is freed on both outcomes; only the built image is kept in the entry.
    FreeMemory(pcm);
    if (built == -1) return WriteLogFormat("音声データの変換に失敗しました");
    src.DataImage = static_cast<std::uint8_t*>(image);
    src.DataImageSize = static_cast<std::uint32_t>(imageSize);
    if (!OpenImageStream(src)) {
        FreeMemory(src.DataImage);
        src.DataImage = nullptr;
        return WriteLogFormat("音声データの変換に失敗しました");
    }
    // From here the entry's decoder reads the PCM WAV image through ImageStream, not the caller's
    // source.
    SetupSoundDecoder(&src.ImageStream, &src.Decoder);
    return 0;
}

// Data type 2: the source file's bytes held in memory and decoded while playing.
int PrepareHeldImage(const STREAMREF* source, STREAMSRC& src)
{
    if (!AnyProbeTakes(source)) return WriteLogFormat("音声データのオープンに失敗しました");
    void* block = nullptr;
    int blockSize = 0;
    if (ReadWholeStreamToMemory(source, &block, &blockSize) == -1)
        return WriteLogFormat("音声データの読み込みに失敗しました");
    // The copied block becomes the entry's own data; on any later failure it is closed, freed and
    // nulled so the entry holds nothing.
    src.DataImage = static_cast<std::uint8_t*>(block);
    src.DataImageSize = static_cast<std::uint32_t>(blockSize);
    if (!OpenImageStream(src) || SetupSoundDecoder(&src.ImageStream, &src.Decoder) == -1) {
        CloseImageStream(src);
        FreeMemory(src.DataImage);
        src.DataImage = nullptr;
        return WriteLogFormat("音声データのオープンに失敗しました");
    }
    return 0;
}

bool IsOwnRingStreamSound(const SOUNDREC* rec)
{
    // Only a stream sound with its own valid ring can be shared, so a sound never shares a ring
    // that is itself borrowed.
    return rec != nullptr && rec->StreamFlag == 1 && rec->ShareHandle == -1 && rec->Buffer[0].Valid == 1;
}

} // namespace

int AddSreamSound(const STREAMREF* source, int loopCount, int handle, int dataType, int* sourceCopied,
                  int shareHandle)
{
    SOUNDREC* rec = LookupSoundRecord(handle);
    if (rec == nullptr) return -1;
    // Checks that apply to an existing sound: it must already be a stream sound, must not be
    // playing, and must have a free entry slot.
    if (rec->StreamNum > 0) {
        if (rec->StreamFlag != 1)
            return WriteLog("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
        PLAYBUF* buffer = nullptr;
        std::uint32_t status = 0;
        // With takeOver 0 the claim fails while another sound holds the ring, and then the playing
        // check is skipped.
        if (ClaimStreamBuffer(handle, rec, &buffer, 0) == 0 && IsPlayBufferPlaying(buffer, &status) == 0 &&
            (status & DSBSTATUS_PLAYING))
            return WriteLog("既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
        if (rec->StreamNum >= SOUND_STREAM_SOURCE_MAX)
            return WriteLog("ストリーム風サウンドの制御データ領域がいっぱいです\n");
    }
    // Only these types say how to get the PCM; anything else would leave the
    // entry without a decoder and the ring without a format.
    if (dataType != 0 && dataType != 2 && dataType != 3)
        return WriteLogFormat("対応していない音声データの形式が指定されました in AddSreamSound");

    // The new slot is zeroed, but StreamNum grows only after every check passes, so a failed add
    // leaves the slot unused.
    STREAMSRC& src = rec->Stream[rec->StreamNum];
    std::memset(static_cast<void*>(&src), 0, sizeof src);
    src.DataType = static_cast<std::uint32_t>(dataType);
    // Every data type starts reading the source from offset 0.
    source->Funcs.Seek(source->Handle, 0, 0);
    if (dataType == 0) {
        if (PrepareDecodedImage(source, src) == -1) return -1;
        *sourceCopied = 1;
    } else if (dataType == 2) {
        if (PrepareHeldImage(source, src) == -1) return -1;
        *sourceCopied = 1;
    } else {
        if (SetupSoundDecoder(source, &src.Decoder) == -1) return WriteLogFormat("音声データのオープンに失敗しました");
        *sourceCopied = 0;
    }

    WAVEFORMATEX format{};
    // The first entry fixes the ring format; each later entry must match it byte for byte.
    GetSoundDecoderFormat(&src.Decoder, &format);
    if (rec->StreamNum > 0) {
        if (std::memcmp(&format, &rec->BufferFormat, sizeof format) != 0) {
            DropEntry(src);
            return WriteLogFormat("フォーマットの違う音声データは同時に使うことは出来ません");
        }
    } else {
        // A ring no buffer can take would end the process: such a source only fails its add.
        const unsigned long long ring = 6ull * format.nAvgBytesPerSec;
        // The ring holds six seconds: for example, 44100 Hz stereo 16-bit gives 176400 bytes per
        // second and a 1058400-byte ring.
        if (ring > DSBSIZE_MAX || !IsPlayableFormat(format, static_cast<std::uint32_t>(ring))) {
            DropEntry(src);
            LogUnplayableCause(format, -1);
            return WriteLogFormat("音声データのオープンに失敗しました");
        }
        rec->BufferFormat = format;
        // Sharing requires an owner other than this sound that has its own ring with an identical
        // format; otherwise this sound gets its own ring below.
        SOUNDREC* owner = shareHandle != -1 ? LookupSoundRecord(shareHandle) : nullptr;
        if (owner != rec && IsOwnRingStreamSound(owner) &&
            std::memcmp(&owner->BufferFormat, &format, sizeof format) == 0) {
            rec->StreamFlag = 1;
            rec->BufferNum = 1;
            // A sharer creates no buffer, so it is put on the stream list here with BufferNum 1;
            // the refill pass walks that list.
            InsertListNode(&SoundState.StreamListFirst, &rec->StreamListNode, handle, rec);
            rec->ShareHandle = shareHandle;
            owner->ShareCount += 1;
        } else {
            CreateSoundBuffers(&format, 6 * format.nAvgBytesPerSec, 1, 1, handle);
            rec->RingSize = 6 * format.nAvgBytesPerSec;
            rec->ShareHandle = -1;
        }
        // A new stream sound starts with no sharers, no current player and no ring writer.
        rec->ShareCount = 0;
        rec->BufferUser = -1;
        rec->RingWriter = -1;
        rec->DeletePending = 0;
    }
    // The count is kept as a byte, so a loopCount of -1 becomes 255, which the refill treats as an
    // endless loop from LoopStartSample.
    src.LoopCount = static_cast<std::uint8_t>(loopCount);
    rec->StreamNum += 1;

    long long total = 0;
    // TotalSample is recomputed over all entries as PCM bytes divided by block size; for example,
    // 1764000 bytes with a block size of 4 gives 441000.
    for (int i = 0; i < rec->StreamNum; ++i) total += EntryPcmBytes(rec->Stream[i]) / rec->BufferFormat.nBlockAlign;
    rec->TotalSample = total;
    return 0;
}

int AddStreamSoundFile(const char* path, int loopCount, int handle, int dataType, int shareHandle)
{
    SOUNDREC* rec = LookupSoundRecord(handle);
    if (rec == nullptr) return -1;
    const FILEHANDLE file = OpenLibraryFile(path, 0, 1, 0);
    if (file == 0) return WriteLogFormat("右記のＷＡＶファイルのロードに失敗しました：%s \n", path);
    const STREAMREF ref{*GetFileStreamFunctions(), static_cast<STREAMHANDLE>(file)};
    int copied = 0;
    if (AddSreamSound(&ref, loopCount, handle, dataType, &copied, shareHandle) == -1) {
        CloseLibraryFile(file);
        return WriteLogFormat("右記のＷＡＶファイルのセットアップに失敗しました：%s \n", path);
    }
    // A type-3 entry keeps reading the file while it plays, so the file is closed only when its
    // data was copied.
    if (copied == 1) CloseLibraryFile(file);
    rec->StreamOwned[rec->StreamNum - 1] = 1;
    return 0;
}

int AddStreamSoundMemImage(const void* image, int size, int loopCount, int handle, int dataType, int shareHandle)
{
    SOUNDREC* rec = LookupSoundRecord(handle);
    if (rec == nullptr) return -1;
    // Type 3 is turned into 2 so the entry holds its own copy instead of reading the memory stream
    // opened here.
    if (dataType == 3) dataType = 2;
    // A negative size opens an empty stream.
    MEMSTREAM* stream = OpenMemoryStream(image, static_cast<std::uint32_t>(size < 0 ? 0 : size));
    if (stream == nullptr) return WriteLogFormat("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
    const STREAMREF ref{*GetMemoryStreamFunctions(), reinterpret_cast<STREAMHANDLE>(stream)};
    int copied = 0;
    if (AddSreamSound(&ref, loopCount, handle, dataType, &copied, shareHandle) == -1) {
        CloseMemoryStream(reinterpret_cast<STREAMHANDLE>(stream));
        return WriteLogFormat("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
    }
    if (copied == 1) CloseMemoryStream(reinterpret_cast<STREAMHANDLE>(stream));
    rec->StreamOwned[rec->StreamNum - 1] = 1;
    return 0;
}

int ClaimStreamBuffer(int handle, SOUNDREC* rec, PLAYBUF** out, int takeOver)
{
    // A sound that is not a stream sound always uses its own first buffer, with no claim.
    if (rec->StreamFlag != 1) {
        *out = &rec->Buffer[0];
        return 0;
    }
    SOUNDREC* owner = rec;
    *out = &rec->Buffer[0];
    // A sharer plays through the owner's buffer; if the owner is gone, the claim fails.
    if (rec->ShareHandle != -1) {
        owner = LookupSoundRecord(rec->ShareHandle);
        if (owner == nullptr) return -1;
        *out = &owner->Buffer[0];
    }
    // The owner's BufferUser is the sound now playing through the ring; with takeOver set, that
    // sound is stopped and the ring changes hands.
    if (owner->BufferUser != -1 && owner->BufferUser != handle) {
        if (takeOver == 0) return -1;
        StopStreamSound(owner->BufferUser);
    }
    owner->BufferUser = handle;
    // The ring holds another sound's data: this one starts again from its top.
    if (owner->RingWriter != handle) {
        // When no sound has written the ring yet (RingWriter -1), the claimant keeps its position.
        if (owner->RingWriter != -1) RestartStreamSound(rec);
        owner->RingWriter = handle;
    }
    return 0;
}
