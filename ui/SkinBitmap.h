#pragma once
// Bitmaps of the skin: the built-in ones are compiled into the program; twelve of them (and
// the dialog background) can be replaced by files in the folder "UI" where the settings file
// is (beside the program, or the installed program's folder in the user's configuration).

#include <QImage>
#include <QPixmap>
#include <QString>

// The file that replaces a built-in bitmap (".../UI/Stop.bmp" for 149 ...), or empty.
QString SkinOverrideFile(int bitmapId);
// The dialog background file, ".../UI/bg.bmp".
QString SkinBackgroundFile();

// The built-in bitmap, or a null image when the program has none of that id.
QImage LoadBuiltInBitmap(int bitmapId);
// The override file when it exists and can be read, else the built-in bitmap.
QImage LoadSkinBitmap(int bitmapId);
// A built-in icon, with its transparency.
QPixmap LoadBuiltInIcon(int iconId);

// Makes the built-in resources available and sets the program-wide look: left-to-right
// layout in every language, and Liberation Sans wherever the windows name Arial or
// MS Sans Serif. Safe to call more than once; needs a QGuiApplication.
void InitUiFoundation();
// The family that stands in for a font face named by a dialog layout.
QString ResolveFontFace(const QString& face);
