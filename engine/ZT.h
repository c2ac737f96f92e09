#pragma once
// The flat interface through which the windows reach the engine: free functions named KMRL_
// that forward to the source control object, the one player and the card file system. It keeps
// two process-wide pointers: the current source control object and the one player, set by the
// first KMRL_CreatePlayer and cleared by KMRL_DestroyPlayer; the playback, snapshot, volume,
// flip, stretch, refresh and job functions act on them, not on the pointer they are given.
//
// Window handles are message targets (the owner window) and display windows; drive texts keep
// their letter as first character, and "car2://N" names physical drive N of the drive catalog.
//
// It is the one engine header the windows include: it brings the message numbers the engine
// posts and the play-list, GPS and job records; the source control object and the player are
// declared, never defined, here. What only tests reach lies in engine/ZTSeams.h.
//
// Threads: the UI thread calls everything except KMRL_FormatCard, KMRL_RemoveCardFormat and
// KMRL_SpeedTest (the toolbox's workers) and KMRL_OnCardRemoved (the card presence monitor).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/EngineMessages.h"
#include "engine/base/GpsData.h"
#include "engine/base/GroupTaskEntry.h"
#include "engine/base/ZTFileInfo.h"

namespace platform {
class DisplayWindow;
class MessageTarget;
struct CatalogDisk;
}  // namespace platform

// The source control object and the player, which the windows only pass back.
class ZTCtrl;
class MediaPlayCtrl;

// A card command's progress, on the command's thread; percent 0 to 100.
using CardProgressCallback = void (*)(uint32_t nUser, uint32_t nPercent);
// The speed test's result: kilobytes (1024 bytes) read per second, and bytes written per
// millisecond (kilobytes of 1000 per second).
struct CardSpeedFigures {
    int nReadSpeed = 0;
    int nWriteSpeed = 0;
};
// The format's out code for a card of 2 GiB or less.
inline constexpr int kCardStatusSmall = -8;
// The format's out code for a reader that shows the card in sectors other than 512 bytes.
inline constexpr int kCardStatusSectorSize = -9;

// Source control objects.
ZTCtrl* KMRL_CreateCtrl();
// Stops the object and destroys it; the player goes first when it draws through it.
void KMRL_DestroyCtrl(ZTCtrl* ctrl);
void KMRL_SetNotifyWindows(ZTCtrl* ctrl, std::shared_ptr<platform::MessageTarget> owner,
                           std::shared_ptr<platform::MessageTarget> second);
void KMRL_SetVideoWindows(ZTCtrl* ctrl, std::shared_ptr<platform::DisplayWindow> window0,
                          std::shared_ptr<platform::DisplayWindow> window1);
// 1 when the text's scheme is "car2", else 0.
int KMRL_OpenSource(ZTCtrl* ctrl, std::string_view source);
void KMRL_StopCtrl(ZTCtrl* ctrl);
// The card's PC volume ("\\.\E:"), which the card jobs let go of before they write.
void KMRL_SetCardVolume(ZTCtrl* ctrl, const std::string& volume);
void KMRL_SetFlip(ZTCtrl* ignored, uint8_t flag);
void KMRL_SetRatio(void* ignored, uint8_t flag);

// Player and play list.
// Makes ctrl current and the player for it when there is none; the current player (null when
// there is none and ctrl is null).
MediaPlayCtrl* KMRL_CreatePlayer(ZTCtrl* ctrl);
// Destroys the current player, whatever pointer is given, and clears both pointers.
void KMRL_DestroyPlayer(MediaPlayCtrl* player);
int KMRL_SetSourceMode(MediaPlayCtrl* player, int type);
// A folder's recordings, or the card's (an empty folder for a card); the list length.
int KMRL_LoadFileList(MediaPlayCtrl* player, const std::filesystem::path& folder);
int KMRL_LoadList(MediaPlayCtrl* player, std::vector<std::filesystem::path> paths);
int KMRL_Close(MediaPlayCtrl* player);
ZTFileInfo* KMRL_GetFirstFileInfo(MediaPlayCtrl* player, int* out);
ZTFileInfo* KMRL_GetNextFileInfo(MediaPlayCtrl* player, const ZTFileInfo* previous);
bool KMRL_GetGpsTrack(MediaPlayCtrl* player, std::vector<_GpsValEntry>& track, int first, int count);

