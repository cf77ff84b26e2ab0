// The safe file module lives in the core library (core classes save files through it too);
// this header lets common and audio code include it from here.
#pragma once

#include "components/core/safe_file.h"
