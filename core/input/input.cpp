// Owns INPUTSTATE: the DirectInput object and devices (or the winmm joystick
// mode), the key state, the per-pad key map, the joypads and their vibration.
// Neighbours: platform/dinput, platform/winmm joystick and timer, kernel events,
// GetKeyboardState; the log; the window state and message loop of the core.
#include "core/input/input.h"

#include "core/base/log.h"
#include "core/base/fatalexit.h"
#include "core/base/inactivewait.h"
#include "core/base/sysstate.h"
#include "platform/com/com.h"
#include "platform/dinput/dinput.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/system.h"
#include "platform/window/keyboard.h"
#include "platform/winmm/joystick.h"
#include "platform/winmm/timer.h"

#include <cstdint>
#include <cstring>

namespace {

// One joypad slot. State holds the last reading with axes in -1000..1000 and buttons 0 or 128 in
// both modes; LastRead and LastTick are timeGetTime values, VibrationLength and Elapsed are
// milliseconds, and a negative VibrationLength makes UpdatePadVibration leave the vibration
// running.
struct PADREC {
    IDirectInputDevice7A* Device;
    IDirectInputEffect* ConstantForceEffect;
    IDirectInputEffect* SineEffect;
    HANDLE Event;
    DIJOYSTATE State;
    // Set only in winmm mode, when the joystick reports both a Z and an R axis.
    int ZAndRAxes;
    DWORD LastRead;
    int VibrationOn;
    int VibrationPower;
    int VibrationLength;
    int Elapsed;
    DWORD LastTick;
    int ConstantForcePlaying;
    int SinePlaying;
    char InstanceName[260];
    char ProductName[260];
};

// All input state of the process. DirectInput is null before start, kWinmmMarker in winmm mode,
// and otherwise the DirectInput object, whose interface DirectInput8 chooses.
struct INPUTSTATE {
    int WinmmMode;  // kept across the zeroing at start-up
    int DirectInput8;
    void* DirectInput;  // IDirectInput7A / IDirectInput8A, or kWinmmMarker
    IDirectInputDevice7A* MouseDevice;
    IDirectInputDevice7A* KeyboardDevice;
    HANDLE KeyboardEvent;
    DWORD LastKeyboardRead;
    // Indexed by DIK code; bit 0x80 means down, as GetDeviceState writes it.
    BYTE Keys[256];
    // While 0, the layout-dependent keys are overwritten from GetKeyboardState after each
    // DirectInput keyboard read.
    int OverlayOff;
    // Per pad row and output bit, up to four key codes; a negative code is an empty slot, and any
    // one held key sets the bit.
    int KeyMap[8][32][4];
    // Number of filled Pads entries; DirectInput fills them from slot 0 without gaps, winmm mode
    // sets 8.
    int PadCount;
    PADREC Pads[8];
    // While 1, InitializeInput makes no keyboard device and UpdateKeyboardState takes the
    // GetKeyboardState path.
    int KeyboardStateOnly;
};

INPUTSTATE Input;
int PadMessageFlagA = 0;
int PadMessageFlagB = 0;

// Kept in DirectInput in winmm mode, so the non-null tests for a started input hold while
// HasDirectInput still answers false.
void* const kWinmmMarker = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

struct VKTODIK {
    WORD vk;
    WORD dik;
};

// The pairs before the separator are re-read over the DirectInput state,
// because letters, digits and punctuation move with the keyboard layout; the
// pairs after it complete the keyboard in winmm mode.
constexpr VKTODIK kVkToDik[] = {
    {'A', DIK_A}, {'B', DIK_B}, {'C', DIK_C}, {'D', DIK_D}, {'E', DIK_E}, {'F', DIK_F}, {'G', DIK_G},
    {'H', DIK_H}, {'I', DIK_I}, {'J', DIK_J}, {'K', DIK_K}, {'L', DIK_L}, {'M', DIK_M}, {'N', DIK_N},
    {'O', DIK_O}, {'P', DIK_P}, {'Q', DIK_Q}, {'R', DIK_R}, {'S', DIK_S}, {'T', DIK_T}, {'U', DIK_U},
    {'V', DIK_V}, {'W', DIK_W}, {'X', DIK_X}, {'Y', DIK_Y}, {'Z', DIK_Z},
    {'0', DIK_0}, {'1', DIK_1}, {'2', DIK_2}, {'3', DIK_3}, {'4', DIK_4}, {'5', DIK_5}, {'6', DIK_6},
    {'7', DIK_7}, {'8', DIK_8}, {'9', DIK_9},
    {VK_OEM_PLUS, DIK_SEMICOLON}, {VK_OEM_1, DIK_COLON}, {VK_OEM_4, DIK_LBRACKET}, {VK_OEM_6, DIK_RBRACKET},
    {VK_OEM_3, DIK_AT}, {VK_OEM_102, DIK_BACKSLASH}, {VK_OEM_COMMA, DIK_COMMA}, {VK_OEM_MINUS, DIK_MINUS},
    {VK_OEM_5, DIK_YEN}, {VK_OEM_PERIOD, DIK_PERIOD}, {VK_OEM_2, DIK_SLASH}, {VK_DELETE, DIK_DELETE},
    {VK_ESCAPE, DIK_ESCAPE}, {VK_SPACE, DIK_SPACE}, {VK_BACK, DIK_BACK}, {VK_TAB, DIK_TAB},
    {VK_RETURN, DIK_RETURN},
    {0xFFFE, 0},
    {VK_RETURN, DIK_NUMPADENTER}, {VK_LSHIFT, DIK_LSHIFT}, {VK_RSHIFT, DIK_RSHIFT}, {VK_LCONTROL, DIK_LCONTROL},
    {VK_RCONTROL, DIK_RCONTROL}, {VK_PRIOR, DIK_PRIOR}, {VK_NEXT, DIK_NEXT}, {VK_END, DIK_END},
    {VK_HOME, DIK_HOME}, {VK_INSERT, DIK_INSERT}, {VK_LMENU, DIK_LMENU}, {VK_RMENU, DIK_RMENU},
    {VK_SCROLL, DIK_SCROLL}, {VK_CAPITAL, DIK_CAPITAL}, {VK_PAUSE, DIK_PAUSE},
    {VK_F1, DIK_F1}, {VK_F1 + 1, DIK_F2}, {VK_F1 + 2, DIK_F3}, {VK_F1 + 3, DIK_F4}, {VK_F1 + 4, DIK_F5},
    {VK_F1 + 5, DIK_F6}, {VK_F1 + 6, DIK_F7}, {VK_F1 + 7, DIK_F8}, {VK_F1 + 8, DIK_F9}, {VK_F1 + 9, DIK_F10},
    {VK_F1 + 10, DIK_F11}, {VK_F1 + 11, DIK_F12},
    {0xFFFF, 0xFFFF},
};
// The vk values that mark the separator and the end of kVkToDik; neither is read as a key.
constexpr WORD kTableSeparator = 0xFFFE;
constexpr WORD kTableEnd = 0xFFFF;

// ---- What input needs of the window and the message loop.

HWND InputWindow()
{
    return GetMainWindowHandle();
}

bool InputWindowActive()
{
    return IsWindowActive() != 0;
}

// GetKeyboardState answers the calling thread's key state, so the overlay is taken only on the
// thread recorded as the window's.
bool OnWindowThread()
{
    return GetCurrentThreadId() == SysState.WindowThreadId;
}

bool InputCloseRequested()
{
    return IsCloseRequested() != 0;
}

// One pass of the message loop; non-zero once the program must quit.
int RunMessagePass()
{
    return PumpMessageLoop();
}

void WaitUntilActive()
{
    WaitWhileInactive();
}

[[noreturn]] void FatalInputError(const char* message)
{
    ExitWithFatalError(message);
}

// ---- Helpers.

bool EventSignalled(HANDLE event)
{
    // A null event counts as not signalled, so a missing notification falls back to the
    // once-per-millisecond refresh.
    return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

template <class T>
void ReleaseInterface(T*& p)
{
    if (p != nullptr) p->Release();
    p = nullptr;
}

IDirectInput7A* DirectInput7()
{
    return static_cast<IDirectInput7A*>(Input.DirectInput);
}

IDirectInput8A* DirectInput8()
{
    return static_cast<IDirectInput8A*>(Input.DirectInput);
}

// True only for a real DirectInput object: null (not started) and the winmm marker both answer
// false.
bool HasDirectInput()
{
    return Input.DirectInput != nullptr && Input.DirectInput != kWinmmMarker;
}

void ReleaseDirectInputObject()
{
    if (!HasDirectInput()) return;
    if (Input.DirectInput8) DirectInput8()->Release();
    else DirectInput7()->Release();
    Input.DirectInput = nullptr;
}

// Picks the device-creation call that matches the object's interface; both store the device into
// out.
HRESULT CreateInputDevice(const GUID& guid, IDirectInputDevice7A** out)
{
    if (Input.DirectInput8) return DirectInput8()->CreateDevice(guid, out, nullptr);
    return DirectInput7()->CreateDeviceEx(guid, IID_IDirectInputDevice7A, reinterpret_cast<void**>(out), nullptr);
}

bool KeyDown(int code)
{
    // Codes are stored unchecked; one beyond the state is no key.
    return code >= 0 && code <= 255 && (Input.Keys[code] & 0x80) != 0;
}

// Axes are scaled to -1000..1000, the same scale WinmmAxis produces, so both modes feed
// ComposePadInputBits alike.
HRESULT SetAxisRange(IDirectInputDevice7A* device, DWORD offset)
{
    DIPROPRANGE range = {};
    range.diph.dwSize = sizeof(range);
    range.diph.dwHeaderSize = sizeof(range.diph);
    range.diph.dwObj = offset;
    range.diph.dwHow = DIPH_BYOFFSET;
    range.lMin = -1000;
    range.lMax = 1000;
    return device->SetProperty(DIPROP_RANGE, &range.diph);
}

// DirectInput dead zones are given in 0..10000, so 2500 puts a quarter of the travel on each side
// of centre into the zone that reads as 0.
HRESULT SetAxisDeadZone(IDirectInputDevice7A* device, DWORD offset)
{
    DIPROPDWORD zone = {};
    zone.diph.dwSize = sizeof(zone);
    zone.diph.dwHeaderSize = sizeof(zone.diph);
    zone.diph.dwObj = offset;
    zone.diph.dwHow = DIPH_BYOFFSET;
    zone.dwData = 2500;
    return device->SetProperty(DIPROP_DEADZONE, &zone.diph);
}

// Makes two endless, full-gain effects on the X and Y axes. The sine has magnitude 10000, a 1.5 s
// period and an envelope rising over 0.5 s and fading over 1 s; the constant force reuses the same
// DIEFFECT with Cartesian directions and no envelope. A failed creation leaves that effect null,
// which the vibration code skips.
void CreatePadEffects(PADREC& pad, IDirectInputDevice7A* device)
{
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG direction[2] = {0, 0};

    DIENVELOPE envelope = {};
    envelope.dwSize = sizeof(envelope);
    envelope.dwAttackLevel = 0;
    envelope.dwAttackTime = 500000;
    envelope.dwFadeLevel = 0;
    envelope.dwFadeTime = 1000000;
    DIPERIODIC periodic = {10000, 0, 0, 1500000};

    DIEFFECT effect = {};
    effect.dwSize = sizeof(effect);
    effect.dwFlags = DIEFF_POLAR | DIEFF_OBJECTOFFSETS;
    effect.dwDuration = DI_INFINITE;
    effect.dwGain = 10000;
    effect.dwTriggerButton = DIEB_NOTRIGGER;
    effect.cAxes = 2;
    effect.rgdwAxes = axes;
    effect.rglDirection = direction;
    effect.lpEnvelope = &envelope;
    effect.cbTypeSpecificParams = sizeof(periodic);
    effect.lpvTypeSpecificParams = &periodic;
    if (FAILED(device->CreateEffect(GUID_Sine, &effect, &pad.SineEffect, nullptr))) {
        pad.SineEffect = nullptr;
        WriteLog("周期的エフェクトの作成に失敗しました。\n");
    }

    DICONSTANTFORCE constant = {10000};
    effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
    effect.lpEnvelope = nullptr;
    effect.cbTypeSpecificParams = sizeof(constant);
    effect.lpvTypeSpecificParams = &constant;
    if (FAILED(device->CreateEffect(GUID_ConstantForce, &effect, &pad.ConstantForceEffect, nullptr))) {
        pad.ConstantForceEffect = nullptr;
        WriteLog("周期的エフェクトの作成に失敗しました。\n");
    }
}

// Every slot's first two codes become -1, then pad row 0 gets the defaults for bits 0 to 13; other
// rows stay empty. Bits 0 to 3 match the stick bits of ComposePadInputBits: 0 down, 1 left, 2
// right, 3 up.
void FillDefaultKeyMap()
{
    for (auto& pad : Input.KeyMap) {
        for (auto& bit : pad) {
            bit[0] = -1;
            bit[1] = -1;
        }
    }
    const int defaults[14][2] = {
        {DIK_NUMPAD2, DIK_DOWN}, {DIK_NUMPAD4, DIK_LEFT}, {DIK_NUMPAD6, DIK_RIGHT}, {DIK_NUMPAD8, DIK_UP},
        {DIK_Z, -1},           {DIK_X, -1},           {DIK_C, -1},           {DIK_A, -1},
        {DIK_S, -1},           {DIK_D, -1},           {DIK_Q, -1},           {DIK_W, -1},
        {DIK_ESCAPE, -1},      {DIK_SPACE, -1},
    };
    for (int b = 0; b < 14; ++b) {
        Input.KeyMap[0][b][0] = defaults[b][0];
        Input.KeyMap[0][b][1] = defaults[b][1];
    }
}

// Runs the device-creation steps of the DirectInput start; false to fall to winmm.
bool CreateDirectInputObject()
{
    // Tries DirectInput 7 first and DirectInput 8 second; an object that cannot be initialized is
    // released before the next try. Failing both sets WinmmMode, so later starts skip DirectInput
    // until ResetInputState clears it.
    WriteLog("DirectInput関係初期化処理\n");
    WriteLog("DirectInput7 の取得中... ");
    void* object = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7A, &object);
    if (SUCCEEDED(hr)) {
        WriteLog("成功\n");
        WriteLog("引き続き初期化処理... ");
        IDirectInput7A* di = static_cast<IDirectInput7A*>(object);
        if (SUCCEEDED(di->Initialize(GetModuleHandleA(nullptr), 0x0700))) {
            WriteLog("初期化成功\n");
            Input.DirectInput = di;
            Input.DirectInput8 = 0;
            return true;
        }
        WriteLog("初期化に失敗。");
        di->Release();
    } else {
        WriteLog("取得に失敗。\n");
        WriteLogFormat("エラーコード 0x%x", static_cast<unsigned>(hr));
    }

    WriteLog("DirectInput8 の取得を試みます...");
    object = nullptr;
    hr = CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8A, &object);
    if (SUCCEEDED(hr)) {
        WriteLog("成功\n");
        WriteLog("引き続き初期化処理... ");
        IDirectInput8A* di = static_cast<IDirectInput8A*>(object);
        if (SUCCEEDED(di->Initialize(GetModuleHandleA(nullptr), 0x0800))) {
            WriteLog("初期化成功\n");
            Input.DirectInput = di;
            Input.DirectInput8 = 1;
            return true;
        }
        WriteLog("初期化に失敗。");
        di->Release();
    } else {
        WriteLog("取得に失敗。");
    }
    WriteLog("DirectInput を使用しません。\n");
    Input.DirectInput = nullptr;
    Input.WinmmMode = 1;
    return false;
}

