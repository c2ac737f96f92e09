/*
 * Carries out the flat KMRL_ interface by forwarding each call to a source control object, the one
 * player or the one static card file system. A mutex guards the current control and player
 * pointers. Player functions compare the pointer they are given with the live player through Live,
 * so a stale pointer gets the function's fallback value. KMRL_CreatePlayer sets both pointers;
 * DestroyCurrentPlayer clears them, then waits on the hold mutex so that a card job holding the
 * player through HoldCurrentPlayer ends its step before the delete.
 */
#include "engine/ZT.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <new>
#include <type_traits>

#include "engine/base/EngineMessages.h"
#include "engine/jobs/SourceBoxCtx.h"
#include "engine/output/DSoundPlayer.h"
#include "engine/play/MediaPlayCtrl.h"
#include "engine/source/ZTCtrl.h"
#include "engine/ZTSeams.h"
#include "platform/Trace.h"
#include "storage/CDiskSystem.h"
#include "storage/CardLayout.h"
#include "storage/WDiskSystem.h"

// These asserts keep the header's callback type and format status codes equal to the disk
// system's, so the values pass through without translation.
static_assert(std::is_same_v<CardProgressCallback, CDiskSystem::ProgressCallback>);
static_assert(kCardStatusSmall == CDiskSystem::kStatusSmallCard);
static_assert(kCardStatusSectorSize == CDiskSystem::kStatusSectorSize);