// Playback.
bool KMRL_Play(MediaPlayCtrl* player);  // true: nothing is open
int KMRL_Pause(MediaPlayCtrl* player);
int KMRL_StopPlay(MediaPlayCtrl* player);
bool KMRL_IsPlaying(MediaPlayCtrl* player);
bool KMRL_IsOpen(MediaPlayCtrl* player);
int KMRL_Seek(MediaPlayCtrl* player, int frame);
int KMRL_PlayIndex(MediaPlayCtrl* player, int index);
int KMRL_SetPlayRange(MediaPlayCtrl* player, int first, int last);
void KMRL_SetSpeed(MediaPlayCtrl* player, int speed);
void KMRL_SetVolume(MediaPlayCtrl* ignored, int level);
void KMRL_Refresh(void* ignored);
void KMRL_Snapshot(MediaPlayCtrl* ignored, int a, int b, int c, const std::filesystem::path& path);

// The speed label of a speed index 0..8 (4, normal speed, gives 1); 0 outside.
int32_t SpeedLabelOfIndex(int speed);
// Hundredths of a decibel of a volume level: 0 gives -10000, 1 to 9 (level - 10) x 200, 10
// and above 0.
int32_t VolumeOfLevel(int level);

// Jobs on the current control; false when there is none or the request is not started.
bool KMRL_BackupByGroup(void* ignored, GroupTaskEntry* tasks, int count, int channel);
bool KMRL_DeleteByGroup(void* ignored, GroupTaskEntry* tasks, int count, int channel);
bool KMRL_RepairByGroup(void* ignored, GroupTaskEntry* tasks, int count, int channel);
bool KMRL_UnlockByGroup(void* ignored, GroupTaskEntry* tasks, int count, int channel);
bool KMRL_KmlByGroup(void* ignored, GroupTaskEntry* tasks, int count, int channel);

// Card.
// The password test of the current control, then the card file system on the drive's letter:
// 0 opened, -1 to -6 and -8 from the card file system, -99 without a current control or when
// the password test fails.
int KMRL_OpenCard(const std::string& drive, const std::string& password);
void KMRL_CloseCard();
int KMRL_LoadFileEntry();
// The card template as stored, which the toolbox hands to KMRL_FormatCard.
std::vector<uint8_t> KMRL_CardTemplate();
// `chosen`: the disk the user chose the drive by (DriveCatalog); a drive that names another
// disk by then is not written.
bool KMRL_FormatCard(ZTCtrl* ctrl, const std::string& drive, const uint8_t* templ, uint32_t size,
                     CardProgressCallback progress, uint32_t context, int* status,
                     const platform::CatalogDisk* chosen = nullptr);
bool KMRL_RemoveCardFormat(ZTCtrl* ctrl, const std::string& drive, CardProgressCallback progress,
                           uint32_t context, const platform::CatalogDisk* chosen = nullptr);
int KMRL_CheckCardPassword(ZTCtrl* ctrl, const std::string& drive, const std::string& password);
int KMRL_SetCardPassword(ZTCtrl* ctrl, const std::string& drive, const std::string& oldPassword,
                         const std::string& newPassword);
int KMRL_WriteDeviceSettings(ZTCtrl* ctrl, const std::string& drive, int resolution, int frameRate, int tv,
                             int microphone, int x, int y, int z);
int KMRL_SetCardTimeZone(ZTCtrl* ctrl, const std::string& drive, int hours);
// The hours the card's settings sector holds; nullopt when it holds none or cannot be read.
std::optional<int> KMRL_GetCardTimeZone(ZTCtrl* ctrl, const std::string& drive);
int KMRL_UploadFirmware(ZTCtrl* ctrl, const std::string& drive, const uint8_t* image, uint32_t size,
                        uint32_t sum, uint32_t partSum, uint32_t target);
// Runs the speed test and, on success, hands its figures to the result box. 0 or -1.
int KMRL_SpeedTest(ZTCtrl* ctrl, const std::string& drive, CardProgressCallback progress,
                   uint32_t context);
// The window installs the box that shows the speed test's result (it makes the text in the
// user's language); it is called on the speed test's thread. Without one the figures go to
// the trace. nullptr removes it.
using SpeedTestBox = std::function<void(const CardSpeedFigures& figures)>;
void KMRL_SetSpeedTestBox(SpeedTestBox box);

// The card presence monitor's callback: posts WM_ENGINE_CARD_REMOVED to the current control's
// owner window, nothing without one.
void KMRL_OnCardRemoved(int32_t reason);
