/*
 * Finds skin bitmaps: an override file in the "UI" subfolder of the settings folder when it exists
 * and loads, else a copy compiled into the ":/skin/" resources and named by id. InitUiFoundation
 * registers those resources once. It also maps several Windows face names to Liberation Sans as Qt
 * font substitutions, from the same list that ResolveFontFace uses.
 */
#include "ui/SkinBitmap.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>

#include <mutex>

#include "ui/CtrlIds.h"
#include "ui/MessageBoxTitle.h"
#include "ui/Settings.h"

// Q_INIT_RESOURCE must be invoked outside any namespace, hence this global helper.
static void InitUiResources() { Q_INIT_RESOURCE(ui); }

namespace {

struct SkinFile {
    int id;
    const char* file;
};

constexpr SkinFile kSkinFiles[] = {
    {ids::kBmpStop, "UI/Stop.bmp"},       {ids::kBmpExit, "UI/Exit.bmp"},
    {ids::kBmpPause, "UI/Pause.bmp"},     {ids::kBmpPlay, "UI/Play.bmp"},
    {ids::kBmpSave, "UI/Save.bmp"},       {ids::kBmpMinimise, "UI/Min.bmp"},
    {ids::kBmpFast, "UI/Next.bmp"},       {ids::kBmpSlow, "UI/Back.bmp"},
    {ids::kBmpToolBox, "UI/ToolBox.bmp"}, {ids::kBmpOpen, "UI/Open.bmp"},
    {ids::kBmpDelete, "UI/Delete.bmp"},   {ids::kBmpSnapshot, "UI/Snapshot.bmp"},
};

const char* const kFontFacesToLiberation[] = {"Arial", "MS Sans Serif", "Microsoft Sans Serif",
                                              "MS Shell Dlg", "MS Shell Dlg 2", "Tahoma"};

// Reads a picture file as a device-independent bitmap: whatever its depth, 24-bit colour.
QImage ReadBitmapFile(const QString& path) {
    QImage image;
    if (!image.load(path)) return QImage();
    // Every loaded picture gets the same pixel format, whatever the file's depth. A failed load
    // gives a null image that callers test with isNull.
    return image.convertToFormat(QImage::Format_RGB32);
}

// A skin file where the settings file is; empty when there is no such folder.
QString SkinFolderFile(const char* name) {
    // The parent of an empty path is empty, so with no settings folder there is no override path.
    const std::filesystem::path folder = GetIniPath().parent_path();
    return folder.empty() ? QString() : QFile::decodeName((folder / name).c_str());
}

}  // namespace

QString SkinOverrideFile(int bitmapId) {
    for (const auto& f : kSkinFiles)
        if (f.id == bitmapId) return SkinFolderFile(f.file);
    return QString();
}

QString SkinBackgroundFile() { return SkinFolderFile("UI/bg.bmp"); }

QImage LoadBuiltInBitmap(int bitmapId) {
    InitUiFoundation();
    return ReadBitmapFile(QStringLiteral(":/skin/%1.bmp").arg(bitmapId));
}

QImage LoadSkinBitmap(int bitmapId) {
    QString file = SkinOverrideFile(bitmapId);
    // An override file that exists but cannot be read falls through to the built-in bitmap.
    if (!file.isEmpty() && QFile::exists(file)) {
        QImage image = ReadBitmapFile(file);
        if (!image.isNull()) return image;
    }
    return LoadBuiltInBitmap(bitmapId);
}

QPixmap LoadBuiltInIcon(int iconId) {
    InitUiFoundation();
    return QPixmap(QStringLiteral(":/skin/icon_%1.png").arg(iconId));
}

QString ResolveFontFace(const QString& face) {
    for (const char* known : kFontFacesToLiberation)
        if (face.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return QStringLiteral("Liberation Sans");
    return face;
}

void InitUiFoundation() {
    static std::once_flag once;
    // call_once limits resource registration and font substitution to a single time, even across
    // threads. The message box fitting and the layout direction below run on every call.
    std::call_once(once, [] {
        InitUiResources();
        for (const char* face : kFontFacesToLiberation)
            QFont::insertSubstitution(QLatin1String(face), QStringLiteral("Liberation Sans"));
    });
    FitMessageBoxesToTitles();
    // All positions are fixed pixels: right-to-left languages keep the same arrangement.
    if (qGuiApp && QGuiApplication::layoutDirection() != Qt::LeftToRight)
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}
