#pragma once

#include "platform/Clock.h"
#include "services/DictationLog.h"

#include "state/AppState.h"

#include "ui/main/InPlaceListModel.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>



// When a dictation log row was made, as the row shows it: a day label (empty for today, "Yesterday",
// else the locale's short date) above the time (the locale's short time), both in local time. The
// hosted backend writes fractional seconds only when they are not zero, so both forms are read; text
// that does not parse stands for `now`.
struct DictationDateLabel {
    QString day;
    QString time;
};
[[nodiscard]] DictationDateLabel dictationDateLabel(const QString &createdAt, const QDateTime &now,
                                                    const QLocale &locale = QLocale());
[[nodiscard]] std::optional<QDateTime> parseBackendTimestamp(const QString &text);

// AppState's dictation log rows for the history card, newest first. Rows follow the list in place
// (inserted, removed, moved and changed rows), identified by the log's id, so a reload that keeps a row
// keeps its view state.
class DictationLogListModel : public InPlaceListModel<DictationLog>
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        LogIdRole = Qt::UserRole + 1,
        TextRole,
        DayLabelRole,
        TimeLabelRole,
        HasAudioRole,
        ShowCopiedRole,
    };
    Q_ENUM(Role)

    explicit DictationLogListModel(QObject *parent = nullptr);

    [[nodiscard]] AppState *appState() const { return m_appState; }
    void setAppState(AppState *state);
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // AppState's first page, and the next one ("Show More").
    Q_INVOKABLE void loadFirstPage() const;
    Q_INVOKABLE void loadMore() const;

    // The row's text (the cleaned text, else the raw text) onto the clipboard, and the row's "Copied!" note
    // on for 1.5 s. Every copy schedules its own hide and the first one due clears the note: a second copy
    // within the 1.5 s does not extend it.
    Q_INVOKABLE void copy(int row);
    // The row's recording: fetched with the session's token into the download folder, then shown in the
    // file manager. The stored audio is private, so a browser could not open its address.
    Q_INVOKABLE void downloadAudio(int row) const;

    // For tests: the locale the labels are written in.
    void setLocale(const QLocale &locale) { m_locale = locale; }

Q_SIGNALS:
    void appStateChanged();
    void countChanged();

private:
    void sync();
    [[nodiscard]] QDateTime now() const;
    void setShowCopied(const QString &logId, bool shown);

    QPointer<AppState> m_appState;
    QLocale m_locale;
    QSet<QString> m_showingCopied; // log ids
    std::vector<std::unique_ptr<ScheduledCall>> m_pendingHides;
};
