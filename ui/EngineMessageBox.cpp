/*
 * Builds the information box that the engine's workers ask for, with the application's display
 * name as its caption and the string id's UI-language text, and can show it modally.
 */
#include "ui/EngineMessageBox.h"

#include <QApplication>

#include "ui/UiText.h"

std::unique_ptr<QMessageBox> MakeEngineMessageBox(QWidget* parent, intptr_t stringId) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Information, QApplication::applicationDisplayName(),
                                             stringId > 0 ? UiText(static_cast<unsigned>(stringId)) : QString(),
                                             QMessageBox::Ok, parent);
    // Without a parent, the box blocks every window of the application instead.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}

void ShowEngineMessageBox(QWidget* parent, intptr_t stringId) { MakeEngineMessageBox(parent, stringId)->exec(); }
