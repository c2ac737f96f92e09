#pragma once
// A dialog's layout as the program keeps it in its resources (resources/dialogs/<id>.json):
// size in dialog units, font, and the controls with their ids, kinds, places and texts.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

struct DialogTemplateItem {
    int id = 0;
    // "static", "button", "defbutton", "edit", "password", "check", "radio", "group", "combo",
    // "list", "slider", "progress"; anything else is a static
    QString kind;
    int x = 0, y = 0, width = 0, height = 0;  // dialog units
    QString text;
    bool visible = true;
};

struct DialogTemplate {
    int id = 0;
    QString title;
    int width = 0, height = 0;  // dialog units
    bool hasFont = false;       // without a font of its own: Microsoft Sans Serif 8 pt
    int pointSize = 8;
    int weight = 400;
    bool italic = false;
    QString face = QStringLiteral("Microsoft Sans Serif");
    std::vector<DialogTemplateItem> items;
};

// Parses a layout; nothing when the text is not a valid layout.
std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray& json);
// The built-in layout of a dialog id.
std::optional<DialogTemplate> LoadDialogTemplate(int dialogId);

// Creates the template's controls as children of `dialog` (in template order, each with its
// control id and text); the scaler then places them.
void CreateTemplateControls(QWidget* dialog, const DialogTemplate& tmpl);
