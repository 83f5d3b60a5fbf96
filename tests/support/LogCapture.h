#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Captures every log message of the process while it exists (category, level, text), and lets them through
// to the previous handler as well.
class LogCapture
{
public:
    struct Line {
        QString category;
        QtMsgType level;
        QString text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    [[nodiscard]] QList<Line> lines() const;
    [[nodiscard]] QStringList texts(const QString &categorySuffix = {}) const;
    [[nodiscard]] bool contains(const QString &text) const;
    [[nodiscard]] int count(const QString &text) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    QList<Line> m_lines;
    QtMessageHandler m_previous = nullptr;
};
