// The library's public entries: the only surface the game calls, and the
// header a program of its own includes. Only StartLibrary, EndLibrary and
// PumpMessages take the API lock; every other entry hands its arguments to one
// worker and answers its result. The header declares everything in its own
// names, its types prefixed Zv and its constants ZV_, and includes standard
// headers only, so a program may define the usual system names and macros itself.
//
// The entries belong to the thread that called StartLibrary, as a window's
// calls belong to its thread, until that thread calls EndLibrary. Called
// from any other thread meanwhile, every entry but GetMillisecondClock does
// nothing and answers -1 at once; GetColorValue answers 0xFFFFFFFF, which is
// also white on a 32-bit screen, so only the log tells them apart. The log
// has a line for the first such call of each entry, and EndLibrary writes
// how many there were. Before StartLibrary and after EndLibrary any thread
// may call them, and the next StartLibrary makes its thread the owner; an
// EndLibrary before any start ends and gives up nothing.
#pragma once

#include <cstdint>

// A colour in the screen's pixel format, as GetColorValue answers it.
using ZvColorValue = std::uint32_t;

// SelectWindowMode.
enum ZvWindowMode : int {
    ZV_WINDOW_MODE_FULL_SCREEN = 0,
    ZV_WINDOW_MODE_WINDOWED = 1,
};

// SelectDrawTarget and QueryGraphSize take these two screens, or a graph.
enum ZvDrawTargetScreen : int {
    ZV_SCREEN_BACK = -2,  // shown by PresentScreen
    ZV_SCREEN_FRONT = -4,
};

// SelectBlendMode; the parameter (0-255) is the strength of the blend. Modes
// 5 to 9 serve the Direct3D back-end alone and draw nothing in software.
enum ZvDrawBlendMode : int {
    ZV_BLEND_NONE = 0,            // copy; the parameter is not used
    ZV_BLEND_ALPHA = 1,           // towards the source by the parameter
    ZV_BLEND_ADD = 2,
    ZV_BLEND_SUBTRACT = 3,
    ZV_BLEND_MULTIPLY = 4,
    ZV_BLEND_INVERTED_ALPHA = 10,   // towards the inverted source
    ZV_BLEND_MULTIPLY_ALPHA = 11,   // towards the product of source and destination
};

// The pad selector of GetPadInputBits and AssignPadKeys: a pad number, plus
// ZV_PAD_KEYBOARD to merge the keyboard through that pad's key map (alone it
// reads the keyboard through pad 1's map).
enum ZvPadSelect : int {
    ZV_PAD_1 = 1, ZV_PAD_2, ZV_PAD_3, ZV_PAD_4, ZV_PAD_5, ZV_PAD_6, ZV_PAD_7, ZV_PAD_8,
    ZV_PAD_KEYBOARD = 0x1000,
};

// The bits GetPadInputBits answers: four directions and 24 buttons.
enum ZvPadBit : int {
    ZV_PAD_DOWN = 0x01,
    ZV_PAD_LEFT = 0x02,
    ZV_PAD_RIGHT = 0x04,
    ZV_PAD_UP = 0x08,
    ZV_PAD_BUTTON_0 = 0x10 << 0, ZV_PAD_BUTTON_1 = 0x10 << 1, ZV_PAD_BUTTON_2 = 0x10 << 2, ZV_PAD_BUTTON_3 = 0x10 << 3,
    ZV_PAD_BUTTON_4 = 0x10 << 4, ZV_PAD_BUTTON_5 = 0x10 << 5, ZV_PAD_BUTTON_6 = 0x10 << 6, ZV_PAD_BUTTON_7 = 0x10 << 7,
    ZV_PAD_BUTTON_8 = 0x10 << 8, ZV_PAD_BUTTON_9 = 0x10 << 9, ZV_PAD_BUTTON_10 = 0x10 << 10, ZV_PAD_BUTTON_11 = 0x10 << 11,
    ZV_PAD_BUTTON_12 = 0x10 << 12, ZV_PAD_BUTTON_13 = 0x10 << 13, ZV_PAD_BUTTON_14 = 0x10 << 14, ZV_PAD_BUTTON_15 = 0x10 << 15,
    ZV_PAD_BUTTON_16 = 0x10 << 16, ZV_PAD_BUTTON_17 = 0x10 << 17, ZV_PAD_BUTTON_18 = 0x10 << 18, ZV_PAD_BUTTON_19 = 0x10 << 19,
    ZV_PAD_BUTTON_20 = 0x10 << 20, ZV_PAD_BUTTON_21 = 0x10 << 21, ZV_PAD_BUTTON_22 = 0x10 << 22, ZV_PAD_BUTTON_23 = 0x10 << 23,
};

