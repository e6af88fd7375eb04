// Owns the network fixture's set-up and its pumping loops.
#include "support/network_fixture.h"

#include "core/base/log.h"
#include "core/base/sysstate.h"
#include "platform/kernel/file.h"
#include "network/network.h"
#include "platform/kernel/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

void NetWorkTest::SetUp()
{
    LibraryTest::SetUp();
    UseRealClock();
    GetCurrentDirectoryA(sizeof SysState.StartDirectory, SysState.StartDirectory);
    CreateLogFile();
    ClearHttpRequestTable();
}

void NetWorkTest::TearDown()
{
    // HTTP handles are closed before the network shuts down, and LibraryTest's teardown comes
    // last, the reverse of SetUp.
    CloseAllHttpHandles();
    ShutdownNetWork();
    LibraryTest::TearDown();
}

void NetWorkTest::Start(int rawDefault, int keepOpenDefault)
{
    // Port 0 lets the system pick a free loopback port, read back afterwards; a failed ASSERT
    // returns from Start only, not from the calling test.
    ASSERT_EQ(StartNetWork("127.0.0.1", 0, rawDefault, keepOpenDefault), 0);
    port = GetNetWorkListenPort();
    ASSERT_GT(port, 0);
}

bool NetWorkTest::PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The deadline is tested after each pump and check, so even a timeout of 0 pumps and
        // checks once.
        PumpNetWork(1);
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int NetWorkTest::AcceptPeer(LoopbackPeer& peer)
{
    if (!peer.Connect(port)) return -1;
    int handle = -1;
    // PumpUntil's answer is not checked: on timeout `handle` keeps the -1 of the last
    // GetNewAcceptNetWork.
    PumpUntil([&] { return (handle = GetNewAcceptNetWork()) != -1; });
    return handle;
}

std::vector<unsigned char> Framed(const std::vector<unsigned char>& payload)
{
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::vector<unsigned char> out(payload.size() + 4);
    // Little-endian length prefix: a 300-byte payload is preceded by 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<unsigned char>(n >> (8 * i));
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

std::vector<unsigned char> Pattern(std::size_t size, unsigned seed)
{
    std::vector<unsigned char> out(size);
    // A linear congruential generator started from the mixed seed; each byte is bits 16 to 23 of
    // the state, so one seed always gives the same bytes.
    std::uint32_t s = seed * 2654435761u + 1;
    for (auto& b : out) {
        s = s * 1103515245u + 12345u;
        b = static_cast<unsigned char>(s >> 16);
    }
    return out;
}
