/*
 * Stubs out CSourceBoxCtx KML output: the group call traces and returns false.
 */
#include "engine/SourceBoxCtx.h"

#include "engine/JobWalk.h"
#include "engine/ZTCtrl.h"

bool CSourceBoxCtx::KMLByGroup(GroupTaskEntry*, int32_t) {
    DebugTrace("CSourceBoxCtx::KMLByGroup - KML is not available\n");
    return false;
}
