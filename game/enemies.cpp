// Owns the enemy kinds and their patterns over Enemies (game/objects); fires
// through game/shots and plays through game/resources.
#include "game/enemies.h"

#include <zarvo/api.h>
#include "game/objects.h"
#include "game/resources.h"
#include "game/shots.h"

#include <cmath>

namespace {

// One row per kind: starting life, the distance under which the enemy counts as in range, frames
// between shots, whether it is sized 40 instead of 20 pixels, and whether it keeps its fire timer
// when out of sight or range.
struct KindInfo {
    int life;
    int range;
    int fireInterval;
    bool large;
    bool ignoresSight;
};

// Kinds up to the last turret; the others keep the spawn's defaults and do nothing.
constexpr KindInfo kKinds[kEnemyTurretDown + 1] = {
    {1, 0, 0, false, false},     {1, 200, 85, false, false}, {1, 500, 150, true, false}, {1, 600, 100, false, false},
    {100, 110, 40, false, false}, {1, 300, 110, true, false}, {1, 100, 20, false, false}, {1, 0, 3, true, true},
    {1, 200, 150, false, false}, {1, 300, 100, false, false}, {1, 0, 5, false, true},    {1, 0, 5, false, true},
    {1, 0, 5, false, true},      {1, 0, 5, false, true},
};

// An identity counts as taken while a live enemy, a live shot (Life 1) or a lock-on marker still
// carries it, so leftovers of a dead enemy cannot be mistaken for a new one's.
bool IdInUse(int id)
{
    for (const GAMEOBJ& e : Enemies)
        if (e.Life > 0 && e.OwnerId == id) return true;
    for (const GAMEOBJ& s : Shots)
        if (s.Life == 1 && s.OwnerId == id) return true;
    for (const GAMEOBJ& m : Effects)
        if (m.Kind == kEffectMarker && m.OwnerId == id) return true;
    return false;
}

// Identities link an enemy to its shots, probes and markers, so two live
// enemies must never share one: the drawn value steps on to a free one.
int UniqueOwnerId()
{
    int id = GetRandomNumber(2000);
    // Steps upward from the drawn value, wrapping from 2000 to 0, for at most 2001 tries; if every
    // value is taken, the last one tried is returned as it is.
    for (int tries = 0; tries <= 2000 && IdInUse(id); ++tries) id = id == 2000 ? 0 : id + 1;
    return id;
}

// Points AngleRad and AngleDeg from the enemy's centre to the player's centre; screen y grows
// downward, so 90 degrees points down.
void Aim(GAMEOBJ& e)
{
    const float h = (Player.X + Player.Width / 2) - e.X - e.Width / 2;
    const float v = (Player.Y + Player.Height / 2) - e.Y - e.Height / 2;
    e.AngleRad = std::atan2(v, h);
    e.AngleDeg = static_cast<float>(e.AngleRad * 180 / 3.1415926535);
}

// The core uses this to see whether it is the last enemy standing.
int LiveEnemyCount()
{
    int n = 0;
    for (const GAMEOBJ& e : Enemies)
        if (e.Life > 0) ++n;
    return n;
}

// A plain fan from the enemy's centre, with no offset, no spread and shot type 0.
void Fan(const GAMEOBJ& e, int base, int count, int step, float speed, float decay, int countdown)
{
    FireShotFan(e, base, count, step, speed, 0, 0, 0.0f, 0, decay, countdown);
}

// The fan, the two shots, the cannon, the mine and the lock-on aim until the
// frame before firing; true on the fire frame.
bool AimOrFire(GAMEOBJ& e)
{
    if (e.FireTimer < e.FireInterval - 1) Aim(e);
    return e.FireTimer == e.FireInterval - 1;
}

void RunPattern(GAMEOBJ& e)
{
    switch (e.Kind) {
    case kEnemyFan:
        if (AimOrFire(e)) {
            Fan(e, static_cast<int>(e.AngleDeg), 5, 5, 3.0f, 1.0f, 0);
            PlayGameSound(kSndShot2);
            e.FireTimer = 0;
        }
        break;
    case kEnemyRing:
        // The ring turns its own AngleDeg while it is in range and sighted, but its shots always
        // start from 0 degrees, so the turn shows only in drawing.
        if (e.Distance < e.Range && e.Sighted > 0) e.AngleDeg += 1.0f;
        e.AngleRad = std::atan2((Player.Y + Player.Height / 2) - e.Y - e.Height / 2,
                                (Player.X + Player.Width / 2) - e.X - e.Width / 2);
        // 72 shots 5 degrees apart make a full circle. The timer resets only once it passes
        // FireInterval, so the ring fires on FireInterval-1 and then waits two more frames.
        if (e.FireTimer == e.FireInterval - 1) {
            Fan(e, 0, 72, 5, 2.0f, 1.0f, 0);
            PlayGameSound(kSndBaramaki);
        }
        if (e.FireTimer > e.FireInterval) e.FireTimer = 0;
        break;
    case kEnemyFastShot:
    case kEnemySlowShot:
        if (AimOrFire(e)) {
            // Both kinds share aim and timing; only the speed differs, 8 against 3 pixels a frame.
            FireAimedShot(e, e.Kind == kEnemyFastShot ? 8.0f : 3.0f, 0.0f, 0, 0, 0, 1.0f);
            PlayGameSound(kSndShot);
            e.FireTimer = 0;
        }
        break;
    case kEnemyCannon:
        if (AimOrFire(e)) {
            const int aim = static_cast<int>(e.AngleDeg);
            // Three identical seven-shot fans with slightly different decay leave together and
            // spread into three layers as each slows at its own rate.
            Fan(e, aim, 7, 5, 4.0f, 0.999f, 0);
            Fan(e, aim, 7, 5, 4.0f, 0.998f, 0);
            Fan(e, aim, 7, 5, 4.0f, 0.997f, 0);
            PlayGameSound(kSndCanon);
            e.FireTimer = 0;
        }
        break;
    case kEnemyMine:
        if (AimOrFire(e)) {
            // 36 shots 10 degrees apart ring the mine, and each bursts into a ring effect when its
            // countdown of 150 runs out. Setting Life to 0 removes the mine in the same frame.
            Fan(e, static_cast<int>(e.AngleDeg), 36, 10, 2.0f, 1.0f, 150);
            PlayGameSound(kSndHakai);
            e.Life = 0;
            e.FireTimer = 0;
            SpawnDebris(static_cast<int>(e.X + e.Width / 2), static_cast<int>(e.Y + e.Height / 2), 30, 0);
        }
        break;
    case kEnemyCore: {
        // The count includes the core itself, so 1 means every other enemy is gone. The core then
        // stops hurting on touch, and CoreReleased makes the release sound play only once.
        if (LiveEnemyCount() == 1) {
            e.TouchHurts = 0;
            if (CoreReleased == 0) {
                CoreReleased = 1;
                PlayGameSound(kSndKaijyo);
            }
        } else {
            e.TouchHurts = 1;
        }
        // The core advances its own timer here, on top of any count added in UpdateEnemies. Aim
        // refreshes AngleRad toward the player, and AngleDeg is then restored so the spin
        // continues.
        e.AngleDeg += 0.4f;
        e.FireTimer += 1;
        const float keep = e.AngleDeg;
        Aim(e);
        e.AngleDeg = keep;
        // Three shots 120 degrees apart, around the spin angle plus 90.
        if (e.FireTimer == e.FireInterval - 1) Fan(e, static_cast<int>(e.AngleDeg + 90.0f), 3, 120, 6.0f, 1.0f, 0);
        if (e.FireTimer > e.FireInterval) e.FireTimer = 0;
        break;
    }
    case kEnemyLockOn: {
        if (AimOrFire(e)) {
            e.FireTimer = 0;
            SpawnRing(static_cast<int>(e.X + 10), static_cast<int>(e.Y + 10), 30, 2);
            SpawnLockOnMarker(e);
            PlayGameSound(kSndRockon);
        }
        // While this enemy's marker lives, the timer stays at 0 so no second marker is placed.
        // Once the marker is gone, being in range keeps the enemy sighted for 10 more frames.
        bool markerLives = false;
        for (const GAMEOBJ& m : Effects)
            if (m.Kind == kEffectMarker && m.OwnerId == e.OwnerId) markerLives = true;
        if (markerLives)
            e.FireTimer = 0;
        else if (e.Distance < e.Range)
            e.Sighted = 10;
        break;
    }
    case kEnemyLaser:
        // Aim freezes while the laser runs. LaserFrames counts down from 250 and fires whenever
        // the count is a multiple of 3 (249, 246, ... 0), 84 shots, holding the timer at 0 until
        // the laser ends.
        if (e.LaserFrames <= 0) Aim(e);
        if (e.FireTimer == e.FireInterval - 1) {
            e.LaserFrames = 250;
            PlayGameSound(kSndLaser);
        }
        if (e.LaserFrames > 0) {
            e.LaserFrames -= 1;
            e.FireTimer = 0;
            if (e.LaserFrames % 3 == 0) Fan(e, static_cast<int>(e.AngleDeg), 1, 1, 6.0f, 1.0f, 200);
        }
        break;
    case kEnemyTurretLeft:
    case kEnemyTurretRight:
    case kEnemyTurretUp:
    case kEnemyTurretDown: {
        // Directions in kind order left, right, up, down are 180, 0, 270 and 90 degrees. Turrets
        // count their own timer, fire once it passes FireInterval-1, and then start over.
        static constexpr int kDirection[4] = {180, 0, 270, 90};
        e.FireTimer += 1;
        if (e.FireTimer > e.FireInterval - 1) {
            Fan(e, kDirection[e.Kind - kEnemyTurretLeft], 1, 0, 4.0f, 1.0f, 0);
            e.FireTimer = 0;
        }
        break;
    }
    default:
        break;
    }
}

// Enemies placed beyond an edge stand at it.
void KeepOnScreen(float& at, float& velocity, int size, int limit)
{
    // Past the far edge, the position is set so the body touches that edge and the velocity turns;
    // past the near edge, the same happens at 0.
    if (at + size > limit) {
        at = static_cast<float>(limit - size);
        velocity = -velocity;
    }
    if (at < 0) {
        at = 0;
        velocity = -velocity;
    }
}

} // namespace

