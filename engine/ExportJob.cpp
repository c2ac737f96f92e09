/*
 * Stubs out CSourceBoxCtx group export: saving a group only traces and reports failure.
 */
#include "engine/SourceBoxCtx.h"

#include "engine/JobWalk.h"
#include "engine/ZTCtrl.h"

bool CSourceBoxCtx::FATSaveByGroup(GroupTaskEntry*, int32_t) {
    DebugTrace("CSourceBoxCtx::FATSaveByGroup - export is not available\n");
    return false;
}

// Ignores every argument and always returns 0.
uint32_t CSourceBoxCtx::ReadExtraArea(uint64_t, std::vector<uint8_t>&, uint32_t, char, uint32_t) { return 0; }
