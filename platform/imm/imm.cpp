// Owns the input context of the layer on SDL's text input; the window layer
// feeds it from SDL's editing and text events. Calls the kernel's code pages.
#include "platform/imm/imm.h"

#include "platform/kernel/codepage.h"
#include "platform/kernel/nodestroy.h"

#include <SDL.h>

#include <cstring>
#include <string>

namespace {

struct ImeState {
    bool enabled = true;
    bool open = true;
    bool composing = false;
    std::string composition;  // code page 932
    // Byte offset of the cursor inside composition, counted in its code page 932 bytes rather than
    // in characters.
    int cursorBytes = 0;
    // Last committed text in code page 932; nothing here clears it, so it stays until the next
    // ImeStoreResult overwrites it.
    std::string result;
};

// All IME state lives in this one object, which every function below reads or changes.
NoDestroy<ImeState> g_ime;
// Only the address of this tag is used: it is the one HIMC handed out, and every call compares its
// context with it.
int g_contextTag;

HIMC TheContext()
{
    return reinterpret_cast<HIMC>(&g_contextTag);
}

// With no buffer or a zero size this reports the full byte length; otherwise it copies at most
// bufferBytes bytes, adds no terminator and returns the count copied.
LONG CopyOut(const std::string& text, void* buffer, DWORD bufferBytes)
{
    if (buffer == nullptr || bufferBytes == 0) return static_cast<LONG>(text.size());
    const std::size_t n = text.size() < bufferBytes ? text.size() : bufferBytes;
    std::memcpy(buffer, text.data(), n);
    return static_cast<LONG>(n);
}

} // namespace

BOOL WINNLSEnableIME(HWND, BOOL enable)
{
    const BOOL previous = g_ime->enabled ? TRUE : FALSE;
    g_ime->enabled = enable != FALSE;
    // Enabled state is recorded even before SDL's video is up, but SDL's text input is only
    // switched once it is.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        if (enable) {
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
    }
    // Disabling drops the composition in progress but leaves the last result untouched.
    if (!g_ime->enabled) {
        g_ime->composing = false;
        g_ime->composition.clear();
        g_ime->cursorBytes = 0;
    }
    return previous;
}

HIMC ImmGetContext(HWND window)
{
    // Every non-null window shares the same single context; a null window gets none.
    return window != nullptr ? TheContext() : nullptr;
}

BOOL ImmReleaseContext(HWND, HIMC context)
{
    // Release frees nothing; it only reports whether the handle is the shared one.
    return context == TheContext() ? TRUE : FALSE;
}

LONG ImmGetCompositionStringA(HIMC context, DWORD index, void* buffer, DWORD bufferBytes)
{
    if (context != TheContext()) return -1;
    switch (index) {
    case GCS_COMPSTR: return CopyOut(g_ime->composition, buffer, bufferBytes);
    case GCS_RESULTSTR: return CopyOut(g_ime->result, buffer, bufferBytes);
    // Cursor is returned as a byte offset into the code page 932 composition, not as a character
    // count.
    case GCS_CURSORPOS: return g_ime->cursorBytes;
    // No clause data is kept, so zero is reported.
    case GCS_COMPCLAUSE: return 0;
    default: return -1;
    }
}

DWORD ImmGetCandidateListA(HIMC, DWORD, void*, DWORD)
{
    return 0;
}

BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value)
{
    // Only the request to cancel the composition string with a zero value is handled; anything
    // else returns FALSE and changes nothing.
    if (context != TheContext() || action != NI_COMPOSITIONSTR || value != 0) return FALSE;
    if (index != CPS_CANCEL) return FALSE;
    g_ime->composing = false;
    g_ime->composition.clear();
    g_ime->cursorBytes = 0;
    // Restarting SDL's text input ends the composition on SDL's side as well, and is skipped while
    // input is disabled or video is not initialized.
    if (g_ime->enabled && SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        SDL_StopTextInput();
        SDL_StartTextInput();
    }
    return TRUE;
}

BOOL ImmSetOpenStatus(HIMC context, BOOL open)
{
    if (context != TheContext()) return FALSE;
    g_ime->open = open != FALSE;
    return TRUE;
}

BOOL ImmGetOpenStatus(HIMC context)
{
    return context == TheContext() && g_ime->open ? TRUE : FALSE;
}

BOOL ImmSetCompositionStringA(HIMC context, DWORD index, const void* composition, DWORD compositionBytes,
                              const void*, DWORD)
{
    // A null pointer is accepted only with zero bytes, which empties the composition.
    if (context != TheContext() || index != SCS_SETSTR || (composition == nullptr && compositionBytes != 0)) {
        return FALSE;
    }
    g_ime->composition.assign(static_cast<const char*>(composition), compositionBytes);
    // Cursor is placed after the last byte of the new composition.
    g_ime->cursorBytes = static_cast<int>(compositionBytes);
    return TRUE;
}

void ImeStoreComposition(const char* utf8, int cursorCharacters)
{
    const std::size_t length = std::strlen(utf8);
    g_ime->composition = ConvertUtf8ToCp932(utf8, length);
    // The cursor counts characters; its byte place is that of the
    // converted prefix.
    std::size_t prefix = 0;
    // Each step passes one lead byte and its 10xxxxxx continuation bytes; for "あa" (E3 81 82 61)
    // and a cursor of 1, prefix ends at 3, and the two-byte code page 932 form of "あ" gives
    // cursorBytes 2.
    for (int c = 0; c < cursorCharacters && prefix < length; ++c) {
        ++prefix;
        while (prefix < length && (static_cast<unsigned char>(utf8[prefix]) & 0xC0) == 0x80) ++prefix;
    }
    g_ime->cursorBytes = static_cast<int>(ConvertUtf8ToCp932(utf8, prefix).size());
}

void ImeStoreResult(const char* utf8)
{
    g_ime->result = ConvertUtf8ToCp932(utf8, std::strlen(utf8));
}

bool ImeIsComposing()
{
    return g_ime->composing;
}

void ImeSetComposing(bool composing)
{
    g_ime->composing = composing;
}

bool ImeIsEnabled()
{
    return g_ime->enabled;
}
