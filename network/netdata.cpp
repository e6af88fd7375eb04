// Owns nothing: the data operations over NETCONN records (network/netconn)
// and the socket layer, logging through core/base/log.
#include "network/netdata.h"

#include "core/base/log.h"
#include "core/base/text.h"
#include "network/netconn.h"
#include "platform/winmm/timer.h"

#include <cstring>

namespace {

int Receive(int handle, void* buffer, int length, bool peek)
{
    const char* name = peek ? "NetWorkRecvToPeek" : "NetWorkRecv";
    if (length < 0) return -1;
    NETCONN* c = FindNetConn(handle);
    if (c == nullptr) return -1;
    PumpNetWork(0);
    NetWorkPollHold hold;
    if (CheckNetConnUsable(c, name) == -1) return -1;
    if (RecvSocket(handle) == -1) return -1;
    if (c->FramedFlag == 0) {
        // Always asked of the socket, even when nothing has come since a
        // read found it empty: its answer, would-block included, is the
        // caller's to see, and no earlier call's error may stand in for it.
        const int n = recv(c->Socket, static_cast<char*>(buffer), length, peek ? MSG_PEEK : 0);
        if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) c->ReadReady = 0;
        if (n > 0) c->LastInputMs = timeGetTime();
        // Read to its end: a gone peer's connection may now be closed.
        if (n == 0) NetWorkState.CloseCheckDue = 1;
        return n;
    }
    if (ReadRingBuffer(&c->RecvRing, buffer, length, peek ? 1 : 0) == -1) return -1;
    if (!peek) {
        c->CompleteBytes -= length;
        c->ReadSinceAsked = 1;
        RecvSocket(handle);
    }
    return 0;
}

} // namespace

int GetNetWorkAcceptState(int handle)
{
    PumpNetWork(0);
    NETCONN* c = FindNetConn(handle);
    if (c == nullptr) return -1;
    if (CheckNetConnUsable(c, "GetNetWorkAcceptState", "GetNetWorkAcceptStateh") == -1) return -1;
    if (c->ConnectedFlag == 1) return 1;
    // The peer has gone, but the messages it sent before are still the
    // program's to read: until they are, the connection stays.
    if (HoldsUnreadAfterEnd(handle)) return 1;
    c->DisconnectSeenFlag = 1;
    NetWorkState.CloseCheckDue = 1;
    return 0;
}

int NetWorkRecv(int handle, void* buffer, int length)
{
    return Receive(handle, buffer, length, false);
}

int NetWorkRecvToPeek(int handle, void* buffer, int length)
{
    return Receive(handle, buffer, length, true);
}

int NetWorkSend(int handle, const void* buffer, int length)
{
    if (length < 0) return -1;
    NETCONN* c = FindNetConn(handle);
    if (c == nullptr) return -1;
    PumpNetWork(0);
    NetWorkPollHold hold;
    if (CheckNetConnUsable(c, "NetWorkSend") == -1) return -1;
    if (c->ConnectedFlag == 0) {
        // The answer's own code, as a send on the socket would give it: no
        // earlier call's may stand in for it.
        WSASetLastError(c->ConnectOutcome == 1 ? WSAECONNRESET : WSAENOTCONN);
        return -1;
    }
    SendSocket(handle);
    if (c->FramedFlag == 0) return send(c->Socket, static_cast<const char*>(buffer), length, 0);
    if (AppendRingBuffer(&c->SendRing, buffer, length) == -1) {
        return WriteLogFormat("送信データ %d byte の追加に失敗しました in NewWorkSend", length);
    }
    SendSocket(handle);
    return 0;
}

int GetNetWorkDataLength(int handle)
{
    PumpNetWork(0);
    NetWorkPollHold hold;
    NETCONN* c = FindNetConn(handle);
    if (c == nullptr) return -1;
    // Asked again with nothing read in between: the program waits for more
    // than it holds, and this pass may take it.
    c->WaitingPass = c->ReadSinceAsked == 0;
    c->ReadSinceAsked = 0;
    // A connection with nothing new to read and nothing it could send has
    // no pass to run: asking after many quiet connections costs no calls.
    const bool quiet = c->UsedFlag == 1 && c->ErrorFlag == 0 && c->ReadReady == 0 &&
                       (c->SendRing.Held == 0 || c->WriteBlocked == 1);
    if (!quiet) {
        RecvSocket(handle);
        c->WaitingPass = 0;
        SendSocket(handle);
    }
    c->WaitingPass = 0;
    if (CheckNetConnUsable(c, "GetNetWorkDataLength") == -1) return -1;
    if (c->FramedFlag == 1) return c->CompleteBytes;
    char byte = 0;
    const int n = NetWorkRecvToPeek(handle, &byte, 1);
    if (n < 0) return n;
    return n == 1 ? 1 : 0;
}

int NetWorkRecvLine(int handle, char* destination)
{
    char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    const int peeked = NetWorkRecvToPeek(handle, buffer, 255);
    if (peeked <= 0) return -1;
    buffer[peeked] = '\0';
    // A byte search: a trail byte may not hide the line feed, and nothing
    // past the peeked bytes is read. A zero byte still ends the text.
    const std::size_t textLength = std::strlen(buffer);
    auto* lf = static_cast<char*>(std::memchr(buffer, '\n', textLength));
    if (lf == nullptr) return -1;
    *lf = '\0';
    CopyText(destination, buffer);
    const int lineLength = static_cast<int>(lf - buffer);
    return NetWorkRecv(handle, buffer, lineLength + 1) < 0 ? -1 : 0;
}
