// The settings sector commands on card images: the password scenario, the time zone, the
// device settings, and the statuses of cards they refuse. A command that must write nothing
// leaves the image's bytes and its modification time as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "common/Privileges.h"
#include "platform/VolumeControl.h"
#include "storage/CDiskSystem.h"
#include "storage/Md5Capi.h"
#include "wdisksystem_cards.h"

namespace cardsettings_test {
namespace {

using cardtest::k8GiBRootAddress;
using cardtest::k8GiBSectors;

// The settings sector lies 18 sectors of 512 bytes past the root address, so its byte offset is
// the root address plus 9216.
constexpr uint64_t kSettingsAddress = k8GiBRootAddress + 18 * 512;

class CardSettings : public testing::Test {
protected:
    // The image must exist before ImageCard opens it, and the drive text comes from that card, so
    // each call rebuilds all three in this order; the defaults give an 8 GiB card.
    void Make(std::vector<std::string> args = {}, uint64_t sectors = k8GiBSectors) {
        cardtest::MakeCard(m_image, sectors, std::move(args));
        m_card = std::make_unique<cardtest::ImageCard>(m_image);
        m_drive = m_card->Drive();
    }
    // Reads the sector straight from the image file rather than through the command under test, so
    // the checks see the bytes actually on the card.
    card::SettingsSector Settings() const {
        return card::FromSector<card::SettingsSector>(cardtest::ReadSector(m_image, kSettingsAddress));
    }
    // Builds the string with an explicit length so zero bytes are kept, which the 32-NUL
    // comparison after clearing relies on.
    std::string Digest() const {
        const auto s = Settings();
        return std::string(s.passwordDigest, sizeof s.passwordDigest);
    }
    // Runs a command that must not write: the image keeps its bytes and its time stamp.
    template <typename Command>
    void ExpectNothingWritten(Command command) {
        // Putting the time stamp a day back means any write, even of identical bytes, would move
        // it to now and be caught below.
        const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
        std::filesystem::last_write_time(m_image, past);
        const cardtest::Fingerprint before = cardtest::FingerprintOf(m_image);
        command();
        // The fingerprint catches changed bytes; the time stamp check that follows catches a
        // rewrite of the same bytes.
        EXPECT_TRUE(cardtest::FingerprintOf(m_image) == before) << "the card changed";
        EXPECT_EQ(std::filesystem::last_write_time(m_image), past) << "the card was written";
    }

