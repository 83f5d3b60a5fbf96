#include "ui/main/SettingsNoticeModel.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace {

QString whatToDo(FolderFault fault)
{
    switch (fault) {
    case FolderFault::owner:
        return u"To keep them, make that folder one of your own (a link there must lead to a folder of yours, "
               "reached through folders only you or the system can change), then start Quorvel again."_s;
    case FolderFault::openToOthers:
        return u"To keep them, make that folder writable by you alone (chmod go-w on it), then start Quorvel "
               "again."_s;
    case FolderFault::none:
    case FolderFault::other:
        break;
    }
    return u"To keep them, make it a folder of yours that you can write into (move whatever is in the way), "
           "then start Quorvel again."_s;
}

} // namespace

QString settingsNotKeptText(const SettingsNotKept &notKept)
{
    QString where = u"This run keeps them in %1, and they are lost when you quit: what you set now, the set-up "
                    "included, is asked again at the next start."_s.arg(notKept.temporaryFile);
    if (notKept.temporaryFile.isEmpty())
        where = u"This run keeps them until you quit: what you set now, the set-up included, is asked again "
                "at the next start."_s;
    return u"Quorvel cannot keep your settings in %1: %2. %3 %4"_s.arg(notKept.folder, notKept.reason, where,
                                                                       whatToDo(notKept.fault));
}

SettingsNoticeModel::SettingsNoticeModel(std::optional<SettingsNotKept> notKept, QObject *parent)
    : QObject(parent)
    , m_shown(notKept.has_value())
{
    if (!notKept)
        return;
    m_title = u"Your settings are not kept"_s;
    m_text = settingsNotKeptText(*notKept);
}

void SettingsNoticeModel::dismiss()
{
    if (!std::exchange(m_shown, false))
        return;
    Q_EMIT shownChanged();
}
