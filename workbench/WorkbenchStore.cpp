#include "workbench/WorkbenchStore.h"

#include "platform/BoundedFile.h"
#include "platform/Logging.h"
#include "platform/OwnFolder.h"
#include "platform/StoredJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcWorkbenchStorage, "WorkbenchStorage")

namespace {

const QString kIndexName = u"recordings.json"_s;

// Beyond these an index or a picture is damage, not something to read into memory at start-up.
constexpr qint64 kIndexMaxBytes = qint64(512) * 1024 * 1024;
constexpr qint64 kPictureMaxBytes = qint64(64) * 1024 * 1024;

// A stored file name is used only as a plain name inside its own folder: a name from a damaged or planted
// index must never reach (or move) a file elsewhere.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/') && !name.contains(QChar(0));
}

// Numbers that JSON cannot carry are written as 0 rather than failing the whole save.
double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

QString internetDateTime(const QDateTime &time)
{
    return time.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
}

// An internet date-time to whole seconds: "2026-03-01T10:00:00Z" or with a "+hh:mm" offset.
std::optional<QDateTime> parseInternetDateTime(const QString &text)
{
    static const QRegularExpression shape(u"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"_s);
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

// A required or optional member read with the decoder's rules: a missing required key or a value of the
// wrong type fails the record; an optional key that is missing or null reads as absent.
class Reader
{
public:
    Reader(const QJsonObject &object, QString path, QString *error)
        : m_object(object)
        , m_path(std::move(path))
        , m_error(error)
    {
    }

    [[nodiscard]] bool failed() const { return m_failed; }

    QString string(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (!value.isString())
            fail(key, value);
        return value.toString();
    }
    double number(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (!value.isDouble())
            fail(key, value);
        return value.toDouble();
    }
    QJsonArray array(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (!value.isArray())
            fail(key, value);
        return value.toArray();
    }
    std::optional<QString> optionalString(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString()) {
            fail(key, value);
            return std::nullopt;
        }
        return value.toString();
    }
    bool optionalBool(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return false;
        if (!value.isBool())
            fail(key, value);
        return value.toBool();
    }

private:
    void fail(const QString &key, const QJsonValue &value)
    {
        if (m_failed)
            return;
        m_failed = true;
        if (m_error)
            *m_error = (value.isUndefined() ? u"missing key \"%1\" in %2"_s : u"wrong type of \"%1\" in %2"_s)
                           .arg(key, m_path);
    }

    const QJsonObject &m_object;
    QString m_path;
    QString *m_error;
    bool m_failed = false;
};

QUuid parsedOrNewId(const QString &text)
{
    const QUuid id = QUuid::fromString(text);
    return id.isNull() ? QUuid::createUuid() : id;
}

// Writes the index by hand: the members of each object in lexicographic order of their keys, one per
// line, indented by four spaces a level. Building QJsonObjects first took most of a save's time. Text is
// written as UTF-8, a U+FEFF escaped, as Qt's reader would drop one that opens a string.
class IndexWriter
{
public:
    explicit IndexWriter(qsizetype reserve) { m_bytes.reserve(reserve); }

    [[nodiscard]] QByteArray take()
    {
        m_bytes += '\n';
        return withEscapedByteOrderMarks(std::move(m_bytes));
    }

    void open(char bracket)
    {
        m_bytes += bracket;
        m_first.push_back(true);
    }
    void close(char bracket)
    {
        const bool empty = m_first.back();
        m_first.pop_back();
        if (!empty) {
            m_bytes += '\n';
            indent();
        }
        m_bytes += bracket;
    }
    // The next array element, or a member's key.
    void element() { next(); }
    void key(const char *name)
    {
        next();
        m_bytes += '"';
        m_bytes += name;
        m_bytes += "\": ";
    }

