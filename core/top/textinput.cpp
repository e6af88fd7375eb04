// Owns TEXTINPUTSTATE: the character queue, the text-entry records and their
// editing, and the input method's messages. Calls the allocator, the log,
// the message loop and the IME layer.
#include "core/top/textinput.h"

#include "core/base/clock.h"
#include "core/base/fatalexit.h"
#include "core/base/handle.h"
#include "core/file/filefuncs.h"
#include "core/base/inactivewait.h"
#include "core/base/log.h"
#include "core/base/memory.h"
#include "core/base/sysstate.h"
#include "graphics/drawstate.h"
#include "platform/imm/imm.h"
#include "platform/window/window.h"
#include "platform/winmm/timer.h"

#include <cstring>

// The one state that every function in this file reads and writes. It starts zeroed as a static
// and is cleared again by InitTextInput.
TEXTINPUTSTATE TextInput{};

namespace {

// Upper bound on the message pumping that follows IMN_SETOPENSTATUS before the open status is
// read: 2000 microseconds, that is 2 ms.
constexpr DWORD kOpenStatusWaitMicroseconds = 2000;

// Maps SysState.CodePageFlag to the kind argument that IsDoubleByteLeadByte takes: 2 stays 2, and
// every other value gives 1.
int CodePageKind()
{
    return SysState.CodePageFlag == 2 ? 2 : 1;
}

bool OpensDoubleByte(const char* p)
{
    return IsDoubleByteLeadByte(p, CodePageKind()) != 0;
}

// Ring index step. With INPUT_QUEUE_SIZE at 1025, index 1024 wraps to 0. One slot always stays
// empty so that a full queue can be told apart from an empty one, which leaves room for 1024
// bytes.
int Advance(int index)
{
    return index + 1 == INPUT_QUEUE_SIZE ? 0 : index + 1;
}

// Inverse of Advance: 0 steps back to 1024.
int StepBack(int index)
{
    return index == 0 ? INPUT_QUEUE_SIZE - 1 : index - 1;
}

// Stamps the input time and shows the cursor, so each keystroke or IME message restarts the cursor
// in its shown state.
void NoteInput()
{
    TextInput.LastInputTime = timeGetTime();
    TextInput.CursorShown = 1;
}

// Bytes of the character that starts at `at`.
int CharSizeAt(const KEYINPUTREC& e, int at)
{
    // A lead byte in the entry's last position counts as one byte, so the trail is never read past
    // Length. Example: Length 3 and at 2 gives 1.
    return at + 1 < e.Length && OpensDoubleByte(e.Buffer + at) ? 2 : 1;
}

// Start of the character that ends at `end`, found from the text's start so
// a trail byte in the lead range is never taken for a lead.
int PreviousCharStart(const KEYINPUTREC& e, int end)
{
    int at = 0;
    int previous = 0;
    // Stops at the first step that reaches or passes end and keeps the start before it. Example:
    // "aXY" with X a lead byte and end 3 steps 0→1→3, so the answer is 1. An end of 0 gives 0.
    while (at < end) {
        previous = at;
        at += CharSizeAt(e, at);
    }
    return previous;
}

void RemoveBytes(KEYINPUTREC& e, int at, int count)
{
    // The ranges overlap, so memmove shifts the tail down over the removed bytes. at + count must
    // not exceed Length.
    std::memmove(e.Buffer + at, e.Buffer + at + count, static_cast<std::size_t>(e.Length - at - count));
    e.Length -= count;
    e.Buffer[e.Length] = '\0';
}

void InsertChar(KEYINPUTREC& e, const char* bytes, int size)
{
    const unsigned char first = static_cast<unsigned char>(bytes[0]);
    // A digits-only entry takes single-byte '0'–'9', and takes '-' only when the cursor is at
    // position 0.
    if (e.DigitsOnly == 1 && !((first >= '0' && first <= '9' && size == 1) || (first == '-' && e.Cursor == 0))) return;
    if (e.SingleByteOnly == 1 && size == 2) return;
    // A character longer than the whole entry can never fit.
    if (size > e.MaxLength) return;
    // Drops whole characters from the end of the text until the new one fits; a cursor at the old
    // end or past the new end follows the end. Example: MaxLength 4, "abcd" with the cursor at 4,
    // inserting 'e' drops 'd', sets the cursor to 3 and yields "abce".
    while (e.Length + size > e.MaxLength) {
        const bool atEnd = e.Cursor == e.Length;
        const int last = PreviousCharStart(e, e.Length);
        e.Length = last;
        e.Buffer[e.Length] = '\0';
        if (atEnd || e.Cursor > e.Length) e.Cursor = e.Length;
    }
    // Opens a gap at the cursor. The loop above keeps Length + size within MaxLength, so the
    // terminator still fits in the MaxLength + 1 byte buffer.
    std::memmove(e.Buffer + e.Cursor + size, e.Buffer + e.Cursor, static_cast<std::size_t>(e.Length - e.Cursor));
    std::memcpy(e.Buffer + e.Cursor, bytes, static_cast<std::size_t>(size));
    e.Cursor += size;
    e.Length += size;
    e.Buffer[e.Length] = '\0';
}

void EditEntry(KEYINPUTREC& e, const char* c, int size)
{
    const BYTE code = static_cast<BYTE>(c[0]);
    // Only single-byte codes are tested as editing keys. Two-byte characters and every byte the
    // switch does not handle go to InsertChar. TAB, UP and DOWN are swallowed.
    if (size == 1) {
        switch (code) {
        case CTRL_CODE_BS:
            if (e.Cursor > 0) {
                // Backspace removes the whole character before the cursor, one or two bytes.
                const int start = PreviousCharStart(e, e.Cursor);
                const int count = e.Cursor - start;
                e.Cursor = start;
                RemoveBytes(e, start, count);
            }
            return;
        case CTRL_CODE_TAB:
        case CTRL_CODE_UP:
        case CTRL_CODE_DOWN:
            return;
        case CTRL_CODE_CR:
            // CR ends the entry; ESC ends and cancels it only when CancelAllowed is 1.
            e.Ended = 1;
            return;
        case CTRL_CODE_DEL:
            if (e.Cursor < e.Length) RemoveBytes(e, e.Cursor, CharSizeAt(e, e.Cursor));
            return;
        case CTRL_CODE_ESC:
            if (e.CancelAllowed == 1) {
                e.Ended = 1;
                e.Cancelled = 1;
            }
            return;
        case CTRL_CODE_RIGHT:
            if (e.Cursor < e.Length) e.Cursor += CharSizeAt(e, e.Cursor);
            return;
        case CTRL_CODE_LEFT:
            if (e.Cursor > 0) e.Cursor = PreviousCharStart(e, e.Cursor);
            return;
        default:
            break;
        }
    }
    InsertChar(e, c, size);
}

void ClearComposition()
{
    TextInput.Composition[0] = '\0';
    TextInput.CompositionCursor = 0;
    TextInput.Composing = 0;
}

// Reads one IME string, always terminated within its 1,024 bytes.
void ReadImeString(HIMC context, DWORD index, char* out)
{
    // Reads at most 1023 bytes. An error answer (negative) becomes an empty string.
    LONG n = ImmGetCompositionStringA(context, index, out, IME_TEXT_SIZE - 1);
    if (n < 0) n = 0;
    if (n > IME_TEXT_SIZE - 1) n = IME_TEXT_SIZE - 1;
    out[n] = '\0';
}

void RunImeRefresh(HWND window)
{
    TEXTINPUTSTATE& t = TextInput;
    // Runs every step from RefreshState through 4 in order, so a start at 2 skips the save and
    // cancel. Step 1 saves and cancels the composition, steps 2 and 3 close and reopen the IME,
    // and step 4 reopens it and sets the saved text back. A value outside 1–4 does nothing, and
    // each run leaves the state at 0.
    if (t.RefreshState < 1 || t.RefreshState > 4) return;
    HIMC context = ImmGetContext(window);
    for (int step = t.RefreshState; step <= 4; ++step) {
        switch (step) {
        case 1:
            std::memcpy(t.SavedComposition, t.Composition, IME_TEXT_SIZE);
            ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
            break;
        case 2: ImmSetOpenStatus(context, FALSE); break;
        case 3: ImmSetOpenStatus(context, TRUE); break;
        default:
            ImmSetOpenStatus(context, TRUE);
            ImmSetCompositionStringA(context, SCS_SETSTR, t.SavedComposition,
                                     static_cast<DWORD>(std::strlen(t.SavedComposition)), nullptr, 0);
            break;
        }
    }
    ImmReleaseContext(window, context);
    t.RefreshState = 0;
}

// Cuts the IME's composition to whole characters within the limits.
void LimitComposition(HWND window, const KEYINPUTREC& e)
{
    TEXTINPUTSTATE& t = TextInput;
    const int length = static_cast<int>(std::strlen(t.Composition));
    int limit = -1;
    // The cap from the entry is the room left in it. Example: MaxLength 10, Length 7 and a 5-byte
    // composition give a limit of 3.
    if (t.LimitToEntry == 1 && e.Length + length > e.MaxLength) limit = e.MaxLength - e.Length;
    // A nonzero MaxComposition replaces the limit when it is smaller or when no limit was set.
    if (t.MaxComposition != 0 && length > t.MaxComposition && (limit == -1 || t.MaxComposition < limit)) {
        limit = t.MaxComposition;
    }
    // -1 means no cap applies.
    if (limit < 0 || length <= limit) return;
    int cut = 0;
    // Keeps only whole characters within the limit. Example: "aXYb" with X a lead byte and a limit
    // of 3 keeps "aXY", cut 3.
    while (cut < length) {
        const int size = cut + 1 < length && OpensDoubleByte(t.Composition + cut) ? 2 : 1;
        if (cut + size > limit) break;
        cut += size;
    }
    t.Composition[cut] = '\0';
    // Cancels the IME's composition and sets it to the cut text, so the IME and Composition agree.
    HIMC context = ImmGetContext(window);
    ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
    ImmSetCompositionStringA(context, SCS_SETSTR, t.Composition, static_cast<DWORD>(cut), nullptr, 0);
    ImmReleaseContext(window, context);
}

} // namespace

