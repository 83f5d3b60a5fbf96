#include "ui/workbench/ResultCardsModel.h"

#include "workbench/WorkbenchModel.h"
#include "workbench/WorkbenchStatistics.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The cleanup modes in the order their groups are shown, with the groups' titles.
const std::array<std::pair<QString, QString>, 4> &cleanupGroups()
{
    static const std::array<std::pair<QString, QString>, 4> groups{{
        {u"none"_s, u"No Cleanup (Raw)"_s},
        {u"regex"_s, u"Regex Cleanup (Free)"_s},
        {u"haiku"_s, u"Haiku Cleanup (Cloud)"_s},
        {u"ollama"_s, u"Ollama Cleanup (Local)"_s},
    }};
    return groups;
}

QString ratingText(const std::optional<ResultRating> &rating)
{
    return rating ? rawValue(*rating) : QString();
}

QString cardCostText(double costUSD)
{
    return costUSD > 0.0 ? u"$"_s + formatDecimal(costUSD, 4) : u"Free"_s;
}

} // namespace

int ResultCardsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> ResultCardsModel::roleNames() const
{
    return {{ResultIdRole, "resultId"},       {TitleRole, "title"},           {IsLocalRole, "isLocal"},
            {IsProcessingRole, "isProcessing"}, {LatencyTextRole, "latencyText"}, {CostTextRole, "costText"},
            {IsFreeRole, "isFree"},           {RatingRole, "rating"},         {ErrorTextRole, "errorText"},
            {BodyTextRole, "bodyText"},       {NotesRole, "notes"},           {GroupTitleRole, "groupTitle"},
            {FirstInGroupRole, "firstInGroup"}};
}

QVariant ResultCardsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ResultCard &card = m_rows.at(index.row());
    switch (role) {
    case ResultIdRole:
        return uuidString(card.id);
    case TitleRole:
        return card.title;
    case IsLocalRole:
        return card.isLocal;
    case IsProcessingRole:
        return card.isProcessing;
    case LatencyTextRole:
        return card.latencyText;
    case CostTextRole:
        return card.costText;
    case IsFreeRole:
        return card.isFree;
    case RatingRole:
        return card.rating;
    case ErrorTextRole:
        return card.errorText;
    case BodyTextRole:
        return card.bodyText;
    case NotesRole:
        return card.notes;
    case GroupTitleRole:
        return card.groupTitle;
    case FirstInGroupRole:
        return card.firstInGroup;
    default:
        return {};
    }
}

ResultCard ResultCardsModel::sttCard(const STTResult &result)
{
    ResultCard card;
    card.id = result.id;
    card.title = result.modelName;
    card.isLocal = result.modelType == u"local";
    card.isProcessing = result.isProcessing;
    card.latencyText = formatDecimal(result.latencySeconds, 2) + u's';
    card.costText = cardCostText(result.costUSD);
    card.isFree = !(result.costUSD > 0.0);
    card.rating = ratingText(result.rating);
    // An error stands in for the transcript, even when the provider sent text with it.
    card.errorText = result.error.value_or(QString());
    card.bodyText = result.error ? QString() : result.rawText;
    card.notes = result.notes;
    return card;
}

ResultCard ResultCardsModel::cleanupCard(const WorkbenchCleanupResult &result)
{
    ResultCard card;
    card.id = result.id;
    card.title = u"from "_s + result.inputSTTModelId;
    card.isProcessing = result.isProcessing;
    card.latencyText = formatDecimal(result.latencySeconds, 3) + u's';
    card.costText = cardCostText(result.costUSD);
    card.isFree = !(result.costUSD > 0.0);
    card.rating = ratingText(result.rating);
    card.bodyText = result.cleanedText; // a cleanup's error text is never shown
    card.notes = result.notes;
    card.groupTitle = cleanupGroupTitle(result.cleanupMode).value_or(QString());
    return card;
}

std::optional<QString> ResultCardsModel::cleanupGroupTitle(const QString &mode)
{
    for (const auto &[groupMode, title] : cleanupGroups()) {
        if (groupMode == mode)
            return title;
    }
    return std::nullopt;
}

void ResultCardsModel::setSttResults(const QList<STTResult> &results)
{
    QList<ResultCard> cards;
    cards.reserve(results.size());
    for (const STTResult &result : results)
        cards.append(sttCard(result));
    show(cards);
}

void ResultCardsModel::setCleanupResults(const QList<WorkbenchCleanupResult> &results)
{
    QList<ResultCard> cards;
    cards.reserve(results.size());
    for (const auto &[mode, title] : cleanupGroups()) {
        bool first = true;
        for (const WorkbenchCleanupResult &result : results) {
            if (result.cleanupMode != mode)
                continue;
            cards.append(cleanupCard(result));
            cards.last().firstInGroup = std::exchange(first, false);
        }
    }
    show(cards);
}

void ResultCardsModel::show(const QList<ResultCard> &cards)
{
    const int before = count();
    syncRows(m_rows, cards, [](const ResultCard &card) { return card.id; },
             [](const ResultCard &a, const ResultCard &b) { return a == b; });
    if (count() != before)
        Q_EMIT countChanged();
}