    void string(const QString &text)
    {
        static const char hex[] = "0123456789abcdef";
        const QByteArray utf8 = text.toUtf8();
        m_bytes += '"';
        for (const char c : utf8) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                m_bytes += '\\';
                m_bytes += c;
            } else if (byte < 0x20) {
                switch (c) {
                case '\n': m_bytes += "\\n"; break;
                case '\r': m_bytes += "\\r"; break;
                case '\t': m_bytes += "\\t"; break;
                default:
                    m_bytes += "\\u00";
                    m_bytes += hex[byte >> 4];
                    m_bytes += hex[byte & 0xf];
                }
            } else {
                m_bytes += c;
            }
        }
        m_bytes += '"';
    }
    // The shortest form that reads back as the same double.
    void number(double value) { m_bytes += QByteArray::number(finiteOrZero(value), 'g', QLocale::FloatingPointShortest); }
    void boolean(bool value) { m_bytes += value ? "true" : "false"; }

    void stringMember(const char *name, const QString &text)
    {
        key(name);
        string(text);
    }
    void numberMember(const char *name, double value)
    {
        key(name);
        number(value);
    }
    void optionalMember(const char *name, const std::optional<QString> &text)
    {
        if (text)
            stringMember(name, *text);
    }
    void ratingMember(const std::optional<ResultRating> &rating)
    {
        if (rating)
            stringMember("rating", rawValue(*rating));
    }
    void notesMember(const QString &notes)
    {
        if (!notes.isEmpty())
            stringMember("notes", notes);
    }

private:
    void next()
    {
        if (!m_first.back())
            m_bytes += ',';
        m_first.back() = false;
        m_bytes += '\n';
        indent();
    }
    void indent() { m_bytes.append(qsizetype(4 * m_first.size()), ' '); }

    QByteArray m_bytes;
    std::vector<bool> m_first;
};

void writeSTTResult(IndexWriter &out, const STTResult &result)
{
    out.open('{');
    out.numberMember("costUSD", result.costUSD);
    out.optionalMember("error", result.error);
    out.stringMember("id", uuidString(result.id));
    out.numberMember("latencySeconds", result.latencySeconds);
    out.stringMember("modelId", result.modelId);
    out.stringMember("modelName", result.modelName);
    out.stringMember("modelType", result.modelType);
    out.notesMember(result.notes);
    out.ratingMember(result.rating);
    out.stringMember("rawText", result.rawText);
    out.close('}');
}

void writeCleanupResult(IndexWriter &out, const WorkbenchCleanupResult &result)
{
    out.open('{');
    out.stringMember("cleanedText", result.cleanedText);
    out.stringMember("cleanupMode", result.cleanupMode);
    out.numberMember("costUSD", result.costUSD);
    out.optionalMember("error", result.error);
    out.stringMember("id", uuidString(result.id));
    out.stringMember("inputSTTModelId", result.inputSTTModelId);
    out.numberMember("latencySeconds", result.latencySeconds);
    out.notesMember(result.notes);
    out.ratingMember(result.rating);
    out.close('}');
}

void writeRecording(IndexWriter &out, const WorkbenchRecordingData &recording)
{
    out.open('{');
    out.optionalMember("appContextBundleId", recording.appContextBundleId);
    out.optionalMember("appContextCategory", recording.appContextCategory);
    out.optionalMember("appContextName", recording.appContextName);
    // The file the recording plays: "<UUID>.wav", unless its files had to keep an older name.
    out.stringMember("audioFilename", QFileInfo(recording.audioPath).fileName());
    if (recording.bestCleanupId)
        out.stringMember("bestCleanupId", uuidString(*recording.bestCleanupId));
    out.optionalMember("bestSTTModelId", recording.bestSTTModelId);
    out.key("cleanupResults");
    out.open('[');
    for (const WorkbenchCleanupResult &result : recording.cleanupResults) {
        if (result.isProcessing)
            continue;
        out.element();
        writeCleanupResult(out, result);
    }
    out.close(']');
    out.stringMember("createdAt", internetDateTime(recording.createdAt));
    out.numberMember("durationSeconds", recording.durationSeconds);
    out.key("hasScreenshot");
    out.boolean(recording.screenshot.has_value());
    out.stringMember("id", uuidString(recording.id));
    out.stringMember("notes", recording.notes);
    out.key("sttResults");
    out.open('[');
    for (const STTResult &result : recording.sttResults) {
        out.element();
        if (result.isProcessing) {
            STTResult unfinished = result;
            unfinished.error = WorkbenchStore::unfinishedError;
            writeSTTResult(out, unfinished);
        } else {
            writeSTTResult(out, result);
        }
    }
    out.close(']');
    out.key("tags");
    out.open('[');
    for (const QString &tag : recording.tags) {
        out.element();
        out.string(tag);
    }
    out.close(']');
    out.close('}');
}

// What both kinds of result store beside their own fields: timing, cost, error, rating and notes.
template<typename Result>
void readSharedResultFields(Reader &read, Result &result)
{
    result.latencySeconds = read.number(u"latencySeconds"_s);
    result.costUSD = read.number(u"costUSD"_s);
    result.error = read.optionalString(u"error"_s);
    const std::optional<QString> rating = read.optionalString(u"rating"_s);
    result.rating = rating ? ratingFromRawValue(*rating) : std::nullopt;
    result.notes = read.optionalString(u"notes"_s).value_or(QString());
}

