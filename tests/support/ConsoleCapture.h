#pragma once

#include <QString>
#include <QTemporaryFile>

// Captures what the process writes to standard output (printConsoleLine) while it exists.
class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    // Everything written so far, split into lines.
    [[nodiscard]] QStringList lines();

private:
    QTemporaryFile m_file;
    int m_savedStdout = -1;
};
