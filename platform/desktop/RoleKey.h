#pragma once

#include <QString>

class QSettings;

// The physical key that plays the fn role: the user default "fnRoleKey", an X keysym name, or the Menu
// key when it is absent or blank. The keyboard tap grabs it; every text that names the fn key names it.

// The keysym name as the user default holds it (trimmed), or "Menu".
[[nodiscard]] QString roleKeySymName(const QSettings *userDefaults);

// The key as texts name it: the keysym name with its underscores as spaces ("Super_R" reads "Super R").
[[nodiscard]] QString roleKeyDisplayName(const QSettings *userDefaults);