std::optional<STTResult> fromStoredSTTResult(const QJsonValue &value, const QString &path, QString *error)
{
    const QJsonObject object = value.toObject();
    Reader read(object, path, error);
    if (!value.isObject()) {
        if (error)
            *error = u"%1 is not an object"_s.arg(path);
        return std::nullopt;
    }
    STTResult result;
    result.id = parsedOrNewId(read.string(u"id"_s));
    result.modelId = read.string(u"modelId"_s);
    result.modelName = read.string(u"modelName"_s);
    result.modelType = read.string(u"modelType"_s);
    result.rawText = read.string(u"rawText"_s);
    readSharedResultFields(read, result);
    if (read.failed())
        return std::nullopt;
    return result;
}

std::optional<WorkbenchCleanupResult> fromStoredCleanupResult(const QJsonValue &value, const QString &path,
                                                              QString *error)
{
    const QJsonObject object = value.toObject();
    Reader read(object, path, error);
    if (!value.isObject()) {
        if (error)
            *error = u"%1 is not an object"_s.arg(path);
        return std::nullopt;
    }
    WorkbenchCleanupResult result;
    result.id = parsedOrNewId(read.string(u"id"_s));
    result.cleanupMode = read.string(u"cleanupMode"_s);
    result.inputSTTModelId = read.string(u"inputSTTModelId"_s);
    result.cleanedText = read.string(u"cleanedText"_s);
    readSharedResultFields(read, result);
    if (read.failed())
        return std::nullopt;
    return result;
}

// A record as read, with what loading needs beyond the recording itself.
struct DecodedRecording {
    WorkbenchRecordingData data;
    QString storedId;
    bool idReplaced = false;
    bool hasScreenshot = false;
    std::optional<QString> refusedAudioName; // the stored name, when it was not a plain file name
};

