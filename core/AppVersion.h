#pragma once

#include <QString>

// The application's version as the build states it ("unknown" if the build states none). Every dictation
// log row carries it.
[[nodiscard]] QString appVersionString();
