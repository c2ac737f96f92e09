// Precompiled for the test programs that drive windows: the test programs' headers, Qt Widgets'
// and QtTest's.
#include "Tests.h"
#include "QtWidgets.h"

#include <QTest>
