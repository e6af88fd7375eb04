// SDL's storage for the threads the layer calls it on.
#pragma once

// SDL keeps storage for each thread that calls it: its error text, and the
// values a program keeps there itself. It frees it by itself only for the
// threads it starts; the main thread's stays to SDL's own end or the
// process's. Each piece of the layer calls this before it first calls SDL on
// a thread; any other thread then frees its storage when it ends, not before.
void ReleaseSdlStorageAtThreadEnd();