std::optional<DecodedRecording> fromStoredRecording(const QJsonValue &value, const QString &audioFolder,
                                                    const QString &path, QString *error)
{
    if (!value.isObject()) {
        if (error)
            *error = u"%1 is not an object"_s.arg(path);
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    Reader read(object, path, error);
    DecodedRecording decoded;
    WorkbenchRecordingData &data = decoded.data;

    decoded.storedId = read.string(u"id"_s);
    const QUuid storedId = QUuid::fromString(decoded.storedId);
    decoded.idReplaced = storedId.isNull();
    data.id = decoded.idReplaced ? QUuid::createUuid() : storedId;

    const QString createdAt = read.string(u"createdAt"_s);
    data.durationSeconds = read.number(u"durationSeconds"_s);
    const QString audioName = read.string(u"audioFilename"_s);
    // A name that is not plain loses the recording its audio (it keeps the file its id names, if any).
    if (isPlainFileName(audioName)) {
        data.audioPath = QDir(audioFolder).filePath(audioName);
    } else {
        decoded.refusedAudioName = audioName;
        data.audioPath = QDir(audioFolder).filePath(uuidString(data.id) + u".wav"_s);
    }
    const QJsonArray sttResults = read.array(u"sttResults"_s);
    const QJsonArray cleanupResults = read.array(u"cleanupResults"_s);
    data.bestSTTModelId = read.optionalString(u"bestSTTModelId"_s);
    if (const std::optional<QString> best = read.optionalString(u"bestCleanupId"_s)) {
        const QUuid bestId = QUuid::fromString(*best);
        if (!bestId.isNull())
            data.bestCleanupId = bestId;
    }
    data.notes = read.string(u"notes"_s);
    const QJsonArray tags = read.array(u"tags"_s);
    data.appContextName = read.optionalString(u"appContextName"_s);
    data.appContextBundleId = read.optionalString(u"appContextBundleId"_s);
    data.appContextCategory = read.optionalString(u"appContextCategory"_s);
    decoded.hasScreenshot = read.optionalBool(u"hasScreenshot"_s);
    if (read.failed())
        return std::nullopt;

    const std::optional<QDateTime> created = parseInternetDateTime(createdAt);
    if (!created) {
        if (error)
            *error = u"\"createdAt\" of %1 is not an internet date-time: %2"_s.arg(path, createdAt);
        return std::nullopt;
    }
    data.createdAt = *created;

    for (qsizetype i = 0; i < tags.size(); ++i) {
        if (!tags.at(i).isString()) {
            if (error)
                *error = u"tag %1 of %2 is not a string"_s.arg(i).arg(path);
            return std::nullopt;
        }
        data.tags.append(tags.at(i).toString());
    }
    for (qsizetype i = 0; i < sttResults.size(); ++i) {
        std::optional<STTResult> result = fromStoredSTTResult(sttResults.at(i), u"%1.sttResults[%2]"_s.arg(path).arg(i), error);
        if (!result)
            return std::nullopt;
        data.sttResults.append(std::move(*result));
    }
    for (qsizetype i = 0; i < cleanupResults.size(); ++i) {
        std::optional<WorkbenchCleanupResult> result =
            fromStoredCleanupResult(cleanupResults.at(i), u"%1.cleanupResults[%2]"_s.arg(path).arg(i), error);
        if (!result)
            return std::nullopt;
        data.cleanupResults.append(std::move(*result));
    }
    return decoded;
}

std::optional<QList<DecodedRecording>> decodeRecords(const QByteArray &json, const QString &audioFolder,
                                                     QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = u"%1 at offset %2"_s.arg(parseError.errorString()).arg(parseError.offset);
        return std::nullopt;
    }
    if (!document.isArray()) {
        if (error)
            *error = u"the index is not a JSON array"_s;
        return std::nullopt;
    }
    const QJsonArray array = document.array();
    QList<DecodedRecording> records;
    records.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        std::optional<DecodedRecording> record = fromStoredRecording(array.at(i), audioFolder, u"record %1"_s.arg(i), error);
        if (!record)
            return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

// The store's folders hold the user's speech and pictures of their screen: theirs alone, and only folders of
// ours (OwnFolder.h): a store that start-up refused is never written into later.
OwnFolder storeFolder(const QString &path, const char *what)
{
    OwnFolder folder = openOwnFolder(path, FolderAccess::create);
    if (!folder.isOpen())
        qCCritical(lcWorkbenchStorage, "[STORAGE] %s: %s: %s", what, qUtf8Printable(folder.refusal()),
                   qUtf8Printable(folder.error));
    return folder;
}

// A name from the index that leads out of its folder through a link is refused as well.
bool resolvesInside(const QString &path, const QString &folder)
{
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink())
        return true;
    const QString target = file.canonicalFilePath();
    return !target.isEmpty() && QFileInfo(target).absolutePath() == QFileInfo(folder).canonicalFilePath();
}

} // namespace

QString WorkbenchStore::defaultRootFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(u"Kestrin/Workbench"_s);
}

WorkbenchStore::WorkbenchStore(QString rootFolder)
    : m_root(std::move(rootFolder))
{
    storeFolder(m_root, "No store");
}

QString WorkbenchStore::indexPath() const
{
    return QDir(m_root).filePath(kIndexName);
}

QString WorkbenchStore::audioFolder() const
{
    const QString path = QDir(m_root).filePath(u"audio"_s);
    // The verdict is not needed here: the write that needs the folder opens it again and reports a refusal.
    static_cast<void>(openOwnFolder(path, FolderAccess::create));
    return path;
}

QString WorkbenchStore::screenshotFolder() const
{
    const QString path = QDir(m_root).filePath(u"screenshots"_s);
    static_cast<void>(openOwnFolder(path, FolderAccess::create)); // as for the audio folder
    return path;
}

std::optional<QString> WorkbenchStore::copyAudioIntoStore(const QString &sourcePath, const QUuid &id) const
{
    const OwnFolder audio = storeFolder(audioFolder(), "Audio copy failed");
    if (!audio.isOpen())
        return std::nullopt;
    const QString name = uuidString(id) + u".wav"_s;
    const QString destination = QDir(audio.path).filePath(name);
    if (entryExists(audio, name))
        return destination;
    // Copied under a temporary name and renamed, so that an interrupted copy never leaves a partial file
    // under the recording's name; both through the folder's descriptor.
    const QString partial = name + u".part"_s;
    ::unlinkat(audio.descriptor.get(), QFile::encodeName(partial).constData(), 0);
    QFile source(sourcePath);
    const auto fail = [&](const QString &error) {
        qCCritical(lcWorkbenchStorage, "[STORAGE] Audio copy failed: %s", qUtf8Printable(error));
        ::unlinkat(audio.descriptor.get(), QFile::encodeName(partial).constData(), 0);
        return std::nullopt;
    };
    if (!source.copy(pathThrough(audio, partial)))
        return fail(source.errorString());
    const OwnFile copied = openOwnFile(audio, partial, OwnFileAccess::read);
    if (!copied.isOpen() || ::fchmod(copied.descriptor.get(), 0600) != 0)
        return fail(u"cannot make the copy private"_s);
    if (renameInside(audio, partial, name))
        return fail(u"cannot move the copy to "_s + destination);
    return destination;
}

