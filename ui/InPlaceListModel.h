#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

// A list model over records with an `id`, brought to a new list in place: kept rows stay (with whatever
// view state hangs on them), changed rows report a change, the others are inserted, moved or removed.
// Never a reset, so a view never rebuilds rows that did not change.
template<typename Row>
class InPlaceListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int count() const { return int(m_rows.size()); }
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : count();
    }

protected:
    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }

    // Makes `next` the source whose list the rows follow, in place of `current`: the old source's
    // connections to this model go, and `sync` runs now and on each `changed` of the new one. False when
    // `next` is already the source.
    template<typename Source, typename Model>
    bool followSource(QPointer<Source> &current, Source *next, void (Source::*changed)(), void (Model::*sync)())
    {
        if (current == next)
            return false;
        if (current)
            QObject::disconnect(current, nullptr, this, nullptr);
        current = next;
        auto *model = static_cast<Model *>(this);
        if (next)
            QObject::connect(next, changed, model, sync);
        (model->*sync)();
        return true;
    }

    // True when the number of rows changed.
    bool syncRows(const QList<Row> &target)
    {
        const int before = count();
        int i = 0;
        while (i < int(target.size())) {
            const Row &wanted = target.at(i);
            if (i < count() && m_rows.at(i).id == wanted.id) {
                if (!(m_rows.at(i) == wanted)) {
                    m_rows[i] = wanted;
                    Q_EMIT this->dataChanged(this->index(i), this->index(i));
                }
                ++i;
                continue;
            }
            const qsizetype later = indexOf(m_rows, wanted.id, i + 1);
            if (later < 0) {
                this->beginInsertRows({}, i, i);
                m_rows.insert(i, wanted);
                this->endInsertRows();
                ++i;
                continue;
            }
            // The row at i is either gone from the list or stands before one that now comes first.
            if (indexOf(target, m_rows.at(i).id, i + 1) < 0) {
                this->beginRemoveRows({}, i, i);
                m_rows.removeAt(i);
                this->endRemoveRows();
                continue;
            }
            this->beginMoveRows({}, int(later), int(later), {}, i);
            m_rows.move(later, i);
            this->endMoveRows();
        }
        if (count() > target.size()) {
            this->beginRemoveRows({}, int(target.size()), count() - 1);
            m_rows.resize(target.size());
            this->endRemoveRows();
        }
        return count() != before;
    }

private:
    static qsizetype indexOf(const QList<Row> &list, const QString &id, qsizetype from)
    {
        for (qsizetype i = from; i < list.size(); ++i) {
            if (list.at(i).id == id)
                return i;
        }
        return -1;
    }

    QList<Row> m_rows;
};