void StartMouse()
{
    // Any failure ends the program through FatalInputError; the mouse is stored only once fully
    // set up.
    WriteLog("マウスデバイスの初期化... ");
    IDirectInputDevice7A* mouse = nullptr;
    if (FAILED(CreateInputDevice(GUID_SysMouse, &mouse))) {
        FatalInputError("マウスデバイスの取得に失敗しました");
    }
    if (FAILED(mouse->SetDataFormat(&c_dfDIMouse))) {
        mouse->Release();
        FatalInputError("マウスデバイスのデータ形式の設定に失敗しました");
    }
    if (FAILED(mouse->SetCooperativeLevel(InputWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
        mouse->Release();
        FatalInputError("マウスデバイスの協調レベルの設定に失敗しました");
    }
    Input.MouseDevice = mouse;
    WriteLog("初期化成功\n");
}

void ReleaseAllDevicesAndObject()
{
    // Order: pads, then the keyboard (unacquired and its notification detached before release,
    // then its event closed), then the mouse, and the DirectInput object last, after every device
    // it created.
    ReleaseJoypads();
    if (Input.KeyboardDevice != nullptr) {
        Input.KeyboardDevice->Unacquire();
        Input.KeyboardDevice->SetEventNotification(nullptr);
        ReleaseInterface(Input.KeyboardDevice);
    }
    if (Input.KeyboardEvent != nullptr) CloseHandle(Input.KeyboardEvent);
    Input.KeyboardEvent = nullptr;
    if (Input.MouseDevice != nullptr) {
        Input.MouseDevice->Unacquire();
        ReleaseInterface(Input.MouseDevice);
    }
    ReleaseDirectInputObject();
}

void StartKeyboard()
{
    WriteLog("キーボードデバイスの初期化... ");
    IDirectInputDevice7A* keyboard = nullptr;
    if (FAILED(CreateInputDevice(GUID_SysKeyboard, &keyboard))) {
        FatalInputError("キーボードデバイスの取得に失敗しました");
    }
    if (FAILED(keyboard->SetDataFormat(&c_dfDIKeyboard))) {
        keyboard->Release();
        FatalInputError("キーボードデバイスのデータ形式の設定に失敗しました");
    }
    Input.OverlayOff = 0;
    if (FAILED(keyboard->SetCooperativeLevel(InputWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
        keyboard->Release();
        FatalInputError("キーボードデバイスの協調レベルの設定に失敗しました");
    }
    DIPROPDWORD buffer = {};
    buffer.diph.dwSize = sizeof(buffer);
    buffer.diph.dwHeaderSize = sizeof(buffer.diph);
    buffer.diph.dwHow = DIPH_DEVICE;
    // Asks for a 100-event buffer; a failure is only logged, since this code reads the immediate
    // state with GetDeviceState.
    buffer.dwData = 100;
    if (FAILED(keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph))) {
        WriteLog("キーボードのプロパティ設定に失敗しました\n");
    }

    // Without the notification the keyboard still works: reads then rely on
    // the once-per-millisecond refresh alone.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The event is manual-reset, so it stays signalled until UpdateKeyboardState resets it after a
    // read.
    HRESULT hr = event != nullptr ? keyboard->SetEventNotification(event) : DIERR_GENERIC;
    if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
        WriteLog("キーボードイベントのセットアップが失敗しました\n");
        if (event != nullptr) CloseHandle(event);
        event = nullptr;
    }
    Input.KeyboardDevice = keyboard;
    Input.KeyboardEvent = event;

    // A second Acquire is tried before giving up; on failure everything made so far is released
    // before the fatal exit.
    if (FAILED(keyboard->Acquire()) && FAILED(keyboard->Acquire())) {
        ReleaseAllDevicesAndObject();
        FatalInputError("キーボードデバイスの取得に失敗しました");
    }
    WriteLog("初期化成功\n");
    Input.LastKeyboardRead = timeGetTime();
}

void StartWinmmJoypads()
{
    // Asks ids 0 upward and stops at the first that fails, so a pad on a later id gets no Z/R
    // check; polling still covers all eight ids.
    int found = 0;
    for (UINT id = 0; id < 8; ++id) {
        JOYCAPSA caps;
        if (joyGetDevCapsA(id, &caps, sizeof(caps)) != JOYERR_NOERROR) break;
        Input.Pads[id].ZAndRAxes = ((caps.wCaps & JOYCAPS_HASZ) && (caps.wCaps & JOYCAPS_HASR)) ? 1 : 0;
        ++found;
    }
    WriteLogFormat("パッドの数は %d 個です", found);
    Input.DirectInput = kWinmmMarker;
    WriteLog("入力関連の初期化をしました\n");
    // Every id is polled, attached or not.
    Input.PadCount = 8;
}

// Maps the 0..65535 reading onto -1000..1000 with the band 24576..40960 read as 0; the three end
// values map exactly. Example: 12288 gives (12288 - 24576) * 1000 / 24576 = -500, and 53248 gives
// 500.
LONG WinmmAxis(DWORD raw)
{
    LONG v = static_cast<LONG>(raw & 0xFFFF);
    if (v == 0) return -1000;
    if (v == 32767) return 0;
    if (v == 65535) return 1000;
    if (v < 24576) return (v - 24576) * 1000 / 24576;
    if (v > 40960) return (v - 40960) * 1000 / 24576;
    return 0;
}

bool ValidPadIndex(int i)
{
    return i >= 0 && i < Input.PadCount;
}

// The pad index a selector names, keyboard bit aside. Wraps as the processor does: the lowest
// selector names no pad rather than overflowing.
int PadIndexOf(int select)
{
    // Example: selector 1 gives pad index 0; selector 0, with or without the keyboard bit, gives
    // -1.
    return static_cast<int>(static_cast<unsigned>(select & ~PAD_KEYBOARD_MERGE) - 1u);
}

}  // namespace

// Called by EnumDevices once per attached joystick. It builds the device in the next free slot and
// counts it only after every required step worked, so a skipped device leaves PadCount as it was
// and the slot is reused by the next one. Z and RZ setup failures are ignored, since a pad may
// lack those axes.
BOOL AddJoypadCallback(const DIDEVICEINSTANCEA* instance, void*)
{
    WriteLog("入力装置を見つけました\n");
    if (Input.PadCount >= 8) return DIENUM_STOP;
    PADREC& pad = Input.Pads[Input.PadCount];

    IDirectInputDevice7A* device = nullptr;
    if (FAILED(CreateInputDevice(instance->guidInstance, &device))) {
        WriteLog("入力装置の取得に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    DIDEVICEINSTANCEA info;
    std::memset(&info, 0, sizeof(info));
    info.dwSize = sizeof(info);
    device->GetDeviceInfo(&info);
    // Names are copied at full buffer size and then cut at the last byte, so each always ends in a
    // terminator.
    std::memcpy(pad.InstanceName, info.tszInstanceName, sizeof(pad.InstanceName));
    std::memcpy(pad.ProductName, info.tszProductName, sizeof(pad.ProductName));
    pad.InstanceName[259] = pad.ProductName[259] = 0;
    WriteLogFormat("デバイスの登録名:%s", pad.InstanceName);
    WriteLogFormat("デバイスの製品登録名:%s", pad.ProductName);

    // Frees what this call created; the effects are still null on every skip path except the event
    // one.
    auto skip = [&](const char* message) {
        ReleaseInterface(pad.SineEffect);
        ReleaseInterface(pad.ConstantForceEffect);
        device->Release();
        WriteLog(message);
        return DIENUM_CONTINUE;
    };
    if (FAILED(device->SetDataFormat(&c_dfDIJoystick)))
        return skip("ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
    if (FAILED(device->SetCooperativeLevel(InputWindow(), DISCL_EXCLUSIVE | DISCL_FOREGROUND)))
        return skip("ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
    if (FAILED(SetAxisRange(device, DIJOFS_X))) return skip("ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n");
    if (FAILED(SetAxisRange(device, DIJOFS_Y))) return skip("ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n");
    SetAxisRange(device, DIJOFS_Z);
    SetAxisRange(device, DIJOFS_RZ);
    if (FAILED(SetAxisDeadZone(device, DIJOFS_X)))
        return skip("ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n");
    if (FAILED(SetAxisDeadZone(device, DIJOFS_Y)))
        return skip("ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n");
    SetAxisDeadZone(device, DIJOFS_Z);
    SetAxisDeadZone(device, DIJOFS_RZ);

    // VibrationPower 10000 is full power; ApplyPadVibration adds the sine only above 5000.
    CreatePadEffects(pad, device);
    pad.VibrationOn = 0;
    pad.VibrationPower = 10000;
    pad.ConstantForcePlaying = 0;
    pad.SinePlaying = 0;

    // Manual-reset, so the signal stays until ReadPadState resets it after a read.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HRESULT hr = event != nullptr ? device->SetEventNotification(event) : DIERR_GENERIC;
    if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
        if (event != nullptr) CloseHandle(event);
        return skip("ジョイパッドイベントのセットアップが失敗しました\n");
    }

    // The result is not checked: a pad that cannot be acquired now is acquired again by
    // ReadPadState after a failed read.
    device->Acquire();
    pad.Device = device;
    pad.Event = event;
    std::memset(&pad.State, 0, sizeof(pad.State));
    ++Input.PadCount;
    WriteLog("ジョイパッドの追加は正常に終了しました\n");
    // Ends the enumeration once all eight slots are filled.
    return Input.PadCount >= 8 ? DIENUM_STOP : DIENUM_CONTINUE;
}

int InitializeInput()
{
    // Does nothing once started. Otherwise clears all state except WinmmMode, starts DirectInput
    // with pads, mouse and keyboard, or the winmm joypads, and loads the default key map in both
    // cases.
    if (Input.DirectInput != nullptr) return 0;

    int winmm = Input.WinmmMode;
    std::memset(&Input, 0, sizeof(Input));
    Input.WinmmMode = winmm;

    if (Input.WinmmMode == 0 && CreateDirectInputObject()) {
        // The pads use exclusive foreground mode, which DirectInput acquires only for the
        // foreground window, so the window is raised and its messages run before the pads are
        // enumerated.
        BringWindowToTop(InputWindow());
        RunMessagePass();
        InitializeJoypads();
        StartMouse();
        Input.LastKeyboardRead = timeGetTime();
        if (Input.KeyboardStateOnly != 1) StartKeyboard();
        WriteLog("DirectInput 関連の初期化は正常に終了しました\n");
    } else {
        StartWinmmJoypads();
    }
    FillDefaultKeyMap();
    return 0;
}

int InitializeJoypads()
{
    // Releases the current pads and enumerates attached joysticks again; answers -1 without a
    // DirectInput object, winmm mode included.
    if (!HasDirectInput()) return -1;
    ReleaseJoypads();
    WriteLog("ジョイパッドの初期化... \n");
    Input.PadCount = 0;
    if (Input.DirectInput8) DirectInput8()->EnumDevices(DIDEVTYPE_JOYSTICK, AddJoypadCallback, nullptr, DIEDFL_ATTACHEDONLY);
    else DirectInput7()->EnumDevices(DIDEVTYPE_JOYSTICK, AddJoypadCallback, nullptr, DIEDFL_ATTACHEDONLY);
    WriteLog("ジョイパッドの初期化は正常に終了しました\n");
    return 0;
}

int ReleaseJoypads()
{
    if (!HasDirectInput()) return -1;
    for (PADREC& pad : Input.Pads) {
        if (pad.Device != nullptr) {
            pad.Device->Unacquire();
            pad.Device->SetEventNotification(nullptr);
        }
        if (pad.SineEffect != nullptr) pad.SineEffect->Stop();
        if (pad.ConstantForceEffect != nullptr) pad.ConstantForceEffect->Stop();
        ReleaseInterface(pad.SineEffect);
        ReleaseInterface(pad.ConstantForceEffect);
        ReleaseInterface(pad.Device);
        if (pad.Event != nullptr) CloseHandle(pad.Event);
        // Each record is zeroed after release, so every slot is empty and no pointer survives into
        // the next enumeration.
        std::memset(&pad, 0, sizeof(pad));
    }
    Input.PadCount = 0;
    return 0;
}

int TerminateInput()
{
    if (Input.DirectInput == nullptr) return 0;
    // In winmm mode there is nothing to release; clearing the marker is enough for the next call
    // to start input again.
    if (Input.DirectInput == kWinmmMarker) {
        WriteLog("入力関連の終了処理... 完了\n");
        Input.DirectInput = nullptr;
        return 0;
    }
    WriteLog("DirectInput 関連の終了処理... 完了\n");
    ReleaseAllDevicesAndObject();
    return 0;
}

void ResetInputState()
{
    TerminateInput();
    // Clearing WinmmMode lets the next InitializeInput try DirectInput again.
    Input.WinmmMode = 0;
}

// Refreshes Pads[index].State at most once per timeGetTime millisecond; a DirectInput pad is read
// again within the same millisecond only when its event is signalled. Answers -1 for an index
// outside 0..7, or when the message loop asks to quit or the devices are gone during the retry;
// otherwise 0.
int ReadPadState(int index)
{
    if (index < 0 || index >= 8) return -1;
    PADREC& pad = Input.Pads[index];
    DWORD now = timeGetTime();

    if (Input.WinmmMode) {
        if (now == pad.LastRead) return 0;
        pad.LastRead = now;
        JOYINFOEX info = {};
        info.dwSize = sizeof(info);
        info.dwFlags = JOY_RETURNALL;
        // Cleared first, so a pad that does not answer reads as centred with no button down.
        std::memset(&pad.State, 0, sizeof(pad.State));
        if (joyGetPosEx(static_cast<UINT>(index), &info) != JOYERR_NOERROR) return 0;
        pad.State.lX = WinmmAxis(info.dwXpos);
        pad.State.lY = WinmmAxis(info.dwYpos);
        if (pad.ZAndRAxes) {
            pad.State.lZ = WinmmAxis(info.dwZpos);
            pad.State.lRz = WinmmAxis(info.dwRpos);
        }
        // Only 24 buttons are kept, matching bits 4 to 27 of ComposePadInputBits.
        for (int b = 0; b < 24; ++b) pad.State.rgbButtons[b] = (info.dwButtons & (1u << b)) ? 128 : 0;
        return 0;
    }

    if (pad.Device == nullptr) return 0;
    if (now == pad.LastRead && !EventSignalled(pad.Event)) return 0;
    pad.LastRead = now;
    pad.Device->Poll();
    DIJOYSTATE state;
    HRESULT hr = pad.Device->GetDeviceState(sizeof(state), &state);
    if (FAILED(hr)) {
        // A pass may end the devices (a rebuilt full screen does): each one
        // is followed by a look at what is left.
        if (RunMessagePass() != 0) return -1;
        if (!HasDirectInput() || pad.Device == nullptr) return -1;
        if (SUCCEEDED(pad.Device->Acquire())) {
            if (RunMessagePass() != 0 || !HasDirectInput() || pad.Device == nullptr) return -1;
            hr = pad.Device->GetDeviceState(sizeof(state), &state);
        }
    }
    // After a failed read the previous State is kept.
    if (SUCCEEDED(hr)) pad.State = state;
    if (EventSignalled(pad.Event)) ResetEvent(pad.Event);
    return 0;
}

// Answers 1 when Keys was refreshed, 0 when skipped. With a DirectInput keyboard it reads the
// device and overlays the layout-dependent keys; otherwise Keys is rebuilt from GetKeyboardState
// through both parts of kVkToDik, at most once per millisecond.
int UpdateKeyboardState()
{
    DWORD now = timeGetTime();
    if (!Input.WinmmMode && Input.KeyboardStateOnly != 1 && Input.KeyboardDevice != nullptr) {
        // Within the same millisecond only a signalled keyboard event forces another read.
        if (now == Input.LastKeyboardRead && !EventSignalled(Input.KeyboardEvent)) return 0;
        if (RunMessagePass() != 0 || !HasDirectInput()) return 0;
        if (FAILED(Input.KeyboardDevice->GetDeviceState(256, Input.Keys))) {
            Input.KeyboardDevice->Acquire();
            if (FAILED(Input.KeyboardDevice->GetDeviceState(256, Input.Keys))) return 0;
        }
        Input.LastKeyboardRead = now;
        if (EventSignalled(Input.KeyboardEvent)) ResetEvent(Input.KeyboardEvent);
        if (Input.OverlayOff == 0 && OnWindowThread()) {
            BYTE vk[256];
            GetKeyboardState(vk);
            // Only the pairs before the separator are overlaid; the other keys keep the
            // DirectInput values.
            for (const VKTODIK* p = kVkToDik; p->vk != kTableSeparator; ++p) Input.Keys[p->dik] = vk[p->vk];
        }
        return 1;
    }

    if (now == Input.LastKeyboardRead) return 0;
    Input.LastKeyboardRead = now;
    if (RunMessagePass() != 0) return 0;
    BYTE vk[256];
    GetKeyboardState(vk);
    std::memset(Input.Keys, 0, sizeof(Input.Keys));
    // Both parts; the separator pair is no key.
    for (const VKTODIK* p = kVkToDik; p->vk != kTableEnd; ++p) {
        if (p->vk == kTableSeparator) continue;
        Input.Keys[p->dik] = vk[p->vk];
    }
    return 1;
}

// Builds the pad bits: 0x1 down, 0x2 left, 0x4 right, 0x8 up from the stick, button k at bit 4 +
// k, then with the keyboard bit any bit whose mapped key is down. Example: stick left with button
// 0 held gives 0x2 | 0x10 = 0x12.
int ComposePadInputBits(int select)
{
    int index = PadIndexOf(select);
    bool merge = (select & PAD_KEYBOARD_MERGE) != 0;
    WaitUntilActive();

    // The first call while input is not started only starts it and returns the start's answer, 0,
    // with no bits.
    if (Input.DirectInput == nullptr && !InputCloseRequested()) return InitializeInput();
    // The key map has eight rows: a pad number beyond them names nothing.
    if (index >= 8) return 0;
    // A selector naming no existing pad returns 0 unless the keyboard is merged; with no pads at
    // all it goes on and yields only keyboard bits, if any.
    if ((index < -1 || index >= Input.PadCount) && Input.PadCount != 0 && !merge) return 0;

    DWORD bits = 0;
    if (ValidPadIndex(index)) {
        ReadPadState(index);
        const DIJOYSTATE& s = Input.Pads[index].State;
        if (s.lX < 0) bits |= 0x2;
        if (s.lX > 0) bits |= 0x4;
        if (s.lY < 0) bits |= 0x8;
        if (s.lY > 0) bits |= 0x1;
        for (int k = 0; k < 24; ++k)
            if (s.rgbButtons[k] & 0x80) bits |= 1u << (4 + k);
    }

    if (merge) {
        UpdateKeyboardState();
        // Selector 0 (index -1) reads the key map of pad row 0.
        const int(&map)[32][4] = Input.KeyMap[index < 0 ? 0 : index];
        for (int b = 0; b < 32; ++b) {
            for (int c = 0; c < 4; ++c) {
                if (map[b][c] >= 0 && KeyDown(map[b][c])) {
                    bits |= 1u << b;
                    break;
                }
            }
        }
    }
    return static_cast<int>(bits);
}

int StorePadKeyMap(int select, int mask, int key1, int key2, int key3, int key4)
{
    // The selector is 1-based and must name an existing pad; each set bit of mask gets all four
    // codes, e.g. mask 0x11 sets bits 0 and 4. Answers 0 whether or not anything was stored.
    int pad = select & ~PAD_KEYBOARD_MERGE;
    if (pad < 1 || pad > Input.PadCount || pad > 8) return 0;
    for (int b = 0; b < 32; ++b) {
        if ((static_cast<unsigned>(mask) & (1u << b)) == 0) continue;
        int* codes = Input.KeyMap[pad - 1][b];
        codes[0] = key1;
        codes[1] = key2;
        codes[2] = key3;
        codes[3] = key4;
    }
    return 0;
}

int ApplyPadVibration()
{
    // Starts or stops each effect only when the wanted state differs from the recorded one. The
    // constant force plays while vibration is on and the window is active; the sine joins it only
    // above power 5000, so losing focus stops both.
    if (!HasDirectInput() || Input.WinmmMode) return 0;
    bool active = InputWindowActive();
    for (PADREC& pad : Input.Pads) {
        if (pad.Device == nullptr) continue;
        int wantConstant = active && pad.VibrationOn == 1 ? 1 : 0;
        int wantSine = active && pad.VibrationOn == 1 && pad.VibrationPower > 5000 ? 1 : 0;
        if (pad.ConstantForceEffect != nullptr && wantConstant != pad.ConstantForcePlaying) {
            if (wantConstant) pad.ConstantForceEffect->Start(1, 0);
            else pad.ConstantForceEffect->Stop();
        }
        if (pad.SineEffect != nullptr && wantSine != pad.SinePlaying) {
            if (wantSine) pad.SineEffect->Start(1, 0);
            else pad.SineEffect->Stop();
        }
        pad.ConstantForcePlaying = wantConstant;
        pad.SinePlaying = wantSine;
    }
    return 0;
}

int UpdatePadVibration()
{
    // Adds the milliseconds since the last tick to each vibrating pad's Elapsed and ends the
    // vibration once Elapsed reaches VibrationLength; pads with a negative length are skipped and
    // vibrate until ended.
    if (!HasDirectInput() || Input.WinmmMode) return 0;
    DWORD now = timeGetTime();
    for (int i = 0; i < Input.PadCount && i < 8; ++i) {
        PADREC& pad = Input.Pads[i];
        if (pad.Device == nullptr || pad.VibrationOn == 0 || pad.VibrationLength < 0) continue;
        if (now != pad.LastTick) {
            // A clock that went back counts as no time passed.
            if (now > pad.LastTick) pad.Elapsed += static_cast<int>(now - pad.LastTick);
            pad.LastTick = now;
        }
        // EndPadVibration takes a 1-based selector, hence i + 1.
        if (pad.Elapsed >= pad.VibrationLength) EndPadVibration(i + 1);
    }
    return ApplyPadVibration();
}

int EndPadVibration(int select)
{
    // Ends a pad's vibration and restores full power; a pad without a constant-force effect, or
    // not vibrating, is left alone.
    WaitUntilActive();
    if (Input.DirectInput == nullptr && !InputCloseRequested()) return InitializeInput();
    int index = PadIndexOf(select);
    if (!ValidPadIndex(index)) return 0;
    PADREC& pad = Input.Pads[index];
    if (pad.Device == nullptr || pad.ConstantForceEffect == nullptr || pad.VibrationOn == 0) return 0;
    pad.VibrationOn = 0;
    pad.VibrationPower = 10000;
    ApplyPadVibration();
    return 0;
}

int ReacquireInputDevices()
{
    if (!HasDirectInput() || Input.WinmmMode) return 0;
    // Pads follow window focus: exclusive foreground while active, non-exclusive background
    // otherwise. DirectInput accepts a new level only on an unacquired device, hence the Unacquire
    // first.
    DWORD level = InputWindowActive() ? (DISCL_EXCLUSIVE | DISCL_FOREGROUND) : (DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
    for (PADREC& pad : Input.Pads) {
        if (pad.Device == nullptr) continue;
        pad.Device->Unacquire();
        pad.Device->SetCooperativeLevel(InputWindow(), level);
        pad.Device->Acquire();
    }
    if (Input.KeyboardDevice != nullptr) {
        Input.KeyboardDevice->Unacquire();
        Input.KeyboardDevice->Acquire();
    }
    return 0;
}

int SetPadMessageFlagA()
{
    // These two flags are only stored and answered here.
    PadMessageFlagA = 1;
    return 0;
}

int ClearPadMessageFlagA()
{
    PadMessageFlagA = 0;
    return 0;
}

int SetPadMessageFlagB()
{
    PadMessageFlagB = 1;
    return 0;
}

int ClearPadMessageFlagB()
{
    PadMessageFlagB = 0;
    return 0;
}

int GetPadMessageFlagA()
{
    return PadMessageFlagA;
}

int GetPadMessageFlagB()
{
    return PadMessageFlagB;
}

int GetJoypadCount()
{
    return Input.PadCount;
}

int IsInputWinmmMode()
{
    return Input.WinmmMode;
}

int IsInputStarted()
{
    // Answers 1 in winmm mode too, since the marker is non-null.
    return Input.DirectInput != nullptr ? 1 : 0;
}
