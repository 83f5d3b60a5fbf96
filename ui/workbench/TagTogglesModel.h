#pragma once

#include <QAbstractListModel>
#include <QStringList>

#include <qqmlintegration.h>

// The tag toggles of the recording detail: one row per tag the user can switch, in a fixed order, each
// selected while the recording carries the tag. Tags a stored record brought along get no toggle.
class TagTogglesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the recording detail")

public:
    enum Role { TagRole = Qt::UserRole + 1, SelectedRole };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] static const QStringList &predefinedTags();

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // The recording's tags; toggles whose state flips are reported as changed.
    void setTags(const QStringList &tags);

private:
    QStringList m_tags;
};