namespace {

// The two process-wide pointers. Only the UI thread writes them, and every read takes the
// lock as well: the card presence monitor reads the current control, the job worker the
// player, and a window's worker thread may ask for either.
std::mutex g_currentMutex;
ZTCtrl* g_pCurCtrl = nullptr;
MediaPlayCtrl* g_pPlayer = nullptr;

// The pointer is copied under the lock and used by the caller after the lock is released.
ZTCtrl* CurrentCtrl() {
    std::lock_guard<std::mutex> lock(g_currentMutex);
    return g_pCurCtrl;
}

MediaPlayCtrl* CurrentPlayer() {
    std::lock_guard<std::mutex> lock(g_currentMutex);
    return g_pPlayer;
}
// Held by a job while it reads through the player; the destroy takes it before the delete.
std::mutex g_playerHoldMutex;
// The job worker of the source control objects made from now on, when a test gave one.
JobWorkerMaker g_jobWorkerMaker;

// Speed label by speed index.
constexpr std::array<int32_t, 9> kSpeedLabels = {9, 8, 7, 6, 1, 2, 3, 4, 5};
// The silent floor and the hundredths of a decibel per level step: level 7 gives (7 - 10) x 200 =
// -600.
constexpr int32_t kSilent = -10000;
constexpr int32_t kVolumeStep = 200;
constexpr int kFullLevel = 10;
// KMRL_OpenCard returns this when there is no current control or when the password test fails.
constexpr int kPasswordFailed = -99;

// The player a window names, when it is the live one: a pointer kept past KMRL_DestroyPlayer
// names nothing.
MediaPlayCtrl* Live(MediaPlayCtrl* player) { return player && player == CurrentPlayer() ? player : nullptr; }

// Both pointers are cleared under the current lock before anything waits, so lookups from then on
// see no player and no control.
void DestroyCurrentPlayer() {
    MediaPlayCtrl* player;
    {
        std::lock_guard<std::mutex> lock(g_currentMutex);
        player = g_pPlayer;
        g_pPlayer = nullptr;
        g_pCurCtrl = nullptr;
    }
    // A job that took the player before it was cleared finishes its step first; holds made
    // from now on name no player.
    { std::lock_guard<std::mutex> held(g_playerHoldMutex); }
    delete player;
}

// Every group job goes through the current control's BackupFATByGroup, with the event code naming
// the job; the result is false when there is no current control.
bool Job(int32_t code, GroupTaskEntry* tasks, int count, int channel) {
    ZTCtrl* ctrl = CurrentCtrl();
    return ctrl && ctrl->BackupFATByGroup(tasks, count, code, channel);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Source control objects

ZTCtrl* KMRL_CreateCtrl() {
    // The maker is copied under the lock it is written under, and the control is built outside
    // that lock.
    JobWorkerMaker maker;
    {
        std::lock_guard<std::mutex> lock(g_currentMutex);
        maker = g_jobWorkerMaker;
    }
    // An empty maker falls back to a CSourceBoxCtx worker on the module's job sources, which are
    // the player hold and the card file system.
    if (!maker) maker = [](ZTCtrl& owner) { return std::make_unique<CSourceBoxCtx>(&owner, KMRL_JobSources()); };
    // Only allocation failure becomes null; any other exception from the constructor propagates to
    // the caller.
    try {
        return new ZTCtrl(maker);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void KMRL_DestroyCtrl(ZTCtrl* ctrl) {
    if (!ctrl) return;
    // The player draws through the current control's channels: it goes first.
    if (ctrl == CurrentCtrl()) DestroyCurrentPlayer();
    // Stopping the control and then waiting for the worker's job keeps jobs from running on a
    // deleted control; a worker that is not a CSourceBoxCtx is not waited for.
    ctrl->Stop();
    if (auto* worker = dynamic_cast<CSourceBoxCtx*>(ctrl->JobWorker())) worker->WaitForJobEnd();
    delete ctrl;
}

void KMRL_SetNotifyWindows(ZTCtrl* ctrl, std::shared_ptr<platform::MessageTarget> owner,
                           std::shared_ptr<platform::MessageTarget> second) {
    if (ctrl) ctrl->SetNotifyWindows(std::move(owner), std::move(second));
}

void KMRL_SetVideoWindows(ZTCtrl* ctrl, std::shared_ptr<platform::DisplayWindow> window0,
                          std::shared_ptr<platform::DisplayWindow> window1) {
    if (ctrl) ctrl->SetVideoWindows(std::move(window0), std::move(window1));
}

int KMRL_OpenSource(ZTCtrl* ctrl, std::string_view source) { return ctrl ? ctrl->OpenSource(source) : 0; }

void KMRL_StopCtrl(ZTCtrl* ctrl) {
    if (ctrl) ctrl->Stop();
}

void KMRL_SetPlaybackDevices(ZTCtrl* ctrl, DSoundPlayer* sound, platform::Clock* clock) {
    if (!ctrl) return;
    ctrl->SetSoundPlayer(sound);
    ctrl->SetPlayClock(clock);
}

void KMRL_SetCardVolume(ZTCtrl* ctrl, const std::string& volume) {
    if (ctrl) ctrl->SetVolumePath(volume);
}

// The given control is ignored: flip and stretch go to the current control and do nothing before
// KMRL_CreatePlayer.
void KMRL_SetFlip(ZTCtrl*, uint8_t flag) {
    if (ZTCtrl* ctrl = CurrentCtrl()) ctrl->SetFlip(flag);
}

void KMRL_SetRatio(void*, uint8_t flag) {
    if (ZTCtrl* ctrl = CurrentCtrl()) ctrl->SetRatio(flag);
}

// ---------------------------------------------------------------------------------------------
// Player and play list

MediaPlayCtrl* KMRL_CreatePlayer(ZTCtrl* ctrl) {
    // An existing player is returned unchanged, even when ctrl is a different control, and in that
    // case ctrl does not become current.
    if (MediaPlayCtrl* current = CurrentPlayer(); current || !ctrl) return current;
    ctrl->CreateChannels();  // a channel that could not be made draws nothing
    MediaPlayCtrl* player;
    try {
        // The player reads through the shared card file system and sounds through the control's
        // sound player; its clock is set after construction.
        player = new MediaPlayCtrl(ctrl, &KMRL_CardFileSystem(), ctrl->Sound());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    player->SetClock(ctrl->PlayClock());
    // Both pointers are published together, and only once the player is fully set up.
    std::lock_guard<std::mutex> lock(g_currentMutex);
    g_pCurCtrl = ctrl;
    g_pPlayer = player;
    return player;
}

// The argument is unused; the current player is destroyed whatever pointer is passed.
void KMRL_DestroyPlayer(MediaPlayCtrl*) { DestroyCurrentPlayer(); }

int KMRL_SetSourceMode(MediaPlayCtrl* player, int type) {
    MediaPlayCtrl* p = Live(player);
    return p ? p->SetSourceType(type) : 0;
}

int KMRL_LoadFileList(MediaPlayCtrl* player, const std::filesystem::path& folder) {
    MediaPlayCtrl* p = Live(player);
    return p ? p->LoadFileList(folder) : 0;
}

int KMRL_LoadList(MediaPlayCtrl* player, std::vector<std::filesystem::path> paths) {
    MediaPlayCtrl* p = Live(player);
    return p ? p->LoadFileList(paths) : 0;
}

int KMRL_Close(MediaPlayCtrl* player) {
    MediaPlayCtrl* p = Live(player);
    return p ? p->CloseFile() : -1;
}

ZTFileInfo* KMRL_GetFirstFileInfo(MediaPlayCtrl* player, int* out) {
    MediaPlayCtrl* p = Live(player);
    // With no live player the count is set to 0, so the caller sees an empty list rather than an
    // unset value.
    if (!p) {
        if (out) *out = 0;
        return nullptr;
    }
    return p->GetFirstFileInfo(out);
}

ZTFileInfo* KMRL_GetNextFileInfo(MediaPlayCtrl* player, const ZTFileInfo* previous) {
    MediaPlayCtrl* p = Live(player);
    return p ? p->GetNextFileInfo(previous) : nullptr;
}

bool KMRL_GetGpsTrack(MediaPlayCtrl* player, std::vector<_GpsValEntry>& track, int first, int count) {
    MediaPlayCtrl* p = Live(player);
    // The track is replaced, never appended to; no player and no points both give an empty track
    // and false.
    track = p ? p->CollectGpsTrack(first, count) : std::vector<_GpsValEntry>{};
    return !track.empty();
}

// ---------------------------------------------------------------------------------------------
// Playback

bool KMRL_Play(MediaPlayCtrl* player) {
    // With no live player this reports true, the same as a player whose Play returns nonzero.
    MediaPlayCtrl* p = Live(player);
    return !p || p->Play() != 0;
}

int KMRL_Pause(MediaPlayCtrl* player) {
    MediaPlayCtrl* p = Live(player);
    return p ? p->Pause() : 1;
}

int KMRL_StopPlay(MediaPlayCtrl* player) {
    MediaPlayCtrl* p = Live(player);
    return p ? p->Stop() : 1;
}

bool KMRL_IsPlaying(MediaPlayCtrl* player) {
    MediaPlayCtrl* p = Live(player);
    return p && p->IsPlaying();
}

bool KMRL_IsOpen(MediaPlayCtrl* player) {
    MediaPlayCtrl* p = Live(player);
    return p && p->IsOpen();
}

int KMRL_Seek(MediaPlayCtrl* player, int frame) {
    MediaPlayCtrl* p = Live(player);
    return p ? p->Seek(frame) : -1;
}

int KMRL_PlayIndex(MediaPlayCtrl* player, int index) {
    MediaPlayCtrl* p = Live(player);
    // Negative indices are refused before the cast to unsigned, which would otherwise turn -1 into
    // 4294967295.
    if (!p || index < 0) return -1;
    return p->PlayIndex(static_cast<uint32_t>(index));
}

int KMRL_SetPlayRange(MediaPlayCtrl* player, int first, int last) {
    MediaPlayCtrl* p = Live(player);
    // A last index below 0 is never below the list length: the range is cleared.
    return p ? p->SetRange(first, static_cast<uint32_t>(last)) : 0;
}

// Index 2 gives kSpeedLabels[2] = 7; index 9 or -1 gives 0.
int32_t SpeedLabelOfIndex(int speed) {
    return speed >= 0 && speed < static_cast<int>(kSpeedLabels.size()) ? kSpeedLabels[speed] : 0;
}

// Level 3 gives (3 - 10) x 200 = -1400; level -5 gives kSilent.
int32_t VolumeOfLevel(int level) {
    if (level <= 0) return kSilent;
    if (level >= kFullLevel) return 0;
    return (level - kFullLevel) * kVolumeStep;
}

void KMRL_SetSpeed(MediaPlayCtrl* player, int speed) {
    const int32_t label = SpeedLabelOfIndex(speed);
    // An unknown speed index changes nothing: neither the label nor the player's speed.
    if (label == 0) return;
    MediaPlayCtrl* p = Live(player);
    // The label goes to the current control even without a live player.
    if (ZTCtrl* ctrl = CurrentCtrl()) {
        const bool changed = ctrl->GetSpeedLabel() != label;
        ctrl->SetSpeedLabel(label);
        // A still picture (paused, or rewound at the end of the list) shows the new speed's
        // label at once; a playing one shows it with its next frame.
        if (changed && !(p && p->IsPlaying())) ctrl->RefreshVideo();
    }
    // The player takes the speed index, not the label.
    if (p) p->SetSpeed(static_cast<uint32_t>(speed));
}

// Both channels of the current control get the same volume; the player argument is unused.
void KMRL_SetVolume(MediaPlayCtrl*, int level) {
    ZTCtrl* ctrl = CurrentCtrl();
    if (!ctrl) return;
    const int32_t volume = VolumeOfLevel(level);
    ctrl->SetChannelVolume(0, volume);
    ctrl->SetChannelVolume(1, volume);
}

void KMRL_Refresh(void*) {
    if (ZTCtrl* ctrl = CurrentCtrl()) ctrl->RefreshVideo();
}

void KMRL_Snapshot(MediaPlayCtrl*, int a, int b, int c, const std::filesystem::path& path) {
    // a, b and c reach the current control as given.
    if (ZTCtrl* ctrl = CurrentCtrl()) ctrl->RequestSnapshot(a, b, c, path);
}

// ---------------------------------------------------------------------------------------------
// Jobs

bool KMRL_BackupByGroup(void*, GroupTaskEntry* tasks, int count, int channel) {
    // The group functions differ only in their event code, and their first argument is unused.
    return Job(AVI_EVENT_RECORD_BY_GROUP, tasks, count, channel);
}
bool KMRL_DeleteByGroup(void*, GroupTaskEntry* tasks, int count, int channel) {
    return Job(AVI_EVENT_DELETE_BY_GROUP, tasks, count, channel);
}
bool KMRL_RepairByGroup(void*, GroupTaskEntry* tasks, int count, int channel) {
    return Job(AVI_EVENT_REPAIR_BY_GROUP, tasks, count, channel);
}
bool KMRL_UnlockByGroup(void*, GroupTaskEntry* tasks, int count, int channel) {
    return Job(AVI_EVENT_UNLOCK_BY_GROUP, tasks, count, channel);
}
bool KMRL_KmlByGroup(void*, GroupTaskEntry* tasks, int count, int channel) {
    return Job(AVI_EVENT_KML_BY_GROUP, tasks, count, channel);
}

// ---------------------------------------------------------------------------------------------
// Card

WDiskSystem& KMRL_CardFileSystem() {
    // This function-local static is the one card file system for the process, built on first use
    // and shared by the player and the card jobs.
    static WDiskSystem disk;
    return disk;
}

int KMRL_OpenCard(const std::string& drive, const std::string& password) {
    ZTCtrl* ctrl = CurrentCtrl();
    // The password is checked before the drive text is tested for emptiness, so an empty drive
    // whose password test fails gives -99, not -1.
    if (!ctrl || ctrl->DiskSystem().CheckPassword(drive, password) != 0) return kPasswordFailed;
    if (drive.empty()) return -1;
    WDiskSystem& disk = KMRL_CardFileSystem();
    // The remove callback is installed on each open, so card removals are posted to the current
    // control's owner.
    disk.SetRemoveCallback(&KMRL_OnCardRemoved);
    // Only the first character is used as the drive letter; going through unsigned char keeps a
    // byte above 127 from becoming a negative char16_t.
    return disk.Init(static_cast<char16_t>(static_cast<unsigned char>(drive[0])));
}

void KMRL_CloseCard() { KMRL_CardFileSystem().Close(); }

int KMRL_LoadFileEntry() { return KMRL_CardFileSystem().LoadFileEntry(); }

std::vector<uint8_t> KMRL_CardTemplate() { return card::BuildCardTemplate(); }

bool KMRL_FormatCard(ZTCtrl* ctrl, const std::string& drive, const uint8_t* templ, uint32_t size,
                     CardProgressCallback progress, uint32_t context, int* status,
                     const platform::CatalogDisk* chosen) {
    // With a null ctrl this returns false and status is not written.
    return ctrl && ctrl->DiskSystem().FormatCard(drive, templ, size, progress, context, status, chosen);
}

bool KMRL_RemoveCardFormat(ZTCtrl* ctrl, const std::string& drive, CardProgressCallback progress,
                           uint32_t context, const platform::CatalogDisk* chosen) {
    return ctrl && ctrl->DiskSystem().RemoveCardFormat(drive, progress, context, chosen);
}

int KMRL_CheckCardPassword(ZTCtrl* ctrl, const std::string& drive, const std::string& password) {
    return ctrl ? ctrl->DiskSystem().CheckPassword(drive, password) : -1;
}

int KMRL_SetCardPassword(ZTCtrl* ctrl, const std::string& drive, const std::string& oldPassword,
                         const std::string& newPassword) {
    return ctrl ? ctrl->DiskSystem().SetPassword(drive, oldPassword, newPassword) : -1;
}

int KMRL_WriteDeviceSettings(ZTCtrl* ctrl, const std::string& drive, int resolution, int frameRate, int tv,
                             int microphone, int x, int y, int z) {
    return ctrl ? ctrl->DiskSystem().WriteDeviceSettings(drive, resolution, frameRate, tv, microphone, x, y, z)
                : -1;
}

int KMRL_SetCardTimeZone(ZTCtrl* ctrl, const std::string& drive, int hours) {
    // The hours are narrowed to int8_t before they are written.
    return ctrl ? ctrl->DiskSystem().WriteTimeZone(drive, static_cast<int8_t>(hours)) : -1;
}

std::optional<int> KMRL_GetCardTimeZone(ZTCtrl* ctrl, const std::string& drive) {
    if (!ctrl) return std::nullopt;
    const std::optional<int8_t> hours = ctrl->DiskSystem().ReadTimeZone(drive);
    // The stored int8_t is widened to int; an empty value and an unreadable sector both give
    // nullopt.
    return hours ? std::optional<int>(*hours) : std::nullopt;
}

int KMRL_UploadFirmware(ZTCtrl* ctrl, const std::string& drive, const uint8_t* image, uint32_t size,
                        uint32_t sum, uint32_t partSum, uint32_t target) {
    return ctrl ? ctrl->DiskSystem().UploadFirmware(drive, image, size, sum, partSum, target) : -1;
}

namespace {

// The result box has its own mutex because it is set on the UI thread and read on the speed test's
// thread.
std::mutex g_speedTestBoxMutex;
SpeedTestBox g_speedTestBox;

}  // namespace

void KMRL_SetSpeedTestBox(SpeedTestBox box) {
    std::lock_guard<std::mutex> lock(g_speedTestBoxMutex);
    g_speedTestBox = std::move(box);
}

int KMRL_SpeedTest(ZTCtrl* ctrl, const std::string& drive, CardProgressCallback progress,
                   uint32_t context) {
    if (!ctrl) return -1;
    CDiskSystem::SpeedFigures measured;
    const int status = ctrl->DiskSystem().SpeedTest(drive, progress, context, measured);
    // A failed test returns its status without calling the box or writing a trace.
    if (status != CDiskSystem::kStatusOk) return status;
    const CardSpeedFigures figures{measured.nReadSpeed, measured.nWriteSpeed};
    // The box is copied under the lock and called outside it, so a slow box does not block
    // KMRL_SetSpeedTestBox.
    SpeedTestBox box;
    {
        std::lock_guard<std::mutex> lock(g_speedTestBoxMutex);
        box = g_speedTestBox;
    }
    if (box)
        box(figures);
    else
        KIV_TRACE("speed test: read %d kB/sec, write %d kB/sec\n", figures.nReadSpeed, figures.nWriteSpeed);
    return status;
}

void KMRL_OnCardRemoved(int32_t) {
    // The lock is held while posting, so the pointer cannot be cleared between the check and the
    // post.
    std::lock_guard<std::mutex> lock(g_currentMutex);
    if (g_pCurCtrl) g_pCurCtrl->PostToOwner(WM_ENGINE_CARD_REMOVED, 0);
}

PlayerHold HoldCurrentPlayer() {
    // The hold mutex is taken first and kept inside the returned PlayerHold, so
    // DestroyCurrentPlayer waits until it is released; a hold made after the pointer was cleared
    // carries null.
    std::unique_lock<std::mutex> held(g_playerHoldMutex);
    std::lock_guard<std::mutex> lock(g_currentMutex);
    return PlayerHold(std::move(held), g_pPlayer);
}

// These sources pair the hold function with the shared card file system.
JobSources KMRL_JobSources() { return {&HoldCurrentPlayer, &KMRL_CardFileSystem()}; }

void KMRL_SetJobWorkerMaker(JobWorkerMaker maker) {
    // The maker is written under the current lock, the same lock KMRL_CreateCtrl reads it under;
    // controls made before this call keep their worker.
    std::lock_guard<std::mutex> lock(g_currentMutex);
    g_jobWorkerMaker = std::move(maker);
}

// These accessors read the pointers under the current lock.
ZTCtrl* KMRL_CurrentCtrl() { return CurrentCtrl(); }
MediaPlayCtrl* KMRL_CurrentPlayer() { return CurrentPlayer(); }
