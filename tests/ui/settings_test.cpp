// The settings file's place and its reads and writes through the program folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/TempDir.h"
#include "platform/ProgramFolder.h"
#include "ui/Settings.h"

namespace {

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { platform::SetProgramFolderOverride(m_dir.path()); }
    void TearDown() override { platform::SetProgramFolderOverride({}); }
    testutil::TempDir m_dir;
};

TEST_F(SettingsFile, LivesBesideTheProgram) {
    EXPECT_EQ(GetIniPath(), m_dir.path() / "Default_Folder.ini");
    platform::SetProgramFolderOverride({});
    EXPECT_EQ(GetIniPath(), platform::ProgramFile().parent_path() / "Default_Folder.ini");
}

TEST_F(SettingsFile, ReadsDefaultsUntilTheFirstWrite) {
    EXPECT_EQ(settings::Read(settings::kSystem, settings::kLanguageId, "NULL"), "NULL");
    EXPECT_EQ(settings::Read(settings::kFolderPath, settings::kPath), "");
    EXPECT_EQ(settings::ReadInt(settings::kGoogleMap, settings::kShowInfo, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(GetIniPath()));

    ASSERT_TRUE(settings::Write(settings::kGoogleMap, settings::kEnable, "1"));
    ASSERT_TRUE(settings::Write(settings::kFolderPath, settings::kPath, "/media/backup/"));
    ASSERT_TRUE(settings::Write(settings::kGoogleMap, settings::kShowInfo, "1"));
    EXPECT_EQ(settings::Read(settings::kGoogleMap, settings::kEnable), "1");
    EXPECT_EQ(settings::ReadInt(settings::kGoogleMap, settings::kShowInfo, 0), 1);
    std::ifstream in(GetIniPath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[GoogleMap]\r\nEnable=1\r\nShowInfo=1\r\n[FolderPath]\r\nPath=/media/backup/\r\n");
}

TEST_F(SettingsFile, WriteFailsWhenTheProgramFolderIsGone) {
    platform::SetProgramFolderOverride(m_dir.path() / "gone");
    EXPECT_FALSE(settings::Write(settings::kSystem, settings::kLanguageId, "1033"));
}

}  // namespace
