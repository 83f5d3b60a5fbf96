#pragma once

#include "ui/shared/KeyedListModel.h"

#include <QList>
#include <QPointer>

// A list model over records with an `id`, brought to a new list in place: kept rows stay (with whatever
// view state hangs on them), changed rows report a change, the others are inserted, moved or removed.
// Never a reset, so a view never rebuilds rows that did not change.
template<typename Row>
class InPlaceListModel : public KeyedListModel
{
public:
    using KeyedListModel::KeyedListModel;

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
        KeyedListModel::syncRows(
            m_rows, target, [](const Row &row) { return row.id; },
            [](const Row &shown, const Row &wanted) { return shown == wanted; });
        return count() != before;
    }

private:
    QList<Row> m_rows;
};
