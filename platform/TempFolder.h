#pragma once

#include <QString>

// $XDG_RUNTIME_DIR when it is set and is a real folder (not a link) of ours that only we can enter (0700);
// empty otherwise (logged once when it is set but refused): callers then use what they use without it.
[[nodiscard]] QString usableRuntimeFolder();

// The application's private temporary folder: "$XDG_RUNTIME_DIR/quorvel" when that folder is usable (above),
// else "quorvel-<uid>" in the system's temporary folder ($TMPDIR, else /tmp). Created on first use with
// mode 0700. An existing folder that belongs to another user, or is not a folder, is never written into:
// this run then gets a fresh folder of its own there ("quorvel-<uid>-XXXXXX", made 0700 by mkdtemp, so
// nobody can have made it first), removed at exit when it is empty. Empty only when not even that can
// be made.
[[nodiscard]] QString privateTempFolder();