    // Declared before m_image because m_image's initializer uses it.
    testutil::TempDir m_dir;
    std::filesystem::path m_image = m_dir / "card.img";
    // Reset between the refusal cases so the next Make opens a fresh card.
    std::unique_ptr<cardtest::ImageCard> m_card;
    std::string m_drive;
    CDiskSystem m_cmd;
};

TEST_F(CardSettings, PasswordIsSetCheckedChangedAndCleared) {
    // Nonzero device settings and a time zone make the byte-for-byte checks against the original
    // show that the password commands touch nothing else.
    Make({"--device", "1,1,1,1,5,10,20", "--timezone", "3"});
    const card::Sector original = cardtest::ReadSector(m_image, kSettingsAddress);

    // No password: any password passes, the empty one too.
    EXPECT_EQ(m_cmd.CheckPassword(m_drive, "anything"), 0);
    EXPECT_EQ(m_cmd.CheckPassword(m_drive, ""), 0);

    // With no password set, the empty old password is accepted.
    ASSERT_EQ(m_cmd.SetPassword(m_drive, "", "Secret1"), 0);
    const std::string digest = Digest();
    EXPECT_EQ(digest, Cmd5Capi().Digest("Secret1"));
    // The digest is stored as lowercase hex text, not raw bytes.
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
    // Only the password bytes changed.
    const card::Sector withPassword = cardtest::ReadSector(m_image, kSettingsAddress);
    // Every byte from offset 32 to the end matches the original, so the digest occupies only the
    // first 32 bytes.
    EXPECT_TRUE(std::equal(withPassword.begin() + 32, withPassword.end(), original.begin() + 32));

    struct Check {
        const char* password;
        int status;
    };
    // The check is case sensitive, keeps trailing spaces, and rejects the empty password once one
    // is set, all with -4.
    for (const Check& c : {Check{"Secret1", 0}, Check{"secret1", -4}, Check{"SECRET1", -4}, Check{"", -4},
                           Check{"Secret1 ", -4}}) {
        EXPECT_EQ(m_cmd.CheckPassword(m_drive, c.password), c.status) << '"' << c.password << '"';
    }

    // An empty old password gives -2 and a wrong one gives -3, and neither writes anything.
    ExpectNothingWritten([&] { EXPECT_EQ(m_cmd.SetPassword(m_drive, "", "other"), -2); });
    ExpectNothingWritten([&] { EXPECT_EQ(m_cmd.SetPassword(m_drive, "secret1", "other"), -3); });
    EXPECT_EQ(Digest(), digest);

    ASSERT_EQ(m_cmd.SetPassword(m_drive, "Secret1", "Zweites"), 0);
    EXPECT_EQ(m_cmd.CheckPassword(m_drive, "Secret1"), -4);
    EXPECT_EQ(m_cmd.CheckPassword(m_drive, "Zweites"), 0);

    ASSERT_EQ(m_cmd.SetPassword(m_drive, "Zweites", ""), 0);
    // Clearing writes 32 zero bytes, after which any password passes again.
    EXPECT_EQ(Digest(), std::string(32, '\0'));
    EXPECT_EQ(m_cmd.CheckPassword(m_drive, "whatever"), 0);
    // After clearing, the whole sector is back to its original bytes.
    EXPECT_EQ(cardtest::ReadSector(m_image, kSettingsAddress), original);
}

TEST_F(CardSettings, PasswordTheRecorderStoredIsRecognised) {
    // The fixture stores the digest of the password's Latin-1 bytes, as the recorder's tools do.
    Make({"--password", "Grüße"});
    // The check must hash the typed text in the same byte form the fixture used, or this match
    // fails.
    EXPECT_EQ(m_cmd.CheckPassword(m_drive, "Grüße"), 0);
    EXPECT_EQ(m_cmd.CheckPassword(m_drive, "Grusse"), -4);
    EXPECT_EQ(m_cmd.SetPassword(m_drive, "Grüße", "neu"), 0);
    EXPECT_EQ(m_cmd.CheckPassword(m_drive, "neu"), 0);
}

TEST_F(CardSettings, TimeZoneIsWrittenOnlyWhenItChanges) {
    Make({"--timezone", "none"});
    EXPECT_EQ(m_cmd.ReadTimeZone(m_drive), std::nullopt);
    // The return value is the stored byte read as unsigned, so -5 gives 256 - 5 = 251, while 8
    // comes back as 8.
    EXPECT_EQ(m_cmd.WriteTimeZone(m_drive, -5), 251);
    EXPECT_EQ(m_cmd.ReadTimeZone(m_drive), -5);
    EXPECT_EQ(Settings().timeZoneMark, 'U');
    EXPECT_EQ(Settings().timeZoneHours, -5);
    // Writing the zone already stored writes nothing but still reports the same value.
    ExpectNothingWritten([&] { EXPECT_EQ(m_cmd.WriteTimeZone(m_drive, -5), 251); });
    EXPECT_EQ(m_cmd.WriteTimeZone(m_drive, 8), 8);
    EXPECT_EQ(Settings().timeZoneHours, 8);
}

TEST_F(CardSettings, TimeZoneWithoutItsMarkIsWrittenEvenWhenTheHoursMatch) {
    Make({"--timezone", "none"});
    // Offset 41 holds the hours; with no 'U' mark at offset 40 beside it, the hours count as no
    // zone.
    cardtest::WriteValue<int8_t>(m_image, kSettingsAddress + 41, 2);
    EXPECT_EQ(m_cmd.ReadTimeZone(m_drive), std::nullopt) << "hours without the mark are no zone";
    EXPECT_EQ(m_cmd.WriteTimeZone(m_drive, 2), 2);
    EXPECT_EQ(Settings().timeZoneMark, 'U');
}

TEST_F(CardSettings, DeviceSettingsBytesFollowTheChoices) {
    struct Choices {
        const char* name;
        int resolution, frameRate, tv, microphone, x, y, z;
        uint8_t tvByte, resolutionByte, frameRateByte, microphoneByte;
    };
    const Choices cases[] = {
        {"720P 30 PAL Off", 0, 0, 1, 1, 5, 10, 20, 1, 1, 1, 1},
        {"VGA 15 NTSC On", 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0},
        {"720P 15 NTSC Off", 0, 1, 0, 1, 20, 7, 3, 0, 1, 0, 1},
    };
    // A zone of -7 is set first so the device write can be checked to leave offsets 40 and 41 as
    // they were.
    Make({"--timezone", "-7"});
    // Bytes 32-38 must end up zero whatever they held.
    cardtest::WriteText(m_image, kSettingsAddress + 32, "junkjun");
    // Bytes from offset 49 on belong to the recorder and must survive every device write.
    cardtest::WriteText(m_image, kSettingsAddress + 49, "recorder's own");
    for (const Choices& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_cmd.WriteDeviceSettings(m_drive, c.resolution, c.frameRate, c.tv, c.microphone, c.x, c.y, c.z), 0);
        const card::Sector s = cardtest::ReadSector(m_image, kSettingsAddress);
        EXPECT_TRUE(std::all_of(s.begin() + 32, s.begin() + 39, [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(s[39], c.tvByte);
        EXPECT_EQ(s[40], 'U');
        EXPECT_EQ(s[41], static_cast<uint8_t>(-7));
        EXPECT_EQ(s[42], c.resolutionByte);
        EXPECT_EQ(s[43], c.frameRateByte);
        EXPECT_EQ(s[44], c.microphoneByte);
        EXPECT_EQ(s[45], c.x);
        EXPECT_EQ(s[46], c.y);
        EXPECT_EQ(s[47], c.z);
        EXPECT_EQ(s[48], 'U');
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()) + 49, 14), "recorder's own");
    }
    // The cases above accept 1 and 20; 0, 21 and -1 for the sixth argument give -1 and leave the
    // image untouched.
    for (int bad : {0, 21, -1}) {
        ExpectNothingWritten([&] { EXPECT_EQ(m_cmd.WriteDeviceSettings(m_drive, 0, 0, 0, 0, 5, bad, 5), -1); });
    }
}

TEST_F(CardSettings, SettingsCommandsFlushTheVolumeAndLeaveItMounted) {
    Make();
    // Clearing first makes only the events of the commands below count.
    platform::ClearRecordedVolumeEvents();
    ASSERT_EQ(m_cmd.SetPassword(m_drive, "", "a"), 0);
    ASSERT_EQ(m_cmd.WriteTimeZone(m_drive, 1), 1);
    ASSERT_EQ(m_cmd.WriteDeviceSettings(m_drive, 0, 0, 0, 0, 1, 2, 3), 0);
    ASSERT_EQ(m_cmd.CheckPassword(m_drive, "a"), 0);
    const auto events = platform::RecordedVolumeEvents();
    // Each of the three writing commands records one event, and the password check records none.
    ASSERT_EQ(events.size(), 3u);
    // Every event is a flush, with no dismount, so the volume stays mounted.
    for (const platform::VolumeEvent& e : events) EXPECT_EQ(e.action, platform::VolumeAction::kFlush);
}

TEST_F(CardSettings, CardsTheCommandsRefuse) {
    struct Refusal {
        const char* name;
        uint64_t sectors;
        std::function<void(const std::filesystem::path&)> damage;
        std::string drive;
        int check;  // CheckPassword; the setters give -1 in every case
    };
    const Refusal cases[] = {
        {"card of 2 GiB", 0x400000, [](auto&) {}, "", CDiskSystem::kStatusSmallCard},
        {"no such drive", k8GiBSectors, [](auto&) {}, "Q:", CDiskSystem::kStatusDriveFailed},
        {"settings sector unreadable", k8GiBSectors,
         [](auto& p) {
             // 255 FATs of 0xFFFFF sectors: the root cluster would lie far past the card's end.
             cardtest::WriteValue<uint8_t>(p, card::kRecorderVolumeStart + 16, 255);
             cardtest::WriteValue<uint32_t>(p, card::kRecorderVolumeStart + 36, 0xFFFFF);
         },
         "", CDiskSystem::kStatusDriveFailed},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // The card gets the password "pw", so SetPassword with "pw" as the old password would
        // succeed; the -1 below therefore comes from the refusal itself.
        Make({"--password", "pw"}, c.sectors);
        c.damage(m_image);
        // An empty drive in a case means the drive text of the freshly made card.
        const std::string drive = c.drive.empty() ? m_drive : c.drive;
        EXPECT_EQ(m_cmd.CheckPassword(drive, "other"), c.check);
        // Every refused card reads as having no zone.
        EXPECT_EQ(m_cmd.ReadTimeZone(drive), std::nullopt);
        ExpectNothingWritten([&] {
            EXPECT_EQ(m_cmd.SetPassword(drive, "pw", "new"), -1);
            EXPECT_EQ(m_cmd.WriteTimeZone(drive, 4), -1);
            EXPECT_EQ(m_cmd.WriteDeviceSettings(drive, 0, 0, 0, 0, 5, 5, 5), -1);
        });
        // Releases the card before the next case's Make rebuilds the image.
        m_card.reset();
    }
}

TEST_F(CardSettings, PasswordTestWithoutRightsAsksForThem) {
    // Switching to another user needs root, so the test is skipped without it.
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    Make({"--password", "pw"});
    cardtest::MakeReadOnlyForOthers(m_dir.path(), m_image);
    // The user switch happens in a child process so the test process keeps its rights. Exit code 2
    // marks a failed switch, and only kStatusNoRights gives 0.
    EXPECT_EXIT(
        {
            if (!testutil::BecomeNobody()) _exit(2);
            CDiskSystem cmd;
            _exit(cmd.CheckPassword(m_drive, "pw") == CDiskSystem::kStatusNoRights ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cardsettings_test
