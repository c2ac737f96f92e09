#pragma once
// Message boxes the engine's workers ask for: a worker thread makes no window, so it posts
// WM_ENGINE_MESSAGE_BOX with the text's string id, and the owner window shows the box when
// the message arrives, after the messages posted before it.

#include <QMessageBox>

#include <cstdint>
#include <memory>

class QWidget;

// The box for string id `stringId` in the current UI language, with the information icon and
// an OK button, modal to `parent`.
std::unique_ptr<QMessageBox> MakeEngineMessageBox(QWidget* parent, intptr_t stringId);
// Shows that box and returns when the user has closed it.
void ShowEngineMessageBox(QWidget* parent, intptr_t stringId);
