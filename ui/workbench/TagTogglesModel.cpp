#include "ui/workbench/TagTogglesModel.h"

using namespace Qt::StringLiterals;

const QStringList &TagTogglesModel::predefinedTags()
{
    static const QStringList tags{u"email"_s, u"slack"_s, u"technical"_s, u"noisy"_s, u"fast speech"_s, u"short"_s};
    return tags;
}

int TagTogglesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(predefinedTags().size());
}

QHash<int, QByteArray> TagTogglesModel::roleNames() const
{
    return {{TagRole, "tag"}, {SelectedRole, "selected"}};
}

QVariant TagTogglesModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QString &tag = predefinedTags().at(index.row());
    switch (role) {
    case TagRole:
        return tag;
    case SelectedRole:
        return m_tags.contains(tag); // exact match
    default:
        return {};
    }
}

void TagTogglesModel::setTags(const QStringList &tags)
{
    const QStringList old = std::exchange(m_tags, tags);
    for (int row = 0; row < rowCount(); ++row) {
        const QString &tag = predefinedTags().at(row);
        if (old.contains(tag) != m_tags.contains(tag))
            Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
    }
}
