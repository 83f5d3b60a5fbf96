#pragma once

#include "ui/shared/KeyedListModel.h"

#include <QUuid>

#include <optional>
#include <qqmlintegration.h>

struct STTResult;
struct WorkbenchCleanupResult;

// What one result card shows, worked out from its result.
struct ResultCard {
    QUuid id;
    QString title;     // the model's name, or "from " and the transcript's model identifier
    bool isLocal = false;
    bool isProcessing = false;
    QString latencyText;
    QString costText;  // "$0.0003", or "Free"
    bool isFree = false;
    QString rating;    // "up", "down", or empty when unrated
    QString errorText; // shown in place of the text (speech-to-text cards only)
    QString bodyText;  // the transcript or the cleaned text; empty when there is none to show
    QString notes;
    QString groupTitle; // cleanup cards: the title of their cleanup mode's group
    bool firstInGroup = false;

    friend bool operator==(const ResultCard &, const ResultCard &) = default;
};

// The result cards of one recording, of one kind. Speech-to-text cards come in stored order; cleanup cards
// come grouped by cleanup mode in the fixed order none, regex, haiku, ollama (stored order within a group),
// and a result of any other mode has no card. A result that arrives or changes updates its own card only.
class ResultCardsModel : public KeyedListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the recording detail")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ResultIdRole = Qt::UserRole + 1,
        TitleRole,
        IsLocalRole,
        IsProcessingRole,
        LatencyTextRole,
        CostTextRole,
        IsFreeRole,
        RatingRole,
        ErrorTextRole,
        BodyTextRole,
        NotesRole,
        GroupTitleRole,
        FirstInGroupRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] int count() const { return int(m_rows.size()); }
    [[nodiscard]] const QList<ResultCard> &cards() const { return m_rows; }

    void setSttResults(const QList<STTResult> &results);
    void setCleanupResults(const QList<WorkbenchCleanupResult> &results);

    [[nodiscard]] static ResultCard sttCard(const STTResult &result);
    [[nodiscard]] static ResultCard cleanupCard(const WorkbenchCleanupResult &result);
    // The group title of a cleanup mode; none for a mode outside the four known ones.
    [[nodiscard]] static std::optional<QString> cleanupGroupTitle(const QString &mode);

Q_SIGNALS:
    void countChanged();

private:
    void show(const QList<ResultCard> &cards);

    QList<ResultCard> m_rows;
};
