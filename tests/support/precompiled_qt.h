// The test executables with QTest files: the common headers and Qt's (widgets and QTest).
#pragma once

#include "support/precompiled.h"

#include <QtTest>
#include <QtWidgets>
