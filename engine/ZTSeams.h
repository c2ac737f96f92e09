#pragma once
// What the flat interface opens to tests only: the objects it holds, the playback devices and
// job worker of the source control objects it makes, and what the card jobs read through it.
// The windows never include this header.

#include "engine/ZT.h"
#include "engine/jobs/SourceBoxCtx.h"
#include "engine/play/MediaPlayCtrl.h"
#include "engine/source/JobHandOver.h"
#include "engine/source/ZTCtrl.h"

class DSoundPlayer;
class WDiskSystem;
namespace platform {
class Clock;
}

// What the player made for ctrl sounds through and paces itself by, chosen before
// KMRL_CreatePlayer: null for either keeps the process's SDL sound player or the real clock.
// Tests hand in a sound player on the scripted output and the simulated clock it follows.
void KMRL_SetPlaybackDevices(ZTCtrl* ctrl, DSoundPlayer* sound, platform::Clock* clock);

// A hold on the one player (PlayerHold). Hold it only for a short step (one recording): the
// destroy on the UI thread waits for it.
PlayerHold HoldCurrentPlayer();
// What the card jobs of the source control objects made here read: the one player through
// HoldCurrentPlayer, and the card file system.
JobSources KMRL_JobSources();
// The job worker the source control objects made from now on get; empty: the card jobs'
// worker on KMRL_JobSources. Tests put a worker of their own here.
void KMRL_SetJobWorkerMaker(JobWorkerMaker maker);

// What the module holds.
ZTCtrl* KMRL_CurrentCtrl();
MediaPlayCtrl* KMRL_CurrentPlayer();
WDiskSystem& KMRL_CardFileSystem();
