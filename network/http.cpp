// Owns HTTPSTATE, the transfer table; drives each transfer over the data
// operations (network/netdata) of its raw connection (network/netconn),
// writes file bodies through the kernel's files and logs through core/base/log.
#include "network/http.h"

#include "core/base/format.h"
#include "core/base/log.h"
#include "core/base/memory.h"
#include "core/base/number.h"
#include "core/base/text.h"
#include "network/netconn.h"
#include "network/netdata.h"
#include "platform/kernel/file.h"
#include "platform/kernel/handle.h"

#include <cstdio>
#include <cstring>
#include <string>

HTTPSTATE HttpState;

namespace {

constexpr int kBodyPiece = 4096;
// Pieces of body taken in one step, so a fast server cannot hold the main thread.
constexpr int kPiecesPerStep = 16;
constexpr int kPeekSize = 1024;

unsigned char g_getBuffer[kBodyPiece];
unsigned char g_postBuffer[kBodyPiece];

HTTPREC* Record(int slot)
{
    if (slot < 0 || slot >= HTTP_HANDLE_MAX) return nullptr;
    return HttpState.Handles[slot];
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The header's value when the line names `name` (which ends with ':'), in
// any letter case; else null.
const char* HeaderValue(const HTTPREC* r, const char* name)
{
    const int n = static_cast<int>(std::strlen(name));
    if (r->LineLength < n) return nullptr;
    for (int i = 0; i < n; ++i)
        if (Lower(r->Line[i]) != name[i]) return nullptr;
    return r->Line + n;
}

// Far beyond any file, and short of overflowing the counts.
constexpr long long kLengthLimit = 1LL << 60;

// A Content-Length value: digits between optional blanks; -1 when malformed,
// -2 when beyond any length this side can count.
long long ParseContentLength(const char* value)
{
    const char* p = value;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return -1;
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        // Checked before the multiply, which would otherwise wrap.
        const int digit = *p - '0';
        if (v > (kLengthLimit - digit) / 10) return -2;
        v = v * 10 + digit;
        ++p;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    return *p == '\0' ? v : -1;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The code of a status line "HTTP/1.x NNN reason"; -1 for any other line.
int ParseStatusLine(const HTTPREC* r)
{
    const char* s = r->Line;
    int n = r->LineLength;
    if (n > 0 && s[n - 1] == '\r') --n;
    if (n < 12 || std::memcmp(s, "HTTP/1.", 7) != 0 || !IsDigit(s[7]) || s[8] != ' ') return -1;
    if (!IsDigit(s[9]) || !IsDigit(s[10]) || !IsDigit(s[11]) || (n > 12 && s[12] != ' ')) return -1;
    return (s[9] - '0') * 100 + (s[10] - '0') * 10 + (s[11] - '0');
}

bool IsBlankLine(const HTTPREC* r)
{
    return r->LineLength == 0 || (r->LineLength == 1 && r->Line[0] == '\r');
}

bool ContainsWordChunked(const char* value)
{
    for (const char* p = value; *p != '\0'; ++p) {
        static const char word[] = "chunked";
        int i = 0;
        while (word[i] != '\0' && Lower(p[i]) == word[i]) ++i;
        if (word[i] == '\0') return true;
    }
    return false;
}

// Reads one response line: 1 with the line in r->Line, 0 when no whole
// line waits yet, -1 when the response's header limits are exceeded, -2
// when the server has gone leaving a line unfinished or the read failed.
// Lines of any length are consumed; only their first 255 bytes are kept.
int ReadResponseLine(HTTPREC* r)
{
    char peeked[kPeekSize];
    for (;;) {
        const int n = NetWorkRecvToPeek(r->Connection, peeked, kPeekSize);
        if (n <= 0) return 0;
        const auto* lf = static_cast<const char*>(std::memchr(peeked, '\n', static_cast<std::size_t>(n)));
        const int take = lf != nullptr ? static_cast<int>(lf - peeked) + 1 : n;
        if (lf == nullptr && n < kPeekSize) {
            // The rest of the line has not come yet, or never will.
            return GetNetWorkAcceptState(r->Connection) == 0 ? -2 : 0;
        }
        if (r->HeaderBytes + take > HTTP_HEADER_BYTE_LIMIT) return -1;
        const int content = lf != nullptr ? take - 1 : take;
        if (!r->InOverlongLine) {
            r->LineLength = content < 255 ? content : 255;
            std::memcpy(r->Line, peeked, static_cast<std::size_t>(r->LineLength));
            r->Line[r->LineLength] = '\0';
        }
        if (NetWorkRecv(r->Connection, peeked, take) != take) return -2;
        r->HeaderBytes += take;
        if (lf == nullptr) {
            r->InOverlongLine = 1;
            continue;
        }
        r->InOverlongLine = 0;
        if (++r->HeaderLines > HTTP_HEADER_LINE_LIMIT) return -1;
        return 1;
    }
}

// Once the server has gone with nothing left to read: 1 when it closed in
// order, -1 when the connection was lost (a reset or a receive error, which
// the socket keeps reporting); 0 while it is there or bytes still wait.
int ServerEnd(int connection)
{
    if (GetNetWorkAcceptState(connection) != 0) return 0;
    const int waiting = GetNetWorkDataLength(connection);
    return waiting == 1 ? 0 : waiting == 0 ? 1 : -1;
}

// Sends what is left of the request; 1 once all of it went, 0 to wait, -1 lost.
int SendRequest(HTTPREC* r)
{
    const int total = r->HeadLength + r->PostBodyLength;
    while (r->RequestSent < total) {
        const bool inHead = r->RequestSent < r->HeadLength;
        const char* from = inHead ? r->Head + r->RequestSent
                                  : reinterpret_cast<const char*>(r->PostBody) + (r->RequestSent - r->HeadLength);
        const int length = inHead ? r->HeadLength - r->RequestSent : total - r->RequestSent;
        const int n = NetWorkSend(r->Connection, from, length);
        if (n < 0) return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
        r->RequestSent += n;
    }
    return 1;
}

// Makes room for more of a body of unknown length; false at the limit or
// when no memory can be had.
bool GrowBody(HTTPREC* r)
{
    if (r->BodyCapacity - r->Received >= kBodyPiece) return true;
    // At the limit the last piece may be smaller.
    if (r->BodyCapacity >= HTTP_BODY_LIMIT) return r->Received < r->BodyCapacity;
    long long size = r->BodyCapacity < kBodyPiece ? kBodyPiece * 4 : static_cast<long long>(r->BodyCapacity) * 2;
    if (size > HTTP_BODY_LIMIT) size = HTTP_BODY_LIMIT;
    auto* block = static_cast<unsigned char*>(ReallocMemory(r->Body, static_cast<std::size_t>(size), "", 0));
    if (block == nullptr) return false;
    r->Body = block;
    r->BodyCapacity = static_cast<int>(size);
    return true;
}

int Finish(int slot, int result, int detail)
{
    FinishHttpHandle(slot, result, detail);
    return 0;
}

// The connection is gone (or was never made) before the response ended.
int FinishLost(int slot)
{
    const HTTPREC* r = HttpState.Handles[slot];
    WriteLogFormat("HTTP の通信が終了前に切断されました(%s:%d%s)", r->Host, r->Port, r->Path);
    return Finish(slot, 2, 3);
}

// Ends the transfer as failed, saying why in the log.
int Refuse(int slot, int detail, const char* reason)
{
    const HTTPREC* r = HttpState.Handles[slot];
    WriteLogFormat("HTTP の転送を中止しました(%s:%d%s): %s", r->Host, r->Port, r->Path, reason);
    return Finish(slot, 2, detail);
}

// A response line that ReadResponseLine refused (-1 or -2).
int FinishRefusedLine(int slot, int line)
{
    return line == -2 ? FinishLost(slot) : Refuse(slot, 0, "応答のヘッダが長すぎます");
}

// Puts the finished temporary file in the named file's place.
bool CommitFile(HTTPREC* r)
{
    const BOOL closed = CloseHandle(r->File);
    r->File = nullptr;
    if (!closed) return false;
    const std::size_t length = std::strlen(r->TempPath) - static_cast<std::size_t>(r->TempSuffixLength);
    char* named = static_cast<char*>(AllocMemory(length + 1, "", 0));
    if (named == nullptr) return false;
    std::memcpy(named, r->TempPath, length);
    named[length] = '\0';
    const bool moved = std::rename(r->TempPath, named) == 0;
    FreeMemory(named);
    if (moved) {
        FreeMemory(r->TempPath);
        r->TempPath = nullptr;
    }
    return moved;
}

int Complete(int slot)
{
    HTTPREC* r = HttpState.Handles[slot];
    r->State = 4;
    if (r->TempPath != nullptr && r->Result == -1 && !CommitFile(r)) {
        return Refuse(slot, 2, "受信したファイルを置けません");
    }
    return Finish(slot, 0, -1);
}

// States 0 and 1, shared by the three kinds: 1 to go on with the headers.
int StartResponse(int slot, bool logStatus)
{
    HTTPREC* r = HttpState.Handles[slot];
    if (r->State == 0) {
        // A server that answered and closed before all of the request could
        // go out (a POST's body, say) has said all it will: its answer is
        // read as it stands, and a cut or missing one fails there. The send
        // is refused with a reset either way: once a poll has seen the
        // close, or when the send itself meets the reset that a close with
        // the body unread makes (what came before it is still there to read).
        int sent = SendRequest(r);
        if (sent == -1 && WSAGetLastError() == WSAECONNRESET) sent = 1;
        if (sent == -1) return FinishLost(slot) - 1;
        if (sent == 0) return 0;
        r->State = 1;
    }
    if (r->State == 1) {
        const int line = ReadResponseLine(r);
        if (line < 0) return FinishRefusedLine(slot, line) - 1;
        if (line == 0) return 0;
        const int code = ParseStatusLine(r);
        if (code < 0) return Refuse(slot, 0, "応答のステータス行が不正です") - 1;
        if (code != 200) {
            if (logStatus) WriteLogFormat("接続に失敗しました (戻り値:%d)", code);
            return Finish(slot, 2, code == 404 ? 1 : 0) - 1;
        }
        r->State = 2;
    }
    return 1;
}

// One header line: 1 when the headers ended, 0 to wait for the next step,
// -1 when the transfer finished.
int TakeHeaderLine(int slot)
{
    HTTPREC* r = HttpState.Handles[slot];
    const int line = ReadResponseLine(r);
    if (line < 0) return FinishRefusedLine(slot, line) - 1;
    if (line == 0) return 0;
    if (IsBlankLine(r)) {
        r->State = 3;
        return 1;
    }
    // Taking such a line as the end of the headers would store headers as body.
    if (std::memchr(r->Line, ':', static_cast<std::size_t>(r->LineLength)) == nullptr) {
        return Refuse(slot, 0, "応答に ':' のないヘッダ行があります") - 1;
    }
    const bool keepsBody = r->Kind != HTTP_HEAD;
    if (const char* value = HeaderValue(r, "transfer-encoding:")) {
        // A chunked body would be stored with its framing.
        if (keepsBody && ContainsWordChunked(value)) return Refuse(slot, 0, "chunked の本文には対応していません") - 1;
    }
    if (const char* value = HeaderValue(r, "content-length:")) {
        const long long length = ParseContentLength(value);
        if (length == -2) return Refuse(slot, 2, "Content-Length が大きすぎます") - 1;
        if (length == -1) return Refuse(slot, 0, "Content-Length が不正です") - 1;
        if (r->ContentLength >= 0 && r->ContentLength != length) {
            return Refuse(slot, 0, "Content-Length が食い違っています") - 1;
        }
        if (r->ContentLength < 0 && keepsBody && r->Destination == 1) {
            if (length > HTTP_BODY_LIMIT) return Refuse(slot, 2, "本文がメモリに置ける大きさを超えています") - 1;
            r->Body = static_cast<unsigned char*>(AllocMemory(static_cast<std::size_t>(length), "", 0));
            if (r->Body == nullptr) return Refuse(slot, 2, "本文のメモリを確保できません") - 1;
            r->BodyCapacity = static_cast<int>(length);
        }
        r->ContentLength = length;
    }
    return 0;
}

// A body without a length is whole only when the server's orderly close
// ends it. 1 when the transfer finished, 0 while the server is there.
int EndBodyWithServer(int slot)
{
    const int end = ServerEnd(HttpState.Handles[slot]->Connection);
    if (end == 0) return 0;
    if (end == 1) Complete(slot);
    else FinishLost(slot);
    return 1;
}

// The body loop of GET and POST.
int ReceiveBody(int slot, unsigned char* buffer, bool oncePerStepWithoutLength)
{
    HTTPREC* r = HttpState.Handles[slot];
    for (int piece = 0; piece < kPiecesPerStep; ++piece) {
        if (r->ContentLength >= 0 && r->Received >= r->ContentLength) return Complete(slot);
        unsigned char* into = buffer;
        // Never past an announced length, whichever the destination.
        long long want = r->ContentLength >= 0 ? r->ContentLength - r->Received : kBodyPiece;
        if (r->Destination == 1) {
            if (r->ContentLength < 0 && !GrowBody(r)) {
                if (r->Received < HTTP_BODY_LIMIT) return Refuse(slot, 2, "本文のメモリを確保できません");
                // Full at the limit: a body of exactly that size ends when the server closes.
                if (GetNetWorkDataLength(r->Connection) > 0) {
                    return Refuse(slot, 2, "本文がメモリに置ける大きさを超えています");
                }
                EndBodyWithServer(slot);
                return 0;
            }
            into = r->Body + r->Received;
            if (r->ContentLength < 0) want = r->BodyCapacity - r->Received;
        }
        if (want > kBodyPiece) want = kBodyPiece;
        const int n = NetWorkRecv(r->Connection, into, static_cast<int>(want));
        if (n < 0) return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : FinishLost(slot);
        if (n == 0) {
            // The server has closed in order (a reset fails the read): the
            // end of a body without a length, or a cut one.
            return r->ContentLength < 0 ? Complete(slot) : FinishLost(slot);
        }
        if (r->Destination == 0) {
            DWORD written = 0;
            if (!WriteFile(r->File, buffer, static_cast<DWORD>(n), &written, nullptr) || written != static_cast<DWORD>(n)) {
                return Refuse(slot, 2, "ファイルに書き込めません");
            }
        }
        r->Received += n;
        if (r->ContentLength >= 0 && r->Received >= r->ContentLength) return Complete(slot);
        if (r->ContentLength < 0 && EndBodyWithServer(slot) == 1) return 0;
        if (r->ContentLength < 0 && oncePerStepWithoutLength) return 0;
    }
    return 0;
}

int StepGetOrPost(int slot, bool post)
{
    HTTPREC* r = Record(slot);
    if (r == nullptr) return -1;
    if (r->State == 4) return Complete(slot);
    const int started = StartResponse(slot, !post);
    if (started != 1) return 0;
    if (r->State == 2) {
        const int headers = TakeHeaderLine(slot);
        if (headers != 1) return 0;
    }
    if (r->State == 3) return ReceiveBody(slot, post ? g_postBuffer : g_getBuffer, post);
    return 0;
}

// Creates the file that takes the body beside the named one: "<name>.~<n>.tmp"
// with the first n that names no file yet.
bool OpenTemporaryFile(HTTPREC* r, int slot, const char* fileName)
{
    const std::size_t nameLength = std::strlen(fileName);
    if (nameLength == 0 || nameLength >= MAX_PATH) return false;
    char temp[MAX_PATH + 24];
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int suffix = std::snprintf(temp, sizeof temp, "%s.~%d.tmp", fileName, slot + attempt * HTTP_HANDLE_MAX) -
                           static_cast<int>(nameLength);
        HANDLE file = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        r->File = file;
        // Kept as a Linux path, so a later change of the current folder moves nothing.
        std::string linuxPath;
        if (ConvertToLinuxPath(temp, linuxPath)) r->TempPath = static_cast<char*>(AllocMemory(linuxPath.size() + 1, "", 0));
        if (r->TempPath == nullptr) {
            CloseHandle(file);
            r->File = nullptr;
            DeleteFileA(temp);
            return false;
        }
        std::memcpy(r->TempPath, linuxPath.c_str(), linuxPath.size() + 1);
        r->TempSuffixLength = suffix;
        return true;
    }
    WriteLogFormat("HTTP の受信先ファイルを作れません(%s)", fileName);
    return false;
}

bool IsRequestText(const char* text, std::size_t limit)
{
    if (text == nullptr) return false;
    const std::size_t n = std::strlen(text);
    if (n == 0 || n >= limit) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

} // namespace

void ClearHttpRequestTable()
{
    std::memset(&HttpState, 0, sizeof HttpState);
}

int ParseIntegerAfterBlank(const char* text)
{
    const char* blank = FindTextChar(text, ' ');
    if (blank == nullptr) return -1;
    // A number beyond the int range would wrap onto any code, 200 among them.
    const char* p = blank;
    while (*p != '\0' && *p != '-' && (*p < '0' || *p > '9')) ++p;
    if (*p == '-') ++p;
    long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if ((magnitude = magnitude * 10 + (*p - '0')) > 2147483648LL) return -1;
    return ParseFirstInteger(blank);
}

namespace {

// Visits the occupied slots from 0 up, as many as were open at the start.
template <typename Visit>
void ForEachOpenTransfer(Visit visit)
{
    const int count = HttpState.Count;
    int visited = 0;
    for (int i = 0; i < HTTP_HANDLE_MAX && visited < count; ++i) {
        if (HttpState.Handles[i] == nullptr) continue;
        visit(i);
        ++visited;
    }
}

} // namespace

int ProcessAllHttpHandles()
{
    ForEachOpenTransfer(StepHttpHandle);
    return 0;
}

int StepHttpHandle(int slot)
{
    HTTPREC* r = Record(slot);
    if (r == nullptr) return -1;
    if (r->Result != -1) return 0;
    if (r->State == 0) {
        // The request waits for the connection to be made.
        const int connect = GetNetWorkConnectState(r->Connection);
        if (connect == -1) return FinishLost(slot);
        if (connect == 0) return 0;
    }
    if (const int end = ServerEnd(r->Connection)) {
        // A body without a length ends with the server's orderly close.
        if (end == 1 && r->State == 3 && r->ContentLength < 0 && r->Kind != HTTP_HEAD) return Complete(slot);
        return FinishLost(slot);
    }
    switch (r->Kind) {
    case HTTP_GET: return StepHttpGet(slot);
    case HTTP_POST: return StepHttpPost(slot);
    case HTTP_HEAD: return StepHttpHead(slot);
    default: return 0;
    }
}

int StepHttpGet(int slot)
{
    return StepGetOrPost(slot, false);
}

int StepHttpPost(int slot)
{
    return StepGetOrPost(slot, true);
}

int StepHttpHead(int slot)
{
    HTTPREC* r = Record(slot);
    if (r == nullptr) return -1;
    if (r->State >= 3) return Complete(slot);
    if (StartResponse(slot, false) != 1) return 0;
    // The end of the headers is the end of the answer.
    if (TakeHeaderLine(slot) == 1) return Complete(slot);
    return 0;
}

int FinishHttpHandle(int slot, int result, int detail)
{
    HTTPREC* r = Record(slot);
    if (r == nullptr) return -1;
    if (r->Connection != -1) {
        CloseNetWork(r->Connection);
        r->Connection = -1;
    }
    if (r->PostBody != nullptr) {
        FreeMemory(r->PostBody);
        r->PostBody = nullptr;
    }
    if (r->File != nullptr) {
        CloseHandle(r->File);
        r->File = nullptr;
    }
    // Whatever ends a transfer before its file was put in place leaves the
    // named file as it was.
    if (r->TempPath != nullptr) {
        std::remove(r->TempPath);
        FreeMemory(r->TempPath);
        r->TempPath = nullptr;
    }
    if (r->Result == -1) r->Result = result;
    if (r->Detail == -1) r->Detail = detail;
    if (r->Result != 0 && r->Body != nullptr) {
        FreeMemory(r->Body);
        r->Body = nullptr;
        r->BodyCapacity = 0;
    }
    return 0;
}

int CloseHttpHandle(int slot)
{
    HTTPREC* r = Record(slot);
    if (r == nullptr) return -1;
    FinishHttpHandle(slot, 0, -1);
    // A body its caller never took goes with the record.
    if (r->Body != nullptr) FreeMemory(r->Body);
    FreeMemory(r);
    HttpState.Handles[slot] = nullptr;
    --HttpState.Count;
    return 0;
}

int CloseAllHttpHandles()
{
    ForEachOpenTransfer(CloseHttpHandle);
    return 0;
}

int OpenHttpHandle(int kind, const char* host, int port, const char* path, const void* postBody, int postBodyLength,
                   const char* fileName)
{
    if (kind < HTTP_GET || kind > HTTP_HEAD || port <= 0 || port > 0xFFFF) return -1;
    if (!IsRequestText(host, sizeof HTTPREC::Host) || !IsRequestText(path, sizeof HTTPREC::Path)) return -1;
    if (kind != HTTP_POST) postBodyLength = 0;
    if (postBodyLength < 0 || postBodyLength > HTTP_BODY_LIMIT || (postBodyLength > 0 && postBody == nullptr)) return -1;
    int slot = -1;
    for (int i = 0; i < HTTP_HANDLE_MAX && slot < 0; ++i)
        if (HttpState.Handles[i] == nullptr) slot = i;
    if (slot < 0) return -1;

    auto* r = static_cast<HTTPREC*>(AllocMemoryZeroed(sizeof(HTTPREC), "", 0));
    if (r == nullptr) return -1;
    r->Kind = kind;
    r->Result = -1;
    r->Detail = -1;
    r->Connection = -1;
    r->ContentLength = -1;
    r->Port = port;
    CopyText(r->Host, host);
    CopyText(r->Path, path);
    // Servers refuse bare line feeds and a missing Host line; each head must
    // fit its buffer whole.
    const std::size_t headLimit = sizeof r->Head;
    int n = 0;
    if (kind == HTTP_GET) {
        n = std::snprintf(r->Head, headLimit, "GET %s HTTP/1.0\r\nHost: %s:%d\r\nConnection: close\r\n\r\n", path, host, port);
    } else if (kind == HTTP_POST) {
        n = std::snprintf(r->Head, headLimit, "POST %s HTTP/1.0\r\nHost: %s:%d\r\nContent-Length: %d\r\n\r\n", path, host,
                          port, postBodyLength);
    } else {
        n = std::snprintf(r->Head, headLimit, "HEAD %s HTTP/1.0\r\nHost: %s:%d\r\n\r\n", path, host, port);
    }
    bool ok = n > 0 && static_cast<std::size_t>(n) < headLimit;
    r->HeadLength = n;
    if (ok && postBodyLength > 0) {
        r->PostBody = static_cast<unsigned char*>(AllocMemory(static_cast<std::size_t>(postBodyLength), "", 0));
        ok = r->PostBody != nullptr;
        if (ok) std::memcpy(r->PostBody, postBody, static_cast<std::size_t>(postBodyLength));
        r->PostBodyLength = postBodyLength;
    }
    r->Destination = fileName != nullptr ? 0 : 1;
    HttpState.Handles[slot] = r;
    ++HttpState.Count;
    // A HEAD has no body to write: the named file is left as it is.
    if (ok && fileName != nullptr && kind != HTTP_HEAD) ok = OpenTemporaryFile(r, slot, fileName);
    if (ok) r->Connection = ConnectNetWork(host, port, 0, 0);
    if (!ok || r->Connection == -1) {
        CloseHttpHandle(slot);
        return -1;
    }
    return slot;
}

int GetHttpHandleState(int slot, int* result, int* detail, long long* contentLength, long long* received)
{
    const HTTPREC* r = Record(slot);
    if (r == nullptr) return -1;
    if (result != nullptr) *result = r->Result;
    if (detail != nullptr) *detail = r->Detail;
    if (contentLength != nullptr) *contentLength = r->ContentLength;
    if (received != nullptr) *received = r->Received;
    return 0;
}

void* TakeHttpBody(int slot, int* size)
{
    HTTPREC* r = Record(slot);
    if (r == nullptr || r->Result != 0 || r->Destination != 1 || r->Body == nullptr) return nullptr;
    void* block = r->Body;
    if (size != nullptr) *size = static_cast<int>(r->Received);
    r->Body = nullptr;
    r->BodyCapacity = 0;
    return block;
}