std::optional<QString> WorkbenchStore::writeAudio(const QByteArray &wav, const QUuid &id) const
{
    const OwnFolder audio = storeFolder(audioFolder(), "Audio copy failed");
    if (!audio.isOpen())
        return std::nullopt;
    const QString name = uuidString(id) + u".wav"_s;
    if (!entryExists(audio, name)) {
        if (const std::optional<QString> error = writeOwnFileAtomically(audio, name, wav)) {
            qCCritical(lcWorkbenchStorage, "[STORAGE] Audio copy failed: %s", qUtf8Printable(*error));
            return std::nullopt;
        }
    }
    return QDir(audio.path).filePath(name);
}

QList<WorkbenchRecordingData> WorkbenchStore::loadRecordings() const
{
    const OwnFolder root = openOwnFolder(m_root);
    if (!root.isOpen()) {
        if (!root.missing)
            qCCritical(lcWorkbenchStorage, "[STORAGE] Load failed: %s: its folder is %s", qUtf8Printable(root.refusal()),
                       qUtf8Printable(root.error));
        return {};
    }
    if (!entryExists(root, kIndexName))
        return {};
    QString error;
    std::optional<QList<DecodedRecording>> records;
    // Never a blocking read: a FIFO in the index's place would hang the start; nor one through a link or of
    // another user's file.
    const BoundedFileRead index = readOwnSmallFile(root, kIndexName, kIndexMaxBytes);
    if (index.bytes)
        records = decodeRecords(*index.bytes, audioFolder(), &error);
    else
        error = index.error;

    if (!records) {
        qCCritical(lcWorkbenchStorage, "[STORAGE] Load failed: %s", qUtf8Printable(error));
        // The next save would replace the file and every result, rating and note in it.
        const QString aside =
            kIndexName + u".unreadable-"_s + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
        if (!renameInside(root, kIndexName, aside))
            qCWarning(lcWorkbenchStorage, "[STORAGE] Kept the unreadable index as %s",
                      qUtf8Printable(QDir(root.path).filePath(aside)));
        else
            qCCritical(lcWorkbenchStorage, "[STORAGE] Could not keep the unreadable index aside");
        return {};
    }

    QList<WorkbenchRecordingData> recordings;
    recordings.reserve(records->size());
    bool idsReplaced = false;
    const QString audio = audioFolder();
    QSet<QUuid> ids;
    QSet<QString> audioPaths;
    for (qsizetype i = 0; i < records->size(); ++i) {
        DecodedRecording &record = (*records)[i];
        // A later record under an id already taken could never be opened (a recording is found by its id):
        // it gets an id of its own, as a record without a usable id does.
        bool sharesFiles = false;
        if (!record.idReplaced && ids.contains(record.data.id)) {
            qCWarning(lcWorkbenchStorage, "[STORAGE] Record %lld: its id %s is an earlier record's; it gets a new one",
                      qlonglong(i), qUtf8Printable(record.storedId));
            record.idReplaced = true;
            record.data.id = QUuid::createUuid();
            sharesFiles = true;
        }
        ids.insert(record.data.id);
        if (!record.refusedAudioName && !resolvesInside(record.data.audioPath, audio))
            record.refusedAudioName = QFileInfo(record.data.audioPath).fileName();
        if (record.refusedAudioName) {
            qCWarning(lcWorkbenchStorage, "[STORAGE] Record %lld: ignored its audio file name \"%s\", which leads "
                      "outside the store", qlonglong(i), qUtf8Printable(*record.refusedAudioName));
            record.data.audioPath = QDir(audio).filePath(uuidString(record.data.id) + u".wav"_s);
        }
        if (record.idReplaced) {
            idsReplaced = true;
            // The earlier record keeps the files both name; this one gets copies.
            adoptFilesOfReplacedId(record.data, record.storedId, !record.refusedAudioName,
                                   sharesFiles && audioPaths.contains(record.data.audioPath), sharesFiles);
        }
        audioPaths.insert(record.data.audioPath);
        if (record.hasScreenshot) {
            const BoundedFileRead picture =
                readOwnSmallFile(QDir(screenshotFolder()).filePath(uuidString(record.data.id) + u".jpg"_s), kPictureMaxBytes);
            if (picture.bytes)
                record.data.screenshot = *picture.bytes;
        }
        recordings.append(std::move(record.data));
    }
    qCInfo(lcWorkbenchStorage, "[STORAGE] Loaded %lld recordings", qlonglong(recordings.size()));
    // The files of a replaced id now carry the new one: an index still naming the old would lose them at
    // the next start, so it is written before anything else can happen.
    if (idsReplaced)
        saveRecordings(recordings);
    return recordings;
}

