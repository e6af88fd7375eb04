// The clamp both drawing back-ends put float positions through before they
// become pixel positions.
#pragma once

#include "core/base/number.h"

// A coordinate truncated and held inside +-1e9 (NaN gives -1e9): far beyond
// any surface, and sums of a few of them stay inside an int.
inline int ClampToDrawable(double v)
{
    return TruncateClamped(v, -1000000000, 1000000000, -1000000000);
}
