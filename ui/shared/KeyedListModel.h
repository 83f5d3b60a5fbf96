#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>

// A list model whose rows follow a keyed list in place. Each change is told to the view as the removals,
// moves, insertions and changed rows it consists of, never as a reset, so a view keeps every delegate whose
// key stays, with its scroll position, focus and whatever the user is typing in it. The main window's and
// the Workbench's list models all sync through it.
class KeyedListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    // Turns `rows` into `next`. `keyOf(row)` gives a row's identity (unique within a list); `same(a, b)`
    // says whether two rows of one key show the same, else the row is replaced and reported as changed.
    template<typename Row, typename KeyOf, typename Same>
    void syncRows(QList<Row> &rows, const QList<Row> &next, KeyOf keyOf, Same same)
    {
        using Key = std::decay_t<decltype(keyOf(next.front()))>;
        if (rows.isEmpty()) {
            if (!next.isEmpty()) {
                beginInsertRows({}, 0, int(next.size()) - 1);
                rows = next;
                endInsertRows();
            }
            return;
        }
        QHash<Key, qsizetype> nextKeys;
        nextKeys.reserve(next.size());
        for (qsizetype i = 0; i < next.size(); ++i)
            nextKeys.insert(keyOf(next[i]), i);
        for (qsizetype i = rows.size() - 1; i >= 0; --i) {
            if (!nextKeys.contains(keyOf(rows[i]))) {
                beginRemoveRows({}, int(i), int(i));
                rows.removeAt(i);
                endRemoveRows();
            }
        }
        for (qsizetype i = 0; i < next.size(); ++i) {
            const Key key = keyOf(next[i]);
            if (i >= rows.size() || keyOf(rows[i]) != key) {
                qsizetype from = -1;
                for (qsizetype j = i + 1; j < rows.size() && from < 0; ++j)
                    from = keyOf(rows[j]) == key ? j : -1;
                if (from < 0) {
                    beginInsertRows({}, int(i), int(i));
                    rows.insert(i, next[i]);
                    endInsertRows();
                    continue;
                }
                beginMoveRows({}, int(from), int(from), {}, int(i));
                rows.move(from, i);
                endMoveRows();
            }
            if (!same(rows[i], next[i])) {
                rows[i] = next[i];
                Q_EMIT dataChanged(index(int(i)), index(int(i)));
            }
        }
        // Only a key that stood twice in `rows` leaves rows behind the new list's end.
        if (rows.size() > next.size()) {
            beginRemoveRows({}, int(next.size()), int(rows.size()) - 1);
            rows.resize(next.size());
            endRemoveRows();
        }
    }

    // Reports every row as changed, for a change that touches what all rows show.
    void allRowsChanged()
    {
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    }
};
