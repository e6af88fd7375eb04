// Owns the select screen's cursor and layout values; reads the progress
// (game/datafiles), loads and starts stages (game/stage) and draws through
// the public entries (core/top/api).
#include "game/select.h"

#include <zarvo/api.h>
#include "game/datafiles.h"
#include "game/objects.h"
#include "game/player.h"
#include "game/resources.h"
#include "game/stage.h"
#include "game/winmain.h"

#include <cmath>

// Layout: the grid's top offset, plus 5 rows and 6 columns of 65-pixel cells.
int SelectGridTop = 20;
int SelectGridRows = 5;
int SelectGridColumns = 6;
// SelectRow is 0-based (0..4) and SelectColumn is 1-based (1..6). The stage number is SelectRow *
// 6 + SelectColumn, and its index is one less.
int SelectRow = 0;
int SelectColumn = 1;
// Frames since the last cursor move or refused press; a new move needs more than 10.
int SelectDelay = 0;
float SelectPulse = 0.0f;

// A stage counts as cleared when its best time is above 0.
int CountClearedStages()
{
    int k = 0;
    for (int t : BestTimes)
        if (t > 0) ++k;
    return k;
}

// An UnlockCounts value of -1 marks no stage. A stage opens once the cleared count reaches its
// value: with 2 stages cleared, a value of 3 is locked and a value of 2 is playable.
StageState StageStateAt(int index, int cleared)
{
    if (UnlockCounts[index] == -1) return kStageEmpty;
    if (UnlockCounts[index] > cleared) return kStageLocked;
    return BestTimes[index] == 0 ? kStagePlayable : kStageCleared;
}

namespace {

// column1 is 1-based, matching SelectColumn.
bool CellIsEmpty(int row, int column1)
{
    return UnlockCounts[row * 6 + column1 - 1] == -1;
}

// Down and right refuse to enter an empty cell, while up and left check only the bounds. Several
// directions may apply in one frame.
bool MoveCursor()
{
    bool moved = false;
    if ((PadInput & kPadDown) && SelectRow < 4 && !CellIsEmpty(SelectRow + 1, SelectColumn)) {
        SelectRow += 1;
        moved = true;
    }
    if ((PadInput & kPadUp) && SelectRow > 0) {
        SelectRow -= 1;
        moved = true;
    }
    if ((PadInput & kPadRight) && SelectColumn < 6 && !CellIsEmpty(SelectRow, SelectColumn + 1)) {
        SelectColumn += 1;
        moved = true;
    }
    if ((PadInput & kPadLeft) && SelectColumn > 1) {
        SelectColumn -= 1;
        moved = true;
    }
    return moved;
}

} // namespace

void RunSelectFrame()
{
    const int t = SelectGridTop;
    SelectPulse += 0.1f;
    SelectDelay += 1;
    DrawGraphAt(0, 0, GameImages.title, 0);
    // On the select screen, the music halts every frame and BgmPlaying returns to 0, so
    // RunPlayFrame restarts it.
    BgmPlaying = 0;
    HaltSound(LoopSound);

    if (SelectDelay > 10 && MoveCursor()) {
        SelectDelay = 0;
        CurrentStage = SelectRow * 6 + SelectColumn;
        PlayGameSound(kSndSelect);
        // Loads the stage under the cursor so its tiles show in the preview.
        LoadStageFile();
    }

    const ZvColorValue red = GetColorValue(255, 0, 0);
    const ZvColorValue black = GetColorValue(0, 0, 0);
    for (int i = 0; i < 40; ++i) {
        // Draws 40 red lines at random heights within the cursor's cell.
        const int y = t + 65 * (SelectRow + 1) + GetRandomNumber(65);
        DrawLineSegment(65 * SelectColumn - 15, y, 65 * SelectColumn + 50, y, red, 1);
    }

    const int k = CountClearedStages();
    for (int c = 0; c < SelectGridColumns; ++c)
        for (int r = 0; r < SelectGridRows; ++r) {
            const StageState state = StageStateAt(r * 6 + c, k);
            const int picture = state == kStageLocked     ? GameImages.hosi2
                                : state == kStagePlayable ? GameImages.hosi1
                                                          : GameImages.hosi3;
            // A cell's x is 50 + 65 * column index, the same place that 65 * SelectColumn - 15
            // gives the cursor.
            if (state != kStageEmpty) DrawGraphAt(50 + 65 * c, t + 65 + 65 * r, picture, 1);
        }

    // With 26 or more stages cleared, the sum of the first 26 best times is shown.
    if (k >= 26) {
        int total = 0;
        for (int i = 0; i < 26; ++i)
            if (BestTimes[i] > 0) total += BestTimes[i];
        DrawFormattedText(450, t + 300, black, "合計%d sec", total);
    }
    const int stage = SelectRow * 6 + SelectColumn;
    const int index = stage - 1;
    DrawFormattedText(450, t + 65, black, "Stage%d", stage);
    const bool locked = UnlockCounts[index] > k;
    if (locked) {
        DrawFormattedText(450, t + 95, red, "未出現");
    } else {
        if (BestTimes[index] == 0)
            DrawFormattedText(450, t + 95, red, "未クリア");
        else
            DrawFormattedText(450, t + 95, black, "Best:%dsec", BestTimes[index]);
        for (int c = 0; c < kGridSize; ++c)
            for (int r = 0; r < kGridSize; ++r) {
                const int v = Tiles[c * kGridSize + r];
                if (v >= 1 && v <= 3) DrawGraphAt(450 + 5 * c, t + 120 + 5 * r, GameImages.minibrock, 0);
            }
    }

    SelectBlendMode(ZV_BLEND_ALPHA, static_cast<int>(std::sin(SelectPulse) * 100 + 200));
    DrawGraphAt(65 * SelectColumn - 15, t + 65 * (SelectRow + 1), GameImages.waku, 1);
    SelectBlendMode(ZV_BLEND_NONE, 0);

    if (locked) {
        // Z on a locked stage plays the refusal sound, throttled by SelectDelay; on an open stage
        // it starts play at once.
        if ((PadInput & kPadZ) && SelectDelay > 10) {
            PlayGameSound(kSndBatu);
            SelectDelay = 0;
        }
    } else if (PadInput & kPadZ) {
        CurrentStage = stage;
        StartStage();
        PlayGameSound(kSndSelect2);
        ProgramMode = kModePlay;
    }
}
