// The commands on the recorder's settings sector (root cluster sector 18): password test and
// change, device settings and time zone. Each reads the whole sector and writes back only the
// bytes it changes.
#include <algorithm>
#include <cstring>

#include "platform/Trace.h"
#include "storage/CDiskSystem.h"
#include "storage/Md5Capi.h"

using platform::RawAccess;
using platform::RawError;

namespace {

// The inclusive range for each g-sensor axis, checked before the card is opened.
constexpr int kMinSensitivity = 1;
constexpr int kMaxSensitivity = 20;

// dataStart is relative to the recorder volume; adding the volume start gives the root cluster's
// card address, and kSettingsRootSector picks the sector within it.
uint64_t SettingsAddress(uint64_t dataStart) {
    return card::RootSectorAddress(card::kRecorderVolumeStart + dataStart, card::kSettingsRootSector);
}

// A password counts as set as soon as any digest byte is nonzero.
bool HasNoPassword(const card::SettingsSector& s) {
    return std::all_of(std::begin(s.passwordDigest), std::end(s.passwordDigest),
                       [](char c) { return c == 0; });
}

// Whether the stored digest is that of the password.
bool DigestMatches(const card::SettingsSector& s, const std::string& password) {
    Cmd5Capi md5;
    // A digest whose length is not kSettingsPasswordSize never matches, even if its leading bytes
    // agree.
    const std::string& digest = md5.Digest(password);
    return digest.size() == card::kSettingsPasswordSize &&
           std::memcmp(s.passwordDigest, digest.data(), digest.size()) == 0;
}

}  // namespace

// On success the device stays open so that WriteSettingsSector can write and close it; FindCard's
// own status is dropped and reported as kStatusDriveFailed.
int CDiskSystem::OpenSettingsSector(const std::string& strDrive, uint64_t& nAddress,
                                    card::SettingsSector& settings, RawAccess access) {
    CardDrive drive;
    int status;
    if (!FindCard(strDrive, true, drive, status)) return kStatusDriveFailed;
    if (!OpenDevice(drive.disk, access)) return kStatusDriveFailed;
    if (!ReleaseVolumes(drive, false)) {
        Close();
        return kStatusDriveFailed;
    }
    const uint64_t dataStart = BuildRecordFiles(drive.totalSectors, false);
    card::Sector bytes{};
    // A dataStart of 0 is taken as no recorder volume and fails the open, unlike
    // ReadSettingsSector.
    if (dataStart == 0 || !ReadAt(SettingsAddress(dataStart), bytes.data(), bytes.size())) {
        Close();
        return kStatusDriveFailed;
    }
    nAddress = SettingsAddress(dataStart);
    settings = card::FromSector<card::SettingsSector>(bytes);
    return kStatusOk;
}

// The device is closed whether or not the write succeeds; FlushWrites runs only after a successful
// WriteAt.
int CDiskSystem::WriteSettingsSector(uint64_t nAddress, const card::SettingsSector& settings) {
    const card::Sector bytes = card::ToSector(settings);
    const bool written = WriteAt(nAddress, bytes.data(), bytes.size()) && FlushWrites();
    Close();
    return written ? kStatusOk : kStatusDriveFailed;
}

int CDiskSystem::ReadSettingsSector(const std::string& strDrive, card::SettingsSector& settings) {
    CardDrive drive;
    int status;
    // Unlike OpenSettingsSector, FindCard's status is passed through and no volumes are released.
    if (!FindCard(strDrive, true, drive, status)) return status;
    // Only read here; a write-protected card opens for reading all the same.
    if (!OpenDevice(drive.disk, RawAccess::kReadWriteOrRead))
        return LastDeviceError() == RawError::kAccessDenied ? kStatusNoRights : kStatusDriveFailed;
    // Without a recorder volume the sector where it would lie is read.
    const uint64_t address = SettingsAddress(BuildRecordFiles(drive.totalSectors, false));
    card::Sector bytes{};
    const bool read = ReadAt(address, bytes.data(), bytes.size());
    // Closing before testing the result leaves the device closed on both paths.
    Close();
    if (!read) return kStatusDriveFailed;
    settings = card::FromSector<card::SettingsSector>(bytes);
    return kStatusOk;
}

