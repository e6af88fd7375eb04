/*
 * Tests the HTTP transfer handles against a python3 HTTP server and against scripted loopback
 * servers that send fixed replies. `OpenHttpHandle` returns a slot. `RunToEnd` steps that slot
 * until `GetHttpHandleState` reports a result other than -1, and then `State` and `Body` read what
 * the transfer left. `Body` takes the body block and frees it. `ScriptedServer` records the
 * request it received, so tests can check the exact bytes on the wire. Each test calls `Start()`
 * before opening handles.
 */
#include "core/base/memory.h"
#include "network/network.h"
#include "support/network_fixture.h"
#include "support/python_http_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Copies the whole file byte for byte in binary mode; a file that cannot be opened yields an empty
// string, which then fails the comparisons.
std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HttpTest : public NetWorkTest {
public:
    // Steps the transfer as the message loop does until it finishes.
    bool RunToEnd(int slot, int timeoutMs = 60000)
    {
        // Each pass steps the slot once and then reads only its result; -1 means the transfer is
        // still running, so the pump stops at the first other value or returns false at the
        // deadline.
        return PumpUntil([&] {
            StepHttpHandle(slot);
            int result = -1;
            GetHttpHandleState(slot, &result, nullptr, nullptr, nullptr);
            return result != -1;
        }, timeoutMs);
    }
    // A snapshot of one slot's state; `result` is -1 while running, and the cases expect 0 or 2,
    // with `detail` set to -1 on success.
    struct Outcome {
        int result, detail, length, received;
    };
    Outcome State(int slot)
    {
        // Value-initialised, so any field the state call leaves alone reads as 0.
        Outcome o{};
        GetHttpHandleState(slot, &o.result, &o.detail, &o.length, &o.received);
        return o;
    }
    std::string Body(int slot)
    {
        int size = -1;
        void* block = TakeHttpBody(slot, &size);
        if (block == nullptr) return "<none>";
        std::string s(static_cast<char*>(block), static_cast<std::size_t>(size));
        // The block is released right after the copy, so the test keeps no pointer into it.
        FreeMemory(block);
        return s;
    }
};

TEST_F(HttpTest, GetPostAndHeadAgainstARealServerDeliverExactBodies)
{
    const std::string body(10000, 'x');
    std::string data = body;
    // Overwrites the 'x' fill with a cycle through the alphabet, so byte i is 'a' + i % 26 (byte
    // 27 is 'b'). A shifted or repeated block then no longer matches.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the server serves it.
    std::ofstream("page.bin", std::ios::binary) << data;
    PythonHttpServer server;
    const int serverPort = server.Start(".");
    // `Start` returns a negative port when python3 cannot run, and the test is then skipped rather
    // than failed.
    if (serverPort < 0) GTEST_SKIP() << "python3 is not available";
    Start();

    // A null file name keeps the body in memory; `length` reports the announced size.
    const int toMemory = OpenHttpHandle(HTTP_GET, "127.0.0.1", serverPort, "/page.bin", nullptr, 0, nullptr);
    ASSERT_GE(toMemory, 0);
    ASSERT_TRUE(RunToEnd(toMemory));
    EXPECT_EQ(State(toMemory).result, 0);
    EXPECT_EQ(State(toMemory).length, 10000);
    EXPECT_EQ(Body(toMemory), data);

    // With a file name the body goes to that file, and `received` counts the bytes written.
    const int toFile = OpenHttpHandle(HTTP_GET, "127.0.0.1", serverPort, "/page.bin", nullptr, 0, "got.bin");
    ASSERT_TRUE(RunToEnd(toFile));
    EXPECT_EQ(State(toFile).result, 0);
    EXPECT_EQ(State(toFile).received, 10000);
    EXPECT_EQ(ReadFile("got.bin"), data);

    const std::string sent = "name=value&more";
    // The server's /echo answers a POST with "posted:" followed by the body it received.
    const int post = OpenHttpHandle(HTTP_POST, "127.0.0.1", serverPort, "/echo", sent.data(), int(sent.size()), nullptr);
    ASSERT_TRUE(RunToEnd(post));
    EXPECT_EQ(State(post).result, 0);
    EXPECT_EQ(Body(post), "posted:" + sent);
    const int postFile = OpenHttpHandle(HTTP_POST, "127.0.0.1", serverPort, "/echo", sent.data(), int(sent.size()), "post.bin");
    ASSERT_TRUE(RunToEnd(postFile));
    EXPECT_EQ(ReadFile("post.bin"), "posted:" + sent);

    // HEAD gets no body, but the announced length is still reported as 10000.
    const int head = OpenHttpHandle(HTTP_HEAD, "127.0.0.1", serverPort, "/page.bin", nullptr, 0, nullptr);
    ASSERT_TRUE(RunToEnd(head));
    EXPECT_EQ(State(head).result, 0);
    EXPECT_EQ(State(head).length, 10000);

    const int missing = OpenHttpHandle(HTTP_GET, "127.0.0.1", serverPort, "/none", nullptr, 0, nullptr);
    ASSERT_TRUE(RunToEnd(missing));
    // A 404 ends the transfer with result 2 and detail 1, and the log line carries the status
    // code.
    EXPECT_EQ(State(missing).result, 2);
    EXPECT_EQ(State(missing).detail, 1);
    EXPECT_TRUE(Contains(ReadLogFile(), "接続に失敗しました (戻り値:404)"));
}