void SpawnEnemy(int x, int y, int kind)
{
    // Takes the first slot whose Life is 0 or below; if every slot is live, the spawn is dropped
    // without any sign.
    GAMEOBJ* e = nullptr;
    for (GAMEOBJ& candidate : Enemies)
        if (candidate.Life <= 0) {
            e = &candidate;
            break;
        }
    if (e == nullptr) return;
    // Every field a kind may set is reset first, so a reused slot keeps nothing from its last
    // enemy. Kinds outside the table get Life 1 and no range, interval or size flag.
    e->Speed = e->VX = e->VY = 0.0f;
    e->Kind = kind;
    e->Range = 0;
    e->FireInterval = 0;
    e->IgnoresSight = 0;
    e->Life = 1;
    e->Large = 0;
    if (kind >= kEnemyFan && kind <= kEnemyTurretDown) {
        const KindInfo& k = kKinds[kind];
        e->Range = k.range;
        e->FireInterval = k.fireInterval;
        e->Large = k.large ? 1 : 0;
        e->IgnoresSight = k.ignoresSight ? 1 : 0;
        e->Life = k.life;
    }
    // For example, a large kind spawned at (100, 100) is 40 wide and placed at (80, 80), centred
    // on the given point.
    e->Width = e->Height = e->HitWidth = e->HitHeight = e->Large ? 40 : 20;
    e->X = static_cast<float>(x - e->Width / 2);
    e->Y = static_cast<float>(y - e->Height / 2);
    SpawnRing(x, y, 50, 2);
    e->OwnerId = -1;  // the slot's last identity is not in use by it
    e->OwnerId = UniqueOwnerId();
}