int PushInputChar(int code)
{
    TEXTINPUTSTATE& t = TextInput;
    // Answers -1 when the queue is full, with the queue unchanged.
    if (Advance(t.Write) == t.Read) return -1;
    t.Queue[t.Write] = static_cast<BYTE>(code);
    t.Write = Advance(t.Write);
    return 0;
}

int TakeInputChar(char out[2], int remove)
{
    TEXTINPUTSTATE& t = TextInput;
    out[0] = out[1] = 0;
    if (t.Read == t.Write) return 0;
    out[0] = static_cast<char>(t.Queue[t.Read]);
    t.Read = Advance(t.Read);
    int answer = 1;
    // Edit codes are never taken as lead bytes. A lead byte whose trail is not queued yet is put
    // back and 0 is answered, so the pair is read whole on a later call.
    if (IsEditControlCode(static_cast<BYTE>(out[0])) == 0 && OpensDoubleByte(out)) {
        if (t.Read == t.Write) {
            t.Read = StepBack(t.Read);
            out[0] = 0;
            return 0;
        }
        out[1] = static_cast<char>(t.Queue[t.Read]);
        if (remove == 1) t.Read = Advance(t.Read);
        answer = 2;
    }
    // When peeking, Read moved only once, past the lead byte, so one step back restores it for
    // both sizes.
    if (remove == 0) t.Read = StepBack(t.Read);
    return answer;
}

