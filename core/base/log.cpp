// Owns the log file; its state is the log fields of SYSSTATE. Writes through
// the kernel's file functions, allocates long texts from core/base/memory.
#include "core/base/log.h"

#include "core/base/format.h"
#include "core/base/memory.h"
#include "core/base/number.h"
#include "core/base/clock.h"
#include "core/base/sysstate.h"
#include "core/base/text.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/file.h"
#include "platform/kernel/system.h"
#include "platform/winmm/timer.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Recursive: the allocator that a long text uses may itself log.
std::recursive_mutex g_mutex;

// The file could not be opened, or the echo converted, for want of memory:
// the file says so at the next line start, so a shortage absorbed on the way
// to the log still shows in it.
bool g_lineLostToShortage = false;
bool g_echoShortage = false;
constexpr char kLostLineNote[] = "ログファイルを開くためのメモリの確保に失敗しました\r\n";
constexpr char kEchoNote[] = "ログのデバッガ出力の変換用メモリの確保に失敗しました\r\n";

// Copies text into out, making bare line feeds CR LF (Shift-JIS aware);
// an existing CR LF ends the conversion and the rest is copied unchanged.
void ConvertLineFeeds(const char* text, char* out)
{
    const char* pos = text;
    char* o = out;
    for (;;) {
        const char* lf = FindTextChar(pos, '\n');
        if (lf == nullptr) break;
        if (lf != text && lf[-1] == '\r') break;
        std::size_t n = static_cast<std::size_t>(lf - pos);
        std::memcpy(o, pos, n);
        o += n;
        *o++ = '\r';
        *o++ = '\n';
        pos = lf + 1;
    }
    std::size_t rest = std::strlen(pos);
    std::memcpy(o, pos, rest);
    o[rest] = '\0';
}

void WriteBytes(HANDLE file, const char* bytes, std::size_t length)
{
    DWORD written = 0;
    if (length > 0) WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr);
}

void WriteConverted(const char* text, char* converted);

} // namespace

int CreateLogFile()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (SysState.LogOff == 1 || SysState.UserWindowFlag == 1) return 1;

    char name[256];
    if (SysState.LogDatedName == 1) {
        int date[6];
        GetLocalDateFields(date);
        char number[40];
        CopyText(name, "Log");
        for (int i = 0; i < 6; ++i) {
            AppendText(name, IntToText(date[i], number, 10));
            if (i < 5) AppendText(name, "_");
        }
        AppendText(name, ".txt");
    } else {
        CopyText(name, "Log.txt");
    }
    CopyText(SysState.LogFileName, name);

    DeleteFileA(name);
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);

    SysState.LogIndent = 0;
    SysState.LogMidLine = 0;
    SysState.LogStartTime = timeGetTime();
    return 1;
}

int CreateLogFileIn(int (*readFolder)(char* folder))
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    readFolder(SysState.StartDirectory);
    return CreateLogFile();
}

void RunUnderLogLock(void (*body)())
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    body();
}

int WriteLog(const char* text)
{
    if (text == nullptr) return -1;
    const std::size_t length = std::strlen(text);
    char local[256 * 2 + 1];
    char* converted = local;
    // Allocated before the log is locked: the allocator logs under its own
    // lock, and taking the two in one order only rules out a deadlock.
    if (length > 255) {
        converted = static_cast<char*>(AllocMemory(length * 2 + 1, nullptr, -1));
        if (converted == nullptr) return -1;  // the allocator has reported the shortage
    }
    WriteConverted(text, converted);
    if (converted != local) FreeMemory(converted);
    return -1;
}

namespace {

// ZARVO_QUIET (set and not "0") keeps the log off the debugger output, that
// is standard error; the log file is written all the same.
void EchoToDebugger(const char* text)
{
    const char* quiet = std::getenv("ZARVO_QUIET");
    if (quiet != nullptr && quiet[0] != '\0' && std::strcmp(quiet, "0") != 0) return;
    const DWORD callerError = GetLastError();
    SetLastError(0);
    OutputDebugStringA(text);
    if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) g_echoShortage = true;
    SetLastError(callerError);
}

void WriteConverted(const char* text, char* converted)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    ConvertLineFeeds(text, converted);
    const std::size_t convertedLength = std::strlen(converted);
    // An empty text writes nothing, not even a stamp, and leaves the line as it was.
    if (convertedLength == 0) return;

    if (SysState.UserWindowFlag == 1) {
        EchoToDebugger(converted);
    } else if (SysState.LogOff != 1 && SysState.StartDirectory[0] != '\0') {
        char path[260 + 1 + 256];
        CopyText(path, SysState.StartDirectory);
        std::size_t dirLength = std::strlen(path);
        if (dirLength == 0 || path[dirLength - 1] != '\\') AppendText(path, "\\");
        AppendText(path, SysState.LogFileName);

        HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) {
            // Memory freed since may let a second try through.
            g_lineLostToShortage = true;
            file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        if (file != INVALID_HANDLE_VALUE) {
            SetFilePointer(file, 0, nullptr, FILE_END);
            if (g_lineLostToShortage && SysState.LogMidLine == 0) {
                WriteBytes(file, kLostLineNote, sizeof kLostLineNote - 1);
                EchoToDebugger(kLostLineNote);
                g_lineLostToShortage = false;
            }
            if (SysState.LogMidLine == 0) {
                if (SysState.LogNoTimeStamp != 1) {
                    char stamp[32];
                    FormatToBuffer(stamp, sizeof stamp, "%d:",
                                   static_cast<int>(timeGetTime() - SysState.LogStartTime));
                    WriteBytes(file, stamp, std::strlen(stamp));
                }
                if (SysState.LogIndent > 0) {
                    char tabs[256];
                    int n = SysState.LogIndent < 255 ? SysState.LogIndent : 255;
                    std::memset(tabs, '\t', static_cast<std::size_t>(n));
                    tabs[n] = '\0';
                    WriteBytes(file, tabs, static_cast<std::size_t>(n));
                    EchoToDebugger(tabs);
                }
            }
            WriteBytes(file, converted, convertedLength);
            EchoToDebugger(converted);
            SysState.LogMidLine = converted[convertedLength - 1] != '\n' ? 1 : 0;
            if (g_echoShortage && SysState.LogMidLine == 0) {
                WriteBytes(file, kEchoNote, sizeof kEchoNote - 1);
                g_echoShortage = false;
            }
            CloseHandle(file);
        }
    }
}

} // namespace

int WriteLogFormat(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // One byte is held back for the line feed.
    int n = FormatToBufferV(buffer, sizeof buffer - 1, format, args);
    va_end(args);
    buffer[n] = '\n';
    buffer[n + 1] = '\0';
    return WriteLog(buffer);
}

int IncreaseLogIndent()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    ++SysState.LogIndent;
    return 0;
}

int DecreaseLogIndent()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (SysState.LogIndent > 0) --SysState.LogIndent;
    return 0;
}

void WriteDebugOutput(const char* text)
{
    EchoToDebugger(text);
}

void WriteExitReason(const char* reason)
{
    OutputDebugStringA(reason);
}
