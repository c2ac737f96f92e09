/*
 * ParseDialogTemplate turns a JSON layout into a DialogTemplate, and LoadDialogTemplate reads an
 * id's layout from the Qt resource ":/dialogs/<id>.json". CreateTemplateControls makes one child
 * widget per item, in item order, with its control id and visibility but no geometry. DialogScaler
 * places those widgets afterwards by matching the same ids in the same order.
 */
#include "ui/DialogTemplate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "ui/CtrlId.h"
#include "ui/SkinBitmap.h"
#include "ui/TextProgressCtrl.h"

std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Malformed JSON, or a document that is not an object, yields nothing.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    DialogTemplate t;
    t.id = o.value("id").toInt();
    t.title = o.value("title").toString();
    // A missing width or height reads as -1 and rejects the layout; a value of zero is accepted.
    t.width = o.value("width").toInt(-1);
    t.height = o.value("height").toInt(-1);
    if (t.width < 0 || t.height < 0) return std::nullopt;
    if (o.contains("font")) {
        const QJsonObject f = o.value("font").toObject();
        t.hasFont = true;
        t.pointSize = f.value("size").toInt(8);
        t.weight = f.value("weight").toInt(400);
        t.italic = f.value("italic").toBool(false);
        // These defaults apply only when a font object exists. Without one, the struct's own
        // defaults stand, and their face is "Microsoft Sans Serif" rather than this one.
        t.face = f.value("face").toString(QStringLiteral("MS Sans Serif"));
    }
    // A missing items array gives no controls. An entry that is not an object reads as an empty
    // one, so it becomes a visible static with id 0 at position 0,0.
    for (const QJsonValue v : o.value("items").toArray()) {
        const QJsonObject i = v.toObject();
        DialogTemplateItem item;
        item.id = i.value("id").toInt();
        item.kind = i.value("kind").toString(QStringLiteral("static"));
        item.x = i.value("x").toInt();
        item.y = i.value("y").toInt();
        item.width = i.value("width").toInt();
        item.height = i.value("height").toInt();
        item.text = i.value("text").toString();
        item.visible = i.value("visible").toBool(true);
        t.items.push_back(item);
    }
    return t;
}

std::optional<DialogTemplate> LoadDialogTemplate(int dialogId) {
    InitUiFoundation();
    QFile file(QStringLiteral(":/dialogs/%1.json").arg(dialogId));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return ParseDialogTemplate(file.readAll());
}

void CreateTemplateControls(QWidget* dialog, const DialogTemplate& tmpl) {
    for (const auto& item : tmpl.items) {
        QWidget* w = nullptr;
        if (item.kind == "button" || item.kind == "defbutton") {
            auto* b = new QPushButton(item.text, dialog);
            b->setDefault(item.kind == "defbutton");
            w = b;
        } else if (item.kind == "check") {
            w = new QCheckBox(item.text, dialog);
        } else if (item.kind == "radio") {
            w = new QRadioButton(item.text, dialog);
        } else if (item.kind == "edit" || item.kind == "password") {
            auto* e = new QLineEdit(item.text, dialog);
            if (item.kind == "password") e->setEchoMode(QLineEdit::Password);
            w = e;
        } else if (item.kind == "group") {
            // a frame behind the controls that follow it, as a sibling, not their parent
            w = new QGroupBox(item.text, dialog);
        } else if (item.kind == "slider") {
            w = new QSlider(Qt::Horizontal, dialog);
        } else if (item.kind == "combo") {
            w = new QComboBox(dialog);
        } else if (item.kind == "list") {
            w = new QListWidget(dialog);
        } else if (item.kind == "progress") {
            w = new CTextProgressCtrl(dialog);
        } else {
            // Any other kind, "static" included, becomes a label showing the item's text.
            w = new QLabel(item.text, dialog);
        }
        SetCtrlId(w, item.id);
        // Hiding a control explicitly keeps it hidden when the dialog is shown later.
        w->setVisible(item.visible);
    }
}
