#pragma once
// Texts of the windows, loaded by string id in the current UI language.

#include <QString>

QString UiText(unsigned stringId);