int CountTextCharacters(const char* text, int bytes)
{
    int count = 0;
    // Counts characters in the first `bytes` bytes, stopping at NUL. A lead byte in the last
    // position or before a NUL counts as one character. Example: "aXY" with 3 bytes gives 2, and
    // "aX" with 2 bytes also gives 2.
    for (int i = 0; i < bytes && text[i] != '\0'; ++count) {
        i += i + 1 < bytes && OpensDoubleByte(text + i) && text[i + 1] != '\0' ? 2 : 1;
    }
    return count;
}

int IsEditControlCode(int code)
{
    // Only DEL and the four arrows count; BS, TAB, CR and ESC do not.
    return code == CTRL_CODE_DEL || code == CTRL_CODE_LEFT || code == CTRL_CODE_RIGHT || code == CTRL_CODE_UP ||
                   code == CTRL_CODE_DOWN
               ? 1
               : 0;
}

int InitTextInput()
{
    WriteLog("文字コードバッファの初期化を行います... ");
    TEXTINPUTSTATE& t = TextInput;
    // The list is freed before the clear drops its pointer.
    if (t.CandidateList != nullptr) FreeMemory(t.CandidateList);
    // Goes on with the check counter: a handle kept from before must not name one made after.
    ClearKeepingCheckCounter(t);
    static const int colours[12][3] = {{255, 255, 255}, {255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                       {255, 255, 255}, {255, 0, 0},     {255, 255, 20}, {0, 0, 0},
                                       {0, 0, 0},       {0, 0, 0},       {255, 255, 0}, {0, 0, 0}};
    // The colours are converted through ConvertRGBToScreenColor at each init.
    for (int i = 0; i < 12; ++i) t.Colors[i] = ConvertRGBToScreenColor(colours[i][0], colours[i][1], colours[i][2]);
    // -1 means no active entry, and UpdateTextInput then leaves the queue untouched.
    t.ActiveHandle = -1;
    t.BlinkPeriod = 500;
    t.CursorShown = 1;
    WriteLog("完了しました\n");
    return 0;
}

int UpdateTextInput()
{
    TEXTINPUTSTATE& t = TextInput;
    // The IME refresh runs even when no entry is active. The composition is limited before queued
    // characters go into the entry.
    RunImeRefresh(SysState.MainWindow);
    if (t.ActiveHandle == -1) return 0;
    KEYINPUTREC* e = GetKeyInputRecord(t.ActiveHandle);
    // -1 when the active handle no longer names a live record.
    if (e == nullptr) return -1;
    if (e->Ended == 1) return 0;
    LimitComposition(SysState.MainWindow, *e);
    char c[2];
    // Stops once CR or ESC ends the entry, so the characters after it stay queued.
    while (e->Ended == 0) {
        const int size = TakeInputChar(c, 1);
        if (size == 0) break;
        NoteInput();
        EditEntry(*e, c, size);
    }
    return 0;
}

LRESULT HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TEXTINPUTSTATE& t = TextInput;
    // Every IME message, handled or not, marks one as seen and notes input.
    t.ImeMessageSeen = 1;
    NoteInput();
    switch (message) {
    case WM_IME_STARTCOMPOSITION:
        t.Composing = 1;
        t.CompositionCursor = 0;
        return 0;
    case WM_IME_ENDCOMPOSITION:
        ClearComposition();
        return 0;
    case WM_IME_COMPOSITION: {
        HIMC context = ImmGetContext(window);
        const DWORD flags = static_cast<DWORD>(lParam);
        if (flags & GCS_COMPSTR) ReadImeString(context, GCS_COMPSTR, t.Composition);
        if (flags & GCS_RESULTSTR) {
            char result[IME_TEXT_SIZE];
            ReadImeString(context, GCS_RESULTSTR, result);
            // The finished text goes byte by byte into the queue, then the composition is read
            // again.
            for (const char* p = result; *p != '\0'; ++p) PushInputChar(static_cast<BYTE>(*p));
            ReadImeString(context, GCS_COMPSTR, t.Composition);
        }
        if (flags & GCS_CURSORPOS) {
            const LONG bytes = ImmGetCompositionStringA(context, GCS_CURSORPOS, nullptr, 0);
            // The IME answers the cursor as a byte offset; it is kept as a character count.
            t.CompositionCursor = CountTextCharacters(t.Composition, bytes < 0 ? 0 : static_cast<int>(bytes));
        }
        if (flags & GCS_COMPCLAUSE) {
            LONG n = ImmGetCompositionStringA(context, GCS_COMPCLAUSE, t.Clauses, IME_TEXT_SIZE);
            if (n < 0) n = 0;
            // Clause offsets are 4-byte values, so the byte count divided by 4 is the number of
            // clauses.
            t.ClauseCount = static_cast<int>(n / 4);
        }
        ImmReleaseContext(window, context);
        return 0;
    }
    case WM_IME_SETCONTEXT:
        return DefWindowProcA(window, message, wParam, 0);
    // Only IME_NOTIFY goes on to the wParam switch; other IME messages answer 0.
    case WM_IME_NOTIFY:
        break;
    default:
        return 0;
    }
    switch (wParam) {
    case IMN_OPENCANDIDATE:
    case IMN_CHANGECANDIDATE:
    case IMN_SETCANDIDATEPOS: {
        HIMC context = ImmGetContext(window);
        // A size query comes first, then the allocation, then the fill. A failed allocation ends
        // the program; a failed fill leaves no list.
        const DWORD size = ImmGetCandidateListA(context, 0, nullptr, 0);
        if (size == 0) {
            WriteLogFormat("漢字変換候補のデータサイズが０でした  DefHWND:%p IMC:%p\n", static_cast<void*>(window),
                           static_cast<void*>(context));
            ImmReleaseContext(window, context);
            return 0;
        }
        if (t.CandidateList != nullptr) FreeMemory(t.CandidateList);
        t.CandidateList = AllocMemory(size, __FILE__, __LINE__);
        if (t.CandidateList == nullptr) {
            ExitWithFatalErrorFormat("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                                     static_cast<int>(size));
        }
        t.CandidateSize = static_cast<int>(size);
        if (ImmGetCandidateListA(context, 0, t.CandidateList, size) == 0) {
            FreeMemory(t.CandidateList);
            t.CandidateList = nullptr;
            t.CandidateSize = 0;
            WriteLogFormat("漢字変換候補の取得に失敗しました  BufSize:%d\n", static_cast<int>(size));
        }
        ImmReleaseContext(window, context);
        return 0;
    }
    case IMN_CLOSECANDIDATE:
        if (t.CandidateList != nullptr) FreeMemory(t.CandidateList);
        t.CandidateList = nullptr;
        t.CandidateSize = 0;
        return 0;
    case IMN_SETOPENSTATUS:
        // InOpenStatus stops a nested IMN_SETOPENSTATUS, delivered by the pump below, from running
        // this block again. The pump runs until PumpMessageLoop answers nonzero or 2 ms pass, then
        // the open status is read.
        if (t.InOpenStatus == 0) {
            t.InOpenStatus = 1;
            DefWindowProcA(window, message, wParam, lParam);
            const ULONGLONG start = GetMicrosecondClock(0);
            while (PumpMessageLoop() == 0 && GetMicrosecondClock(0) - start < kOpenStatusWaitMicroseconds) {
            }
            HIMC context = ImmGetContext(window);
            t.ImeOpen = ImmGetOpenStatus(context) ? 1 : 0;
            ImmReleaseContext(window, context);
            t.InOpenStatus = 0;
        }
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

int SetImeEnabled(int flag)
{
    TEXTINPUTSTATE& t = TextInput;
    // Any nonzero flag becomes 1. An unchanged flag makes no IME call, and disabling drops the
    // candidates and the composition.
    flag = flag != 0 ? 1 : 0;
    if (flag == t.ImeEnabled) return 0;
    WINNLSEnableIME(SysState.MainWindow, flag);
    t.ImeEnabled = flag;
    if (flag == 0) {
        if (t.CandidateList != nullptr) FreeMemory(t.CandidateList);
        t.CandidateList = nullptr;
        t.CandidateSize = 0;
        ClearComposition();
    }
    return 0;
}

int CreateKeyInputHandle(int maxLength, int cancelAllowed, int singleByteOnly, int digitsOnly)
{
    TEXTINPUTSTATE& t = TextInput;
    if (maxLength <= 0) return -1;
    int slot = -1;
    for (int i = 0; i < KEYINPUT_HANDLE_MAX && slot == -1; ++i)
        if (t.Entries[i].Used == 0) slot = i;
    if (slot == -1) return -1;
    char* buffer = static_cast<char*>(AllocMemoryZeroed(static_cast<std::size_t>(maxLength) + 1, __FILE__, __LINE__));
    if (buffer == nullptr) return -1;
    KEYINPUTREC& e = t.Entries[slot];
    e = KEYINPUTREC{};
    e.Used = 1;
    e.Check = t.CheckCounter;
    // The check counter is 11 bits and wraps from 2047 to 0.
    t.CheckCounter = (t.CheckCounter + 1) & 0x7FF;
    e.MaxLength = maxLength;
    e.Buffer = buffer;
    e.CancelAllowed = cancelAllowed;
    e.SingleByteOnly = singleByteOnly;
    e.DigitsOnly = digitsOnly;
    // Layout: tag | check << 16 | slot. Example: slot 3 with check 5 gives 0x50050003.
    const int handle = KEYINPUT_HANDLE_TAG | (e.Check << 16) | slot;
    t.ActiveHandle = handle;
    return handle;
}

KEYINPUTREC* GetKeyInputRecord(int handle)
{
    const int slot = handle & 0xFFFF;
    // Rejects a negative handle, wrong tag bits, a slot out of range, an unused slot, and a check
    // that does not match, such as one left from a deleted entry.
    if (handle < 0 || (handle & 0x78000000) != KEYINPUT_HANDLE_TAG || slot >= KEYINPUT_HANDLE_MAX) return nullptr;
    KEYINPUTREC& e = TextInput.Entries[slot];
    if (e.Used == 0 || e.Check != ((handle >> 16) & 0x7FF)) return nullptr;
    return &e;
}

int DeleteKeyInputHandle(int handle)
{
    TEXTINPUTSTATE& t = TextInput;
    KEYINPUTREC* e = GetKeyInputRecord(handle);
    if (e == nullptr) return -1;
    FreeMemory(e->Buffer);
    *e = KEYINPUTREC{};
    if (t.ActiveHandle == handle) t.ActiveHandle = -1;
    bool any = false;
    for (const KEYINPUTREC& r : t.Entries) any = any || r.Used == 1;
    // Deleting the last entry disables the IME.
    if (!any) SetImeEnabled(0);
    return 0;
}

int ReleaseTextInputHandles()
{
    TEXTINPUTSTATE& t = TextInput;
    for (int i = 0; i < KEYINPUT_HANDLE_MAX; ++i) {
        // Rebuilds each live slot's handle so that it goes through the normal delete.
        if (t.Entries[i].Used == 1) DeleteKeyInputHandle(KEYINPUT_HANDLE_TAG | (t.Entries[i].Check << 16) | i);
    }
    if (t.CandidateList != nullptr) FreeMemory(t.CandidateList);
    t.CandidateList = nullptr;
    t.CandidateSize = 0;
    t.ActiveHandle = -1;
    return 0;
}
