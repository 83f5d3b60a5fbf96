#include "ui/main/FolderNoticeModel.h"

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

QString dataNotKeptText(const FolderRefusal &refused)
{
    return u"Quorvel cannot keep your meetings, the Workbench's recordings or, without a keyring, your sign-in "
           "in %1: %2. In this run a meeting cannot be recorded and dictations are not kept in the Workbench. %3"_s
        .arg(refused.folder, refused.reason, whatToDo(refused.fault));
}

FolderNoticeModel::FolderNoticeModel(QString title, QString text, QObject *parent)
    : QObject(parent)
    , m_shown(!text.isEmpty())
    , m_title(std::move(title))
    , m_text(std::move(text))
{
}

std::unique_ptr<FolderNoticeModel> FolderNoticeModel::forSettings(const std::optional<SettingsNotKept> &notKept)
{
    if (!notKept)
        return std::make_unique<FolderNoticeModel>(QString(), QString());
    return std::make_unique<FolderNoticeModel>(u"Your settings are not kept"_s, settingsNotKeptText(*notKept));
}

std::unique_ptr<FolderNoticeModel> FolderNoticeModel::forData(const std::optional<FolderRefusal> &refused)
{
    if (!refused)
        return std::make_unique<FolderNoticeModel>(QString(), QString());
    return std::make_unique<FolderNoticeModel>(u"Your meetings and Workbench are not kept"_s, dataNotKeptText(*refused));
}

void FolderNoticeModel::dismiss()
{
    if (!std::exchange(m_shown, false))
        return;
    Q_EMIT shownChanged();
}
