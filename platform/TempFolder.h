#pragma once

#include <QString>

// The application's private temporary folder: "$XDG_RUNTIME_DIR/quorvel" when that variable is set,
// else "quorvel-<uid>" in the system's temporary folder ($TMPDIR, else /tmp). Created on first use with
// mode 0700; an existing folder that belongs to another user, or is not a folder, is refused (empty result)
// rather than written into.
[[nodiscard]] QString privateTempFolder();
