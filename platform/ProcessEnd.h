#pragma once

#include <QtGlobal>

// Whether process `pid` has ended: gone, or dead and not yet collected by its parent. A process this one may
// not look into (another user's) has not: it is there.
[[nodiscard]] bool processHasEnded(qint64 pid);
