// Owns the MCI stand-in's record of the commands sent to it.
#include "platform/winmm/mci.h"

#include "platform/kernel/nodestroy.h"

#include <mutex>

namespace {

std::mutex g_mutex;
NoDestroy<std::vector<MCICOMMAND>> g_commands;

} // namespace

// Every command is recorded, even when its parameters are not copied, and then refused with the
// same error whatever its device.
MCIERROR mciSendCommandA(MCIDEVICEID device, UINT message, std::uintptr_t flags, std::uintptr_t parameters)
{
    MCICOMMAND c{device, message, flags, false, {}};
    // Only a play command with a non-zero parameters address has its MCI_PLAY_PARMS copied into
    // the record.
    if (message == MCI_PLAY && parameters != 0) {
        c.HasPlayParms = true;
        c.Play = *reinterpret_cast<const MCI_PLAY_PARMS*>(parameters);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_commands->push_back(c);
    return MCIERR_INVALID_DEVICE_ID;
}

std::vector<MCICOMMAND> TakeMciCommands()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<MCICOMMAND> taken;
    // The swap empties the shared list under the lock, so each recorded command is handed out
    // once.
    taken.swap(*g_commands);
    return taken;
}
