#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

// A variable of the process's environment as the user set it; none when they had not.
struct UserVariable {
    QByteArray name;
    std::optional<QByteArray> value;
};

// What the libraries under Quorvel keep for it on their own (Qt's shader cache, Qt5Compat's effect cache,
// Mesa's shader cache) follows the folder check's verdict on the user's cache root (XDG_CACHE_HOME, else
// ~/.cache; OwnFolder.h), as Quorvel's own model cache does: they would write there by path, and a refused
// root may be a link into a folder that others can write into. Where the root is refused, Mesa's and Qt's
// shader caches are off, and XDG_CACHE_HOME, the only thing that moves Qt5Compat's, names a folder in the
// private temporary folder; where it is accepted, nothing changes. Quorvel's own code then reads the user's
// root through movedUsersCacheRoot(), and the programs it starts get the user's variables back.
class ToolkitCaches
{
public:
    // Judges the user's cache root, and moves the caches away from it when it is refused. For main(): before
    // the application object is made (the libraries read these when they start) and while no other thread
    // runs, as it changes the process's environment.
    [[nodiscard]] static ToolkitCaches followCacheRootVerdict();
    // Moves them away from the refused root `cacheRoot`, into `privateFolder` (made 0700 when missing), or
    // nowhere when it is empty or cannot be made.
    [[nodiscard]] static ToolkitCaches moveAwayFrom(const QString &cacheRoot, const QString &privateFolder);

    // Whether the caches were moved: what was changed, with the user's own values.
    [[nodiscard]] bool moved() const { return !m_userVariables.isEmpty(); }
    [[nodiscard]] const QList<UserVariable> &userVariables() const { return m_userVariables; }

private:
    QList<UserVariable> m_userVariables;
};

// The environment a program Quorvel starts gets: the process's own, with `userVariables` back as the user
// had them.
[[nodiscard]] QProcessEnvironment userProcessEnvironment(const QList<UserVariable> &userVariables);

// The user's cache root while XDG_CACHE_HOME names the folder the toolkit's caches were moved to; nothing
// when they were not moved.
[[nodiscard]] std::optional<QString> movedUsersCacheRoot();