int CDiskSystem::CheckPassword(const std::string& strDrive, const std::string& strPassword) {
    card::SettingsSector settings;
    // A sector that cannot be read proves nothing about the password.
    if (int status = ReadSettingsSector(strDrive, settings); status != kStatusOk) return status;
    // A card with no password accepts any password, the empty one included.
    if (HasNoPassword(settings) || DigestMatches(settings, strPassword)) return kStatusOk;
    return kStatusWrongPassword;
}

int CDiskSystem::SetPassword(const std::string& strDrive, const std::string& strOldPassword,
                             const std::string& strNewPassword) {
    uint64_t address = 0;
    card::SettingsSector settings;
    if (OpenSettingsSector(strDrive, address, settings) != kStatusOk) return kStatusDriveFailed;
    // An empty old password also passes when the stored digest is the digest of the empty text.
    const bool matches = (strOldPassword.empty() && HasNoPassword(settings)) ||
                         DigestMatches(settings, strOldPassword);
    if (!matches) {
        Close();
        // An empty old password that fails is reported as missing; any other failure is reported
        // as wrong.
        return strOldPassword.empty() ? kStatusOldPasswordMissing : kStatusOldPasswordWrong;
    }
    // Clearing first means an empty new password leaves all zeros, which HasNoPassword reads as no
    // password.
    std::memset(settings.passwordDigest, 0, sizeof settings.passwordDigest);
    if (!strNewPassword.empty()) {
        Cmd5Capi md5;
        const std::string& digest = md5.Digest(strNewPassword);
        // A digest of the wrong size aborts before anything is written, and the device is closed.
        if (digest.size() != card::kSettingsPasswordSize) {
            KIV_TRACE("CDiskSystem::SetPassword - %s\n", digest.c_str());
            Close();
            return kStatusDriveFailed;
        }
        std::memcpy(settings.passwordDigest, digest.data(), digest.size());
    }
    return WriteSettingsSector(address, settings);
}

int CDiskSystem::WriteDeviceSettings(const std::string& strDrive, int nResolution, int nFrameRate,
                                     int nTv, int nMicrophone, int nX, int nY, int nZ) {
    // For example nY = 21 fails here with kStatusDriveFailed before the card is touched.
    for (int sensitivity : {nX, nY, nZ})
        if (sensitivity < kMinSensitivity || sensitivity > kMaxSensitivity) return kStatusDriveFailed;
    uint64_t address = 0;
    card::SettingsSector settings;
    if (OpenSettingsSector(strDrive, address, settings) != kStatusOk) return kStatusDriveFailed;
    std::memset(settings.zero, 0, sizeof settings.zero);
    settings.tvSystem = nTv != 0 ? 1 : 0;
    // Resolution and frame rate are stored inverted: an argument of 0 becomes 1 and any other
    // value becomes 0. TV system and microphone are stored as 1 for any nonzero argument.
    settings.resolution = nResolution == 0 ? 1 : 0;
    settings.frameRate = nFrameRate == 0 ? 1 : 0;
    settings.microphone = nMicrophone != 0 ? 1 : 0;
    settings.gSensorSensitivity[0] = static_cast<uint8_t>(nX);
    settings.gSensorSensitivity[1] = static_cast<uint8_t>(nY);
    settings.gSensorSensitivity[2] = static_cast<uint8_t>(nZ);
    // The mark is written on every call.
    settings.deviceMark = card::kSettingsMark;
    return WriteSettingsSector(address, settings);
}

int CDiskSystem::WriteTimeZone(const std::string& strDrive, int8_t nHours) {
    uint64_t address = 0;
    card::SettingsSector settings;
    // Opened for writing where the card can be written: a write-protected card that holds
    // these hours already needs no write.
    if (OpenSettingsSector(strDrive, address, settings, RawAccess::kReadWriteOrRead) != kStatusOk)
        return kStatusDriveFailed;
    // A card that already holds these hours is not written.
    if (card::SetTimeZone(settings, nHours)) {
        if (WriteSettingsSector(address, settings) != kStatusOk) return kStatusDriveFailed;
    } else {
        Close();
    }
    // The hours are returned as an unsigned byte, so a zone of -5 comes back as 251.
    return static_cast<uint8_t>(nHours);
}

std::optional<int8_t> CDiskSystem::ReadTimeZone(const std::string& strDrive) {
    card::SettingsSector settings;
    // A failed read and a missing time zone mark both give nullopt, so the caller cannot tell them
    // apart.
    if (ReadSettingsSector(strDrive, settings) != kStatusOk || settings.timeZoneMark != card::kSettingsMark)
        return std::nullopt;
    return settings.timeZoneHours;
}
