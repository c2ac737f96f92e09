/*
 * Leaves group repair unavailable: each request is traced and reports failure.
 */
#include "engine/SourceBoxCtx.h"

#include "engine/JobWalk.h"
#include "engine/ZTCtrl.h"

bool CSourceBoxCtx::RepairByGroup(GroupTaskEntry*, int32_t) {
    DebugTrace("CSourceBoxCtx::RepairByGroup - repair is not available\n");
    return false;
}
