#pragma once

#include <QString>

// The application's private temporary folder: "$XDG_RUNTIME_DIR/quorvel" when that variable is set,
// else "quorvel-<uid>" in the system's temporary folder ($TMPDIR, else /tmp). Created on first use with
// mode 0700. An existing folder that belongs to another user, or is not a folder, is never written into:
// this run then gets a fresh folder of its own there ("quorvel-<uid>-XXXXXX", made 0700 by mkdtemp, so
// nobody can have made it first), removed at exit when it is empty. Empty only when not even that can
// be made.
[[nodiscard]] QString privateTempFolder();