void UpdateEnemies()
{
    // AiFrames paces the sight probes: one every 10th frame for each enemy in range.
    AiFrames += 1;
    for (GAMEOBJ& e : Enemies) {
        if (e.Life <= 0) continue;
        const float dx = Player.X - e.X;
        const float dy = Player.Y - e.Y;
        // Measured between top-left corners, not centres.
        e.Distance = static_cast<int>(std::sqrt(dx * dx + dy * dy));
        if (e.Distance < e.Range && AiFrames % 10 == 0) FireSightProbe(e);
        // In range, the timer counts only while the enemy is sighted; out of range, it resets
        // unless the kind ignores sight. A distance exactly equal to Range does neither.
        if (e.Distance < e.Range) {
            if (e.Sighted > 0) e.FireTimer += 1;
        } else if (e.Distance > e.Range && e.IgnoresSight == 0) {
            e.FireTimer = 0;
        }
        // Sighted counts down every frame. Once it is below zero, the timer is held at 0 for kinds
        // that do not ignore sight.
        if (e.Sighted < 0) {
            if (e.IgnoresSight != 1) e.FireTimer = 0;
        } else {
            e.Sighted -= 1;
        }
        RunPattern(e);
        KeepOnScreen(e.X, e.VX, e.Width, 640);
        KeepOnScreen(e.Y, e.VY, e.Height, 480);
    }
    MoveDebris();
    // A spawn circle counts its Life down and spawns its Kind on reaching 0; clearing Kind stops
    // it from spawning again.
    for (GAMEOBJ& c : SpawnCircles) {
        if (c.Life <= 0) continue;
        c.Life -= 1;
        if (c.Life == 0 && c.Kind > 0) {
            SpawnEnemy(static_cast<int>(c.X), static_cast<int>(c.Y), c.Kind);
            c.Kind = 0;
        }
    }
}