// The key codes AssignPadKeys maps onto pad bits (-1 for no key). Pad 1
// starts with the arrows and the number pad on the directions and Z, X, C,
// A, S, D, Q, W, Escape and Space on buttons 0 to 9.
enum ZvKeyCode : int {
    ZV_KEY_NONE = -1,
    ZV_KEY_ESCAPE = 0x01,
    ZV_KEY_1 = 0x02, ZV_KEY_2 = 0x03, ZV_KEY_3 = 0x04, ZV_KEY_4 = 0x05, ZV_KEY_5 = 0x06,
    ZV_KEY_6 = 0x07, ZV_KEY_7 = 0x08, ZV_KEY_8 = 0x09, ZV_KEY_9 = 0x0A, ZV_KEY_0 = 0x0B,
    ZV_KEY_MINUS = 0x0C, ZV_KEY_EQUALS = 0x0D, ZV_KEY_BACKSPACE = 0x0E, ZV_KEY_TAB = 0x0F,
    ZV_KEY_Q = 0x10, ZV_KEY_W = 0x11, ZV_KEY_E = 0x12, ZV_KEY_R = 0x13, ZV_KEY_T = 0x14,
    ZV_KEY_Y = 0x15, ZV_KEY_U = 0x16, ZV_KEY_I = 0x17, ZV_KEY_O = 0x18, ZV_KEY_P = 0x19,
    ZV_KEY_LEFT_BRACKET = 0x1A, ZV_KEY_RIGHT_BRACKET = 0x1B, ZV_KEY_RETURN = 0x1C, ZV_KEY_LEFT_CONTROL = 0x1D,
    ZV_KEY_A = 0x1E, ZV_KEY_S = 0x1F, ZV_KEY_D = 0x20, ZV_KEY_F = 0x21, ZV_KEY_G = 0x22,
    ZV_KEY_H = 0x23, ZV_KEY_J = 0x24, ZV_KEY_K = 0x25, ZV_KEY_L = 0x26,
    ZV_KEY_SEMICOLON = 0x27, ZV_KEY_APOSTROPHE = 0x28, ZV_KEY_GRAVE = 0x29, ZV_KEY_LEFT_SHIFT = 0x2A, ZV_KEY_BACKSLASH = 0x2B,
    ZV_KEY_Z = 0x2C, ZV_KEY_X = 0x2D, ZV_KEY_C = 0x2E, ZV_KEY_V = 0x2F, ZV_KEY_B = 0x30, ZV_KEY_N = 0x31, ZV_KEY_M = 0x32,
    ZV_KEY_COMMA = 0x33, ZV_KEY_PERIOD = 0x34, ZV_KEY_SLASH = 0x35, ZV_KEY_RIGHT_SHIFT = 0x36,
    ZV_KEY_NUMPAD_MULTIPLY = 0x37, ZV_KEY_LEFT_ALT = 0x38, ZV_KEY_SPACE = 0x39, ZV_KEY_CAPS_LOCK = 0x3A,
    ZV_KEY_F1 = 0x3B, ZV_KEY_F2 = 0x3C, ZV_KEY_F3 = 0x3D, ZV_KEY_F4 = 0x3E, ZV_KEY_F5 = 0x3F,
    ZV_KEY_F6 = 0x40, ZV_KEY_F7 = 0x41, ZV_KEY_F8 = 0x42, ZV_KEY_F9 = 0x43, ZV_KEY_F10 = 0x44,
    ZV_KEY_NUM_LOCK = 0x45, ZV_KEY_SCROLL_LOCK = 0x46,
    ZV_KEY_NUMPAD_7 = 0x47, ZV_KEY_NUMPAD_8 = 0x48, ZV_KEY_NUMPAD_9 = 0x49, ZV_KEY_NUMPAD_SUBTRACT = 0x4A,
    ZV_KEY_NUMPAD_4 = 0x4B, ZV_KEY_NUMPAD_5 = 0x4C, ZV_KEY_NUMPAD_6 = 0x4D, ZV_KEY_NUMPAD_ADD = 0x4E,
    ZV_KEY_NUMPAD_1 = 0x4F, ZV_KEY_NUMPAD_2 = 0x50, ZV_KEY_NUMPAD_3 = 0x51, ZV_KEY_NUMPAD_0 = 0x52, ZV_KEY_NUMPAD_DECIMAL = 0x53,
    ZV_KEY_OEM_102 = 0x56, ZV_KEY_F11 = 0x57, ZV_KEY_F12 = 0x58,
    ZV_KEY_KANA = 0x70, ZV_KEY_CONVERT = 0x79, ZV_KEY_NO_CONVERT = 0x7B, ZV_KEY_YEN = 0x7D,
    ZV_KEY_CIRCUMFLEX = 0x90, ZV_KEY_AT = 0x91, ZV_KEY_COLON = 0x92, ZV_KEY_KANJI = 0x94,
    ZV_KEY_NUMPAD_ENTER = 0x9C, ZV_KEY_RIGHT_CONTROL = 0x9D, ZV_KEY_NUMPAD_DIVIDE = 0xB5, ZV_KEY_PRINT_SCREEN = 0xB7,
    ZV_KEY_RIGHT_ALT = 0xB8, ZV_KEY_PAUSE = 0xC5, ZV_KEY_HOME = 0xC7, ZV_KEY_UP = 0xC8, ZV_KEY_PAGE_UP = 0xC9,
    ZV_KEY_LEFT = 0xCB, ZV_KEY_RIGHT = 0xCD, ZV_KEY_END = 0xCF, ZV_KEY_DOWN = 0xD0, ZV_KEY_PAGE_DOWN = 0xD1,
    ZV_KEY_INSERT = 0xD2, ZV_KEY_DELETE = 0xD3, ZV_KEY_LEFT_WINDOWS = 0xDB, ZV_KEY_RIGHT_WINDOWS = 0xDC, ZV_KEY_APPS = 0xDD,
};

