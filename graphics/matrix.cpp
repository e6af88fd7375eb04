// Matrix builders and products, the dot product, and rectangle clipping,
// ordering and size. The perspective builder falls back to the screen's
// aspect when none is given.
#include "softrender/image/matrix.h"

#include "core/base/number.h"
#include "graphics/screen.h"

#include <cmath>
#include <cstring>

namespace {

// Matrices are indexed m[4*row+col]; translation sits in m[12..14], so vectors are rows multiplied
// on the left.
constexpr MAT44 kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

float ScreenAspect()
{
    int width = 0, height = 0;
    GetScreenPixelSize(&width, &height);
    // Height over width: a 640x480 screen gives 0.75.
    return static_cast<float>(height) / static_cast<float>(width);
}

void Cross(const VEC3F& a, const VEC3F& b, VEC3F* out)
{
    out->x = a.y * b.z - a.z * b.y;
    out->y = a.z * b.x - a.x * b.z;
    out->z = a.x * b.y - a.y * b.x;
}

void Normalise(VEC3F* v)
{
    float inv = 1.0f / std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    v->x *= inv;
    v->y *= inv;
    v->z *= inv;
}

}  // namespace

int ResetMatrixToIdentity(MAT44* m)
{
    *m = kIdentity;
    return 0;
}

// Builds the product in a temporary, so out may be the same matrix as a or b; a null out discards
// the result. As a row-vector product, a is applied first and then b.
int MultiplyMatrix4x4(MAT44* out, const MAT44* a, const MAT44* b)
{
    MAT44 t;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            t.m[4 * i + j] = a->m[4 * i + 0] * b->m[0 + j] + a->m[4 * i + 1] * b->m[4 + j] +
                             a->m[4 * i + 2] * b->m[8 + j] + a->m[4 * i + 3] * b->m[12 + j];
        }
    }
    if (out != nullptr) *out = t;
    return 0;
}

int BuildPerspectiveProjection(MAT44* out, float fov, float nearZ, float farZ, float aspect)
{
    // The negated test also catches NaN, so a negative or NaN aspect takes the screen's; an aspect
    // of zero is kept.
    if (!(aspect >= 0.0f)) aspect = ScreenAspect();
    float s = 0.0f;
    float c = 0.0f;
    ComputeSinCos(fov * 0.5f, &s, &c);
    // Returns -1 before out is touched when the near and far planes are within 0.01 of each other,
    // or when the field of view is so small that sin(fov/2) is under 0.01.
    if (std::fabs(farZ - nearZ) < 0.01f || std::fabs(s) < 0.01f) return -1;
    float cot = c / s;
    // q maps depth to 0 at near and 1 at far once divided by w. For near 1 and far 101, q is 1.01:
    // z=1 gives 0, and z=101 gives (102.01-1.01)/101 = 1.
    float q = farZ / (farZ - nearZ);
    std::memset(out, 0, sizeof *out);
    out->m[0] = aspect * cot;
    out->m[5] = cot;
    out->m[10] = q;
    // Copies z into w so that the perspective divide uses view depth.
    out->m[11] = 1.0f;
    out->m[14] = -q * nearZ;
    out->m[15] = 0.0f;
    return 0;
}

int BuildViewportMatrix(MAT44* out, float x, float y, float width, float height)
{
    std::memset(out, 0, sizeof *out);
    out->m[0] = width * 0.5f;
    // Scales by half the size and flips y: with width 640 and x 320, clip x -1 maps to 0 and +1
    // maps to 640. y grows downward from y.
    out->m[5] = height * -0.5f;
    out->m[10] = 1.0f;
    out->m[12] = x;
    out->m[13] = y;
    out->m[15] = 1.0f;
    return 0;
}

int BuildLookAtView(MAT44* out, const VEC3F* eye, const VEC3F* target, const VEC3F* up)
{
    // z points from eye to target, x = up×z and y = z×x, all built before normalising. up
    // therefore need not be unit length or perpendicular to z, but must not be parallel to it.
    VEC3F z = {target->x - eye->x, target->y - eye->y, target->z - eye->z};
    VEC3F x;
    Cross(*up, z, &x);
    VEC3F y;
    Cross(z, x, &y);
    Normalise(&x);
    Normalise(&y);
    Normalise(&z);
    std::memset(out, 0, sizeof *out);
    // The axes are stored as columns, so a row vector times this matrix gives its coordinates
    // along x, y and z.
    out->m[0] = x.x;
    out->m[4] = x.y;
    out->m[8] = x.z;
    out->m[1] = y.x;
    out->m[5] = y.y;
    out->m[9] = y.z;
    out->m[2] = z.x;
    out->m[6] = z.y;
    out->m[10] = z.z;
    // The translation is each axis dotted with the eye and negated, which moves the eye to the
    // origin.
    out->m[12] = static_cast<float>(-DotProductVector3(&x, eye));
    out->m[13] = static_cast<float>(-DotProductVector3(&y, eye));
    out->m[14] = static_cast<float>(-DotProductVector3(&z, eye));
    out->m[15] = 1.0f;
    return 0;
}

double DotProductVector3(const VEC3F* a, const VEC3F* b)
{
    // Summed in double from the float components.
    return static_cast<double>(a->z) * b->z + static_cast<double>(a->y) * b->y + static_cast<double>(a->x) * b->x;
}

int OrderRectCorners(RECT* r)
{
    // Swaps the edges so that left<=right and top<=bottom: (30,5,10,20) becomes (10,5,30,20).
    if (r->left > r->right) {
        LONG t = r->left;
        r->left = r->right;
        r->right = t;
    }
    if (r->top > r->bottom) {
        LONG t = r->top;
        r->top = r->bottom;
        r->bottom = t;
    }
    return 0;
}

int GetRectWidthHeight(const RECT* r, int* width, int* height)
{
    // Either output may be null to skip it. Unordered corners give a negative size.
    if (width != nullptr) *width = r->right - r->left;
    if (height != nullptr) *height = r->bottom - r->top;
    return 0;
}
