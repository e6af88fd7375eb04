// A shared object that starts the library, draws and ends it: libzarvo.a
// links into one only when its code is position independent.
#include <zarvo/api.h>

extern "C" __attribute__((visibility("default"))) int RunHelloFrames(int frames)
{
    SelectWindowMode(1);
    if (StartLibrary() == -1) return -1;
    SelectDrawTarget(ZV_SCREEN_BACK);
    int result = 0;
    for (int frame = 0; frame < frames && result == 0; ++frame) {
        if (PumpMessages() != 0) break;
        if (DrawFormattedText(8, 8, GetColorValue(255, 255, 255), "frame %d", frame) == -1 || PresentScreen() == -1)
            result = -1;
        EraseScreen();
    }
    return EndLibrary() == -1 ? -1 : result;
}