// StartSound's play types; another answers -1.
enum ZvSoundPlayType : int {
    ZV_PLAY_WAIT = 0,        // returns when the sound has ended
    ZV_PLAY_BACKGROUND = 1,  // returns at once
    ZV_PLAY_LOOP = 3,        // returns at once and repeats until halted
};

// 0 on success or when already started, -1 when the start-up failed.
int StartLibrary();
// 0 when not started, else the shutdown's result; destroys the API lock.
int EndLibrary();
// One service call of the message loop per frame: 0 to go on, -1 to quit.
int PumpMessages();

// Forwarders. Drawing and pad input answer -1 before StartLibrary and after
// EndLibrary.
// A ZvWindowMode; before StartLibrary it only chooses how the window starts.
// Once the library runs, a switch rebuilds the screen: it deletes every graph,
// so each graph handle answers -1 afterwards and graphs are loaded again. The
// back screen's picture and a chosen front or back screen target are kept; a
// graph that was the draw target leaves the back screen as the target.
int SelectWindowMode(int windowed);
// 1 (the default) lets the next screen start take the Direct3D device; 0 keeps the software renderer.
int SelectDirect3D(int on);
std::uint32_t GetMillisecondClock();
// Appends the text to the log; -1 always.
int WriteLogText(const char* text);
// 0 ... max.
int GetRandomNumber(int max);
// The pad's ZvPadBits; select is a ZvPadSelect.
int GetPadInputBits(int select);
// Sets the ZvKeyCodes of the ZvPadBits in mask for the pad; 0.
int AssignPadKeys(int select, int mask, int key1, int key2, int key3, int key4);
ZvColorValue GetColorValue(int red, int green, int blue);
int PresentScreen();
// Once the library runs it first deletes every graph, as a window-mode switch
// does, even when the mode is refused or already the one in use.
int SetScreenMode(int width, int height, int bits, int refresh);
int EraseScreen();
// A ZvDrawBlendMode, or 5 to 9; another answers -1 and changes nothing.
int SelectBlendMode(int mode, int param);
int SelectBrightness(int red, int green, int blue);
// A ZvDrawTargetScreen or a graph.
int SelectDrawTarget(int target);
int LoadGraphFile(const char* name, int not3D);
int DrawGraphAt(int x, int y, int graph, int trans);
int DrawGraphRotated(int x, int y, double rate, double angle, int graph, int trans, int turn);
int DrawGraphRotatedPivot(int x, int y, int pivotX, int pivotY, double rate, double angle, int graph, int trans,
                          int turn);
int DrawLineSegment(int x1, int y1, int x2, int y2, ZvColorValue colour, int thickness);
int DrawCircleShape(int x, int y, int r, ZvColorValue colour, int fill);
// Formats into 1,024 bytes and draws the text with the default font, edge colour 0.
int DrawFormattedText(int x, int y, ZvColorValue colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// A graph's size, or a ZvDrawTargetScreen's.
int QueryGraphSize(int graph, int* width, int* height);
int DropAllGraphImageHandles();
// Sounds: a handle (up to 10 overlapping buffers) or -1; a ZvSoundPlayType;
// volume 0 to 255.
int LoadSoundFile(const char* path, int bufferCount, int shareHandle);
int StartSound(int sound, int playType, int fromStart);
int HaltSound(int sound);
int SetSoundVolume(int volume, int sound);
