/*
 * Fetches a window text by its string id as a QString.
 */
#include "ui/UiText.h"

#include "ui/lang/LangString.h"

QString UiText(unsigned stringId) { return QString::fromStdString(LoadLangString(stringId)); }
