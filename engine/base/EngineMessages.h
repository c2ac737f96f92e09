#pragma once
// The window messages the engine sends to the owner window of a source control object. Every
// message carries the `ZTCtrl` pointer as wParam. Messages with data carry it as their own
// immutable payload (platform::Message::payload), never as a pointer into the engine, so a
// receiver may read it whenever the message arrives.

#include <cstdint>

inline constexpr uint32_t WM_ENGINE_BASE = 8024;  // WM_USER + 7000

// lParam 0: the play list has been played to its end.
inline constexpr uint32_t WM_ENGINE_LIST_END = 8024;
// lParam 0: a job has done its work and ended. A job ends with exactly one of this and
// WM_ENGINE_ERROR, so the window frees the job's records once, on whichever comes.
inline constexpr uint32_t WM_ENGINE_JOB_DONE = 8025;
// lParam 0: a job has finished one file or group (sent, not posted, by the repair job).
inline constexpr uint32_t WM_ENGINE_JOB_PROGRESS = 8026;
// lParam: the new current play-list index.
inline constexpr uint32_t WM_ENGINE_INDEX = 8027;
// lParam: the frame key; payload: the _GpsValEntry of the frame (valid 0 and zeros without a fix).
inline constexpr uint32_t WM_ENGINE_GPS_FIX = 8031;
// lParam -9: a job failed and ended (no WM_ENGINE_JOB_DONE follows or came before).
inline constexpr uint32_t WM_ENGINE_ERROR = 8032;
// lParam 0: the repair job has repaired its last file.
inline constexpr uint32_t WM_ENGINE_REPAIR_DONE = 8033;
// lParam: bytes of samples; payload: the GSensorData of the file just opened.
inline constexpr uint32_t WM_ENGINE_GSENSOR_DATA = 8035;
// lParam: bytes of samples (0 when the file has none or was closed); payload: GSensorData.
inline constexpr uint32_t WM_ENGINE_GSENSOR_COUNT = 8036;
// lParam: the frame number drawn, reached by a seek, or 0 at a file's start.
inline constexpr uint32_t WM_ENGINE_POSITION = 8037;
// lParam: total frames of the file.
inline constexpr uint32_t WM_ENGINE_DURATION = 8038;
// lParam 0: the windows prepare a new file's G-sensor view and position.
inline constexpr uint32_t WM_ENGINE_RESET = 8039;
// Messages between windows: the G-sensor window and the map window were closed, the map
// window asks to be docked or undocked (wParam: its dialog id).
inline constexpr uint32_t WM_UI_GSENSOR_CLOSE = 8040;
inline constexpr uint32_t WM_UI_MAP_CLOSE = 8041;
inline constexpr uint32_t WM_UI_DOCK_TOGGLE = 8042;
// lParam 0: the card has been removed.
inline constexpr uint32_t WM_ENGINE_CARD_REMOVED = 8043;
// lParam 0: the export job starts writing.
inline constexpr uint32_t WM_ENGINE_EXPORT_START = 8044;
// lParam: the string id of a text the owner window shows in a message box with the
// information icon (a worker thread makes no window of its own); it comes after the job's
// other messages.
inline constexpr uint32_t WM_ENGINE_MESSAGE_BOX = 8045;

// lParam of WM_ENGINE_ERROR.
inline constexpr intptr_t kEngineJobFailed = -9;
