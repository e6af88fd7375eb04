// Owns the table of registered modules behind LoadLibraryA and
// GetProcAddress; a module handle is its slot number plus one.
#include "platform/kernel/module.h"

#include "platform/kernel/nodestroy.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Loads counts LoadLibraryA calls not yet matched by FreeLibrary, and GetProcAddress answers only
// while it is above zero. Hidden blocks new loads but leaves handles already given out working.
struct Module {
    std::string Name;
    ModuleExportLookup Lookup;
    bool Hidden;
    int Loads;
};

std::mutex g_mutex;

std::vector<Module>& Modules()
{
    static NoDestroy<std::vector<Module>> modules;
    return *modules;
}

// Names match without regard to case. The caller must hold g_mutex.
Module* Find(const char* name)
{
    for (Module& m : Modules())
        if (strcasecmp(m.Name.c_str(), name) == 0) return &m;
    return nullptr;
}

Module* FromHandle(HMODULE module)
{
    const auto slot = reinterpret_cast<std::uintptr_t>(module);
    // Slot 0 is never a module handle, so a null handle is rejected. No code here removes a
    // module, so a slot number stays valid even after push_back moves the vector.
    if (slot == 0 || slot > Modules().size()) return nullptr;
    return &Modules()[slot - 1];
}

} // namespace

void RegisterModule(const char* name, ModuleExportLookup lookup)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Registering a name again replaces only its lookup; the slot, the load count and the hidden
    // flag are kept.
    if (Module* m = Find(name)) {
        m->Lookup = lookup;
        return;
    }
    Modules().push_back(Module{name, lookup, false, 0});
}

HMODULE LoadLibraryA(LPCSTR name)
{
    if (name == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    Module* m = Find(name);
    if (m == nullptr || m->Hidden) return nullptr;
    ++m->Loads;
    // The handle is the slot's index plus one; the third registered module answers 3.
    return reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(m - Modules().data() + 1));
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (name == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    Module* m = FromHandle(module);
    if (m == nullptr || m->Loads == 0) return nullptr;
    // The lookup runs while g_mutex is held.
    return m->Lookup(name);
}

BOOL FreeLibrary(HMODULE module)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Module* m = FromHandle(module);
    if (m == nullptr || m->Loads == 0) return FALSE;
    --m->Loads;
    return TRUE;
}

void HideModule(const char* name, bool hidden)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Module* m = Find(name)) m->Hidden = hidden;
}
