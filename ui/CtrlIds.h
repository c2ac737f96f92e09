/*
 * Plain integer constants grouped by where they are used; the same number can stand for different
 * things in different groups.
 */
#pragma once
// Control, menu command and bitmap ids of the main window and the shared controls.

namespace ids {

// main window controls
constexpr int kOk = 1;
// The main-window control ids below have no single order: the skin buttons follow, and kOpen sits
// at 32786, among the menu command values.
constexpr int kStop = 1001;
constexpr int kPlayPause = 1002;
constexpr int kSave = 1003;
constexpr int kSnapshot = 1004;
constexpr int kProgress = 1010;
constexpr int kExit = 1011;
constexpr int kToolBox = 1014;
constexpr int kMinimise = 1015;
constexpr int kGrid = 1033;
constexpr int kList = 1034;
constexpr int kDisplay0 = 1078;
constexpr int kDisplay1 = 1079;
constexpr int kPositionSlider = 1088;
constexpr int kVolumeSlider = 1090;
constexpr int kSlow = 1095;
constexpr int kFast = 1096;
constexpr int kLinkLabel = 1136;
constexpr int kOpen = 32786;
// skin buttons created at start-up
constexpr int kFirstSkinButton = 1112;
// kDelete through kRepeat cover 1112 to 1126, which is exactly the 15 ids that kFirstSkinButton
// and kSkinButtonCount span.
constexpr int kSkinButtonCount = 15;
constexpr int kDelete = 1112;
constexpr int kUnlock = 1113;
constexpr int kGSensorButton = 1114;
constexpr int kMapButton = 1115;
constexpr int kViewLarge = 1116;
constexpr int kViewMedium = 1117;
constexpr int kViewSmall = 1118;
constexpr int kSpeedUnitKmh = 1119;
constexpr int kSpeedUnitMph = 1120;
constexpr int kRepair = 1121;
constexpr int kMapDock = 1122;
constexpr int kGSensorDock = 1123;
constexpr int kKml = 1124;
constexpr int kRotate = 1125;
constexpr int kRepeat = 1126;
// windows the layout places that are not children of the template
constexpr int kSpeakerIcon = -2;
// Negative, so these stay apart from every positive id in this file.
constexpr int kMapWindow = -3;
constexpr int kGSensorWindow = -4;
// the hosted windows' dialog templates, also the ids their dock requests carry
constexpr int kMapDialog = 165;
// The 165 above is also kBmpListIcons below; dialog ids and bitmap ids are separate kinds of
// number.
constexpr int kGSensorDialog = 183;

// About box
constexpr int kAboutVersion = 1121;
// The About ids reuse main-window numbers (1121 is kRepair, 1123 kGSensorDock, 1136 kLinkLabel);
// FindCtrl searches only the direct children of the dialog it is given, so an id counts within its
// own dialog.
constexpr int kAboutBitmap = 1123;
constexpr int kAboutRelease = 1135;
constexpr int kAboutLink = 1136;

// display context menu commands
constexpr int kMenuPause = 32860;
// The normal and full-screen popups use separate commands for the same action, for example
// kMenuChannel1 32870 and kMenuFullChannel1 32834, so the values do not form one run.
constexpr int kMenuStop = 32861;
constexpr int kMenuOpen = 32862;
constexpr int kMenuSnapshot = 32863;
constexpr int kMenuFast = 32864;
constexpr int kMenuSlow = 32865;
constexpr int kMenuToolBox = 32866;
constexpr int kMenuMap = 32815;
constexpr int kMenuGSensor = 32867;
constexpr int kMenuFullPause = 32819;
constexpr int kMenuFullFast = 32838;
constexpr int kMenuFullSlow = 32839;
constexpr int kMenuRatio = 32822;
constexpr int kMenuChannel1 = 32870;
constexpr int kMenuFullChannel1 = 32834;
constexpr int kMenuChannel2 = 32871;
constexpr int kMenuFullChannel2 = 32835;
constexpr int kMenuChannel12 = 32872;
constexpr int kMenuFullChannel12 = 32836;

// bitmaps
constexpr int kBmpBackground = 148;
constexpr int kBmpStop = 149;
constexpr int kBmpExit = 151;
constexpr int kBmpPause = 152;
constexpr int kBmpPlay = 153;
constexpr int kBmpSave = 154;
constexpr int kBmpMinimise = 155;
constexpr int kBmpFast = 159;
constexpr int kBmpSlow = 160;
constexpr int kBmpToolBox = 161;
constexpr int kBmpOpen = 162;
constexpr int kBmpListIcons = 165;
constexpr int kBmpDelete = 189;
constexpr int kBmpLogo = 199;
constexpr int kBmpRepeatOff = 257;
constexpr int kBmpRepeatOn = 258;
constexpr int kBmpSnapshot = 1005;
constexpr int kIconProgram = 133;
constexpr int kIconSpeaker = 191;

}  // namespace ids