void WorkbenchStore::adoptFilesOfReplacedId(WorkbenchRecordingData &recording, const QString &storedId,
                                           bool audioNameUsable, bool audioShared, bool pictureShared) const
{
    // Inside folders of ours alone, through their descriptors.
    const auto move = [](const OwnFolder &folder, const QString &from, const QString &to, bool shared) {
        if (!folder.isOpen() || !isPlainFileName(from))
            return false;
        return shared ? QFile::copy(pathThrough(folder, from), pathThrough(folder, to)) : !renameInside(folder, from, to);
    };
    const OwnFolder audio = openOwnFolder(audioFolder());
    const QString newAudio = QDir(audioFolder()).filePath(uuidString(recording.id) + u".wav"_s);
    if (audioNameUsable && QFileInfo(recording.audioPath).absolutePath() == QFileInfo(newAudio).absolutePath()
        && move(audio, QFileInfo(recording.audioPath).fileName(), QFileInfo(newAudio).fileName(), audioShared))
        recording.audioPath = newAudio;
    // Otherwise the recording keeps the stored file name, which the index then carries on.
    const OwnFolder pictures = openOwnFolder(screenshotFolder());
    if (isPlainFileName(storedId + u".jpg"_s) && resolvesInside(QDir(pictures.path).filePath(storedId + u".jpg"_s), pictures.path))
        move(pictures, storedId + u".jpg"_s, uuidString(recording.id) + u".jpg"_s, pictureShared);
}

bool WorkbenchStore::saveRecordings(const QList<WorkbenchRecordingData> &recordings) const
{
    const OwnFolder root = storeFolder(m_root, "Save failed");
    if (!root.isOpen())
        return false;
    // A picture never changes once taken, so it is written once, when the store does not hold it yet.
    const bool anyPicture = std::any_of(recordings.cbegin(), recordings.cend(),
                                        [](const WorkbenchRecordingData &recording) { return recording.screenshot; });
    const OwnFolder pictures = anyPicture ? storeFolder(screenshotFolder(), "Screenshot write failed") : OwnFolder{};
    for (const WorkbenchRecordingData &recording : recordings) {
        if (!recording.screenshot || !pictures.isOpen())
            continue;
        const QString name = uuidString(recording.id) + u".jpg"_s;
        if (entryExists(pictures, name))
            continue;
        if (const std::optional<QString> error = writeOwnFileAtomically(pictures, name, *recording.screenshot))
            qCWarning(lcWorkbenchStorage, "[STORAGE] Screenshot write failed: %s", qUtf8Printable(*error));
    }

    if (const std::optional<QString> error = writeOwnFileAtomically(root, kIndexName, encodeIndex(recordings))) {
        qCCritical(lcWorkbenchStorage, "[STORAGE] Save failed: %s", qUtf8Printable(*error));
        return false;
    }
    qCInfo(lcWorkbenchStorage, "[STORAGE] Saved %lld recordings", qlonglong(recordings.size()));
    return true;
}

QByteArray WorkbenchStore::encodeIndex(const QList<WorkbenchRecordingData> &recordings)
{
    IndexWriter out(recordings.size() * 8192);
    out.open('[');
    for (const WorkbenchRecordingData &recording : recordings) {
        out.element();
        writeRecording(out, recording);
    }
    out.close(']');
    return out.take();
}

std::optional<QList<WorkbenchRecordingData>> WorkbenchStore::decodeIndex(const QByteArray &json,
                                                                         const QString &audioFolder, QString *error)
{
    std::optional<QList<DecodedRecording>> records = decodeRecords(json, audioFolder, error);
    if (!records)
        return std::nullopt;
    QList<WorkbenchRecordingData> recordings;
    recordings.reserve(records->size());
    for (DecodedRecording &record : *records)
        recordings.append(std::move(record.data));
    return recordings;
}