// A server that reads the request up to its blank line (and a POST body),
// then answers a script and closes, gracefully or with a reset.
struct ScriptedServer {
    LoopbackPeer peer;
    std::thread thread;
    std::string request;
    // `ASSERT_TRUE` inside `Run` returns only from `Run`, so a failed listen leaves no thread and
    // the later connection fails instead.
    void Run(const std::string& answer, bool reset = false, int holdMs = 0)
    {
        ASSERT_TRUE(peer.Listen());
        thread = std::thread([this, answer, reset, holdMs] {
            if (!peer.Accept(kPeerWaitMs)) return;
            // `line` starts empty, so the loop is entered. It stops at a bare "\n" or "\r\n" line,
            // or at an empty read, which means a timeout or a close.
            for (std::string line; line != "\n" && line != "\r\n";) {
                line = peer.ReceiveUntil("\n", kPeerWaitMs);
                if (line.empty()) break;
                request += line;
            }
            // A prefix test: `rfind` anchored at position 0 matches only when the request begins
            // with "POST".
            if (request.rfind("POST", 0) == 0) {
                const std::size_t at = request.find("Content-Length: ");
                if (at != std::string::npos) {
                    // Reads the number 16 characters after the match, just past "Content-Length:
                    // "; for "Content-Length: 3" it waits for exactly 3 more bytes.
                    std::string more(static_cast<std::size_t>(std::atoi(request.c_str() + at + 16)), '\0');
                    peer.ReceiveExactly(more.data(), more.size(), kPeerWaitMs);
                    request += more;
                }
            }
            peer.SendAll(answer);
            // Keeps the connection open after the answer, so the client sees the data before the
            // end.
            if (holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            if (reset) peer.Reset();
            else peer.Close();
        });
    }
    // Joins the thread so it cannot outlive the `peer` and `request` it uses; tests that join it
    // themselves leave nothing to join here.
    ~ScriptedServer()
    {
        if (thread.joinable()) thread.join();
    }
};

TEST_F(HttpTest, RequestsKeepTheirWireForms)
{
    Start();
    struct Case {
        int kind;
        const char* expected;
    } cases[] = {
        {HTTP_GET, "GET /a/b?c=1 HTTP/1.0\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"},
        {HTTP_POST, "POST /a/b?c=1 HTTP/1.0\nHost: 127.0.0.1:%d\nContent-Length: 3\n\nabc"},
        {HTTP_HEAD, "HEAD /a/b?c=1 HTTP/1.0\n\n"},
    };
    for (const Case& c : cases) {
        ScriptedServer server;
        server.Run("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
        // Every kind receives the body "abc". The expected forms show that only the POST head
        // carries it, with a Content-Length of 3.
        const int slot = OpenHttpHandle(c.kind, "127.0.0.1", server.peer.Port(), "/a/b?c=1", "abc", 3, nullptr);
        ASSERT_TRUE(RunToEnd(slot));
        EXPECT_EQ(State(slot).result, 0);
        // The server thread writes `request`, so it is joined before the comparison reads it.
        server.thread.join();
        char expected[256];
        // The expected texts hold %d for the listening port, which differs on each run.
        std::snprintf(expected, sizeof expected, c.expected, server.peer.Port());
        EXPECT_EQ(server.request, expected);
        CloseHttpHandle(slot);
    }
}

TEST_F(HttpTest, ResponsesFromOrdinaryAndHostileServersEndWithinBounds)
{
    Start();
    const std::string longLine = "X-Long: " + std::string(5000, 'v') + "\r\n";
    // The two wrapping status codes are 2^32 + 200 = 4294967496 and 200 - 2^32 = -4294967096. The
    // length 4294967296 is 2^32, which would read as 0 if cut to 32 bits.
    struct Case {
        const char* name;
        int kind;
        std::string answer;
        bool reset;
        int result, detail;
        std::string body;  // "<none>" when no body is handed out
    } cases[] = {
        {"lengthless body to memory", HTTP_GET, "HTTP/1.0 200 OK\r\nA: b\r\n\r\nuntil the end", false, 0, -1, "until the end"},
        {"length without a blank", HTTP_GET, "HTTP/1.0 200 OK\r\nContent-Length:3\r\n\r\nabc", false, 0, -1, "abc"},
        {"lower-case length", HTTP_GET, "HTTP/1.0 200 OK\r\ncontent-length:  4\r\n\r\nabcdEXTRA", false, 0, -1, "abcd"},
        {"zero length", HTTP_GET, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, 0, -1, ""},
        {"302 on a post", HTTP_POST, "HTTP/1.0 302 Found\r\n\r\n", false, 2, 0, "<none>"},
        {"status without blank", HTTP_GET, "HTTP/1.0\r\n\r\n", false, 2, 0, "<none>"},
        {"status that wraps onto 200", HTTP_GET, "HTTP/1.0 4294967496 X\r\nContent-Length: 2\r\n\r\nok", false, 2, 0, "<none>"},
        {"negative status that wraps onto 200", HTTP_GET, "HTTP/1.0 -4294967096 X\r\nContent-Length: 2\r\n\r\nok", false, 2, 0, "<none>"},
        {"long header lines", HTTP_GET, "HTTP/1.0 200 OK\r\n" + longLine + longLine + "Content-Length: 2\r\n\r\nok", false, 0, -1, "ok"},
        {"zero byte and lead byte in headers", HTTP_GET,
         std::string("HTTP/1.0 200 OK\r\nA: \0x\r\nB: \x81\nContent-Length: 2\r\n\r\nok", 52), false, 0, -1, "ok"},
        {"length beyond 32 bits", HTTP_GET, "HTTP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\n", false, 2, 2, "<none>"},
        {"length beyond the limit", HTTP_GET, "HTTP/1.0 200 OK\r\nContent-Length: 2147483647\r\n\r\n", false, 2, 2, "<none>"},
        {"malformed length", HTTP_GET, "HTTP/1.0 200 OK\r\nContent-Length: 12ab\r\n\r\n", false, 2, 0, "<none>"},
        {"chunked", HTTP_GET, "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false, 2, 0, "<none>"},
        {"cut body", HTTP_GET, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort", false, 2, 3, "<none>"},
        {"reset mid-body", HTTP_GET, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort", true, 2, 3, "<none>"},
        {"early close", HTTP_GET, "HTTP/1.0 200", false, 2, 3, "<none>"},
        {"head without length", HTTP_HEAD, "HTTP/1.0 200 OK\r\nA: b\r\n\r\n", false, 0, -1, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.Run(c.answer, c.reset);
        // Every case passes the body "p". Only the POST case sends it, and the scripted server
        // then reads its one byte by Content-Length.
        const int slot = OpenHttpHandle(c.kind, "127.0.0.1", server.peer.Port(), "/", "p", 1, nullptr);
        ASSERT_GE(slot, 0);
        ASSERT_TRUE(RunToEnd(slot));
        EXPECT_EQ(State(slot).result, c.result);
        EXPECT_EQ(State(slot).detail, c.detail);
        EXPECT_EQ(Body(slot), c.body);
        CloseHttpHandle(slot);
    }
}

TEST_F(HttpTest, ABodyWithoutALengthIsKeptUpToTheLimitAndRefusedBeyondIt)
{
    Start();
    // Checks the size exactly at the limit and one byte beyond it, to catch an off-by-one on
    // either side.
    for (const int size : {HTTP_BODY_LIMIT, HTTP_BODY_LIMIT + 1}) {
        SCOPED_TRACE(size);
        std::string body(static_cast<std::size_t>(size), '\0');
        // Byte i is i * 7 plus a drift of one every 4093 bytes, so blocks at different offsets
        // differ.
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4093);
        ScriptedServer server;
        server.Run("HTTP/1.0 200 OK\r\n\r\n" + body);
        const int slot = OpenHttpHandle(HTTP_GET, "127.0.0.1", server.peer.Port(), "/", nullptr, 0, nullptr);
        ASSERT_GE(slot, 0);
        // Twice the usual deadline, for a body of this size.
        ASSERT_TRUE(RunToEnd(slot, 120000));
        const bool fits = size <= HTTP_BODY_LIMIT;
        EXPECT_EQ(State(slot).result, fits ? 0 : 2);
        EXPECT_EQ(State(slot).detail, fits ? -1 : 2);
        EXPECT_TRUE(Body(slot) == (fits ? body : "<none>"));
        CloseHttpHandle(slot);
    }
}

TEST_F(HttpTest, EndlessHeadersAreRefusedAtTheirLimit)
{
    Start();
    std::string answer = "HTTP/1.0 200 OK\r\n";
    // 100 header lines of about 1006 bytes each, with no blank line, so the head never ends on its
    // own.
    for (int i = 0; i < 100; ++i) answer += "X: " + std::string(1000, 'h') + "\r\n";
    ScriptedServer server;
    // The 300 ms hold keeps the connection open, so the refusal at the header limit (detail 0)
    // comes before an early close, which the "early close" case shows as detail 3.
    server.Run(answer, false, 300);
    const int slot = OpenHttpHandle(HTTP_GET, "127.0.0.1", server.peer.Port(), "/", nullptr, 0, nullptr);
    ASSERT_TRUE(RunToEnd(slot));
    EXPECT_EQ(State(slot).result, 2);
    EXPECT_EQ(State(slot).detail, 0);
}

TEST_F(HttpTest, CreationRefusesUnsafeTextsAndFailedConnectionsEnd)
{
    Start();
    const std::string longPath = "/" + std::string(300, 'p');
    EXPECT_EQ(OpenHttpHandle(HTTP_GET, "127.0.0.1", 80, "/a\r\nX: y", nullptr, 0, nullptr), -1);
    EXPECT_EQ(OpenHttpHandle(HTTP_GET, "127.0.0.1\n", 80, "/", nullptr, 0, nullptr), -1);
    EXPECT_EQ(OpenHttpHandle(HTTP_GET, "127.0.0.1", 80, "/a b", nullptr, 0, nullptr), -1);
    EXPECT_EQ(OpenHttpHandle(HTTP_GET, "127.0.0.1", 80, longPath.c_str(), nullptr, 0, nullptr), -1);
    // A POST head whose path no longer fits its 256 bytes.
    const std::string path240 = "/" + std::string(239, 'p');
    EXPECT_EQ(OpenHttpHandle(HTTP_POST, "127.0.0.1", 80, path240.c_str(), "b", 1, nullptr), -1);
    EXPECT_EQ(OpenHttpHandle(HTTP_GET, "localhost", 80, "/", nullptr, 0, nullptr), -1);
    // None of the refused openings took a slot.
    EXPECT_EQ(HttpState.Count, 0);
    EXPECT_EQ(CloseHttpHandle(100), -1);
    EXPECT_EQ(CloseHttpHandle(-1), -1);

    // Nothing listens on the peer's port once it is closed.
    LoopbackPeer unused;
    // Binding and then closing the listener yields a local port on which the connection is
    // refused.
    ASSERT_TRUE(unused.Listen());
    const int deadPort = unused.Port();
    unused.CloseListener();
    const int slot = OpenHttpHandle(HTTP_GET, "127.0.0.1", deadPort, "/", nullptr, 0, nullptr);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(RunToEnd(slot));
    EXPECT_EQ(State(slot).result, 2);
    // A refused connection ends with the same result and detail as a server that closes early.
    EXPECT_EQ(State(slot).detail, 3);
    // The first finish decides.
    EXPECT_EQ(FinishHttpHandle(slot, 0, -1), 0);
    EXPECT_EQ(State(slot).result, 2);
}

TEST_F(HttpTest, AFailedFileWriteFailsTheTransfer)
{
    Start();
    ScriptedServer server;
    server.Run("HTTP/1.0 200 OK\r\nContent-Length: 6000\r\n\r\n" + std::string(6000, 'w'));
    const int slot = OpenHttpHandle(HTTP_GET, "127.0.0.1", server.peer.Port(), "/", nullptr, 0, "limited.bin");
    ASSERT_GE(slot, 0);
    // Files of this process may not grow beyond 1000 bytes for a while.
    rlimit old{};
    // Saves the current limit so it can be put back unchanged.
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1000;
    // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    const bool ended = RunToEnd(slot);
    // The limit and the handler are restored before the `ASSERT`, so a failed wait cannot leave
    // the process limited.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(ended);
    EXPECT_EQ(State(slot).result, 2);
    EXPECT_EQ(State(slot).detail, 2);
}

TEST_F(HttpTest, AFileDownloadKeepsExactlyTheAnnouncedLength)
{
    Start();
    std::string body(5000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    ScriptedServer server;
    // The server sends 5000 bytes but announces 3000; the file must stop at the 3000th byte, the
    // prefix of the same alphabet cycle.
    server.Run("HTTP/1.0 200 OK\r\nContent-Length: 3000\r\n\r\n" + body);
    const int slot = OpenHttpHandle(HTTP_GET, "127.0.0.1", server.peer.Port(), "/", nullptr, 0, "exact.bin");
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(RunToEnd(slot));
    EXPECT_EQ(State(slot).result, 0);
    EXPECT_EQ(State(slot).received, 3000);
    const std::string stored = ReadFile("exact.bin");
    EXPECT_EQ(stored.size(), 3000u);
    EXPECT_TRUE(stored == body.substr(0, 3000));
}

TEST_F(HttpTest, ATransferWhoseServerLeftBeforeItsFirstStepEnds)
{
    Start();
    struct Case {
        const char* name;
        std::string answer;  // sent at once on accepting, then the server closes
        int result, detail;
        std::string body;
    } cases[] = {
        {"answered in full", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, -1, "hello"},
        {"answered without a length", "HTTP/1.0 200 OK\r\n\r\nto the end", 0, -1, "to the end"},
        {"closed at once", "", 2, 3, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer server;
        ASSERT_TRUE(server.Listen());
        // The thread accepts, sends the whole answer at once and closes, without reading the
        // request.
        std::thread answer([&] {
            if (!server.Accept(kPeerWaitMs)) return;
            if (!c.answer.empty()) server.SendAll(c.answer);
            server.Close();
        });
        const int slot = OpenHttpHandle(HTTP_GET, "127.0.0.1", server.Port(), "/", nullptr, 0, nullptr);
        ASSERT_GE(slot, 0);
        // Joining makes sure the answer and the close have happened before the transfer is first
        // stepped.
        answer.join();
        // The network sees the answer and the close before the transfer steps.
        PumpUntil([] { return false; }, 300);
        // A transfer that waits on a connection that is gone never ends.
        ASSERT_TRUE(RunToEnd(slot, 10000));
        EXPECT_EQ(State(slot).result, c.result);
        EXPECT_EQ(State(slot).detail, c.detail);
        EXPECT_EQ(Body(slot), c.body);
        CloseHttpHandle(slot);
    }
    // At least one case, the immediate close, writes the log line for a connection lost before the
    // transfer finished.
    EXPECT_TRUE(Contains(ReadLogFile(), "HTTP の通信が終了前に切断されました"));
}

TEST_F(HttpTest, ClosingARunningTransferEndsItAndFreesItsSlot)
{
    Start();
    ScriptedServer server;
    // Sends 5 of the 10 announced bytes and then holds the connection for 200 ms, so the transfer
    // is still running when it is closed.
    server.Run("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n12345", false, 200);
    const int slot = OpenHttpHandle(HTTP_GET, "127.0.0.1", server.peer.Port(), "/", nullptr, 0, nullptr);
    // Steps until the first 5 bytes have arrived; the result is then still -1.
    ASSERT_TRUE(PumpUntil([&] { StepHttpHandle(slot); return State(slot).received == 5; }));
    EXPECT_EQ(State(slot).result, -1);
    EXPECT_EQ(CloseHttpHandle(slot), 0);
    EXPECT_EQ(HttpState.Count, 0);
    // After the close the slot is gone, so a state query on it answers -1.
    EXPECT_EQ(GetHttpHandleState(slot, nullptr, nullptr, nullptr, nullptr), -1);
}

} // namespace
