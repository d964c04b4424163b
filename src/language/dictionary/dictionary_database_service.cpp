/*
 * Opens dictionary databases read-only and answers word look-ups from them as lists of definitions
 * or candidates. A file must be opened through initialize() or initializeSecondary() before it is
 * queried; the look-ups then find their connection through the stored handles, paths and ready
 * flags. WordNet works in two steps: lookupWordnetCandidates() lists the senses of a word, and
 * resolveWordnetCandidate() composes the full text of the chosen one. Opening and file operations
 * throw on failure, whereas look-ups catch errors, log them and return an empty list. dispose()
 * resets all handles together and runs before a file is replaced or deleted.
 */
#include "language/dictionary/dictionary_database_service.h"

#include "core/database/query_row.h"
#include "core/database/sqlite_connection.h"
#include "core/utils/log_categories.h"
#include "language/dictionary/wiktionary_formatter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <stdexcept>

namespace {

// A NULL column reads as the empty string.
QString text(const QueryRow &row, int index)
{
    // SQLite types values per row rather than strictly per column, so each storage form is
    // converted here; an integer 42 reads as "42" and a blob is taken as UTF-8.
    const SqlValue &value = row.at(index);
    if (const auto *s = std::get_if<QString>(&value))
        return *s;
    if (const auto *i = std::get_if<qint64>(&value))
        return QString::number(*i);
    if (const auto *d = std::get_if<double>(&value))
        return QString::number(*d);
    if (const auto *b = std::get_if<QByteArray>(&value))
        return QString::fromUtf8(*b);
    return QString();
}

// Builds the inside of an SQL IN list, one mark per bound value: 3 gives "?, ?, ?". Callers return
// or skip the query when they have no values, so the list is not empty there.
QString placeholders(qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// Used for log messages only. It does no escaping, so SQL values go through bound parameters
// instead.
QString quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

} // namespace

DictionaryDatabaseService::DictionaryDatabaseService(QString documentsFolder, QObject *parent)
    : QObject(parent)
    , _documentsFolder(std::move(documentsFolder))
{
}

// Defaulted here and not in the header, because destroying the unique_ptr members needs the
// complete SqliteConnection type, which the header only forward-declares.
DictionaryDatabaseService::~DictionaryDatabaseService() = default;

// The returned string is also the key under which initialize() stores a dictionary connection, so
// a dbPath given to a look-up must be spelled exactly as this method spells it. With documents
// folder "/docs", "a.db" in "en" gives "/docs/dictionaries/en/a.db"; an empty directory name
// leaves out the "en" level.
QString DictionaryDatabaseService::dbFile(const QString &dbName, const QString &dictDirName) const
{
    QDir folder(QDir(_documentsFolder).filePath(QStringLiteral("dictionaries")));
    if (!dictDirName.isEmpty())
        folder.setPath(folder.filePath(dictDirName));
    return folder.filePath(dbName);
}

// Checks the disk only. A true result does not mean that a connection is open; isJmdictReady() and
// isDictionaryReady() report that.
bool DictionaryDatabaseService::isDbReady(const QString &dbName, const QString &dictDirName) const
{
    return QFileInfo(dbFile(dbName, dictDirName)).isFile();
}

bool DictionaryDatabaseService::areBothDbsReady(const QString &dictDirName, const QString &dbName,
                                                const QString &secondaryDbName) const
{
    return isDbReady(dbName, dictDirName) && isDbReady(secondaryDbName, dictDirName);
}

QCoro::Task<> DictionaryDatabaseService::initialize(QString dbName, QString dictDirName)
{
    // Both conditions matter: a file with the default name inside a sub-directory is treated as an
    // ordinary dictionary file and leaves the JMdict handle alone.
    const bool jmdict = dbName == QLatin1String(defaultDbName) && dictDirName.isEmpty();
    const QString path = dbFile(dbName, dictDirName);
    try {
        if (jmdict) {
            if (_jmdict && _jmdictReady && _jmdictPath == path)
                co_return;
            // Checked before the old handle is dropped, so a missing file leaves an open JMdict
            // connection usable.
            if (!QFileInfo(path).isFile())
                throw std::runtime_error(("Dictionary database is not installed: " + path).toStdString());
            qCInfo(lcLanguage).noquote() << "Opening JMdict database...";
            // The handle, flag and path are cleared before opening. If the constructor throws, the
            // service then reports JMdict as not ready instead of pairing an old path with no
            // connection.
            _jmdict.reset();
            _jmdictReady = false;
            _jmdictPath.clear();
            _jmdict = std::make_unique<SqliteConnection>(path, SqliteConnection::OpenMode::readOnly);
            _jmdictPath = path;
            _jmdictReady = true;
            qCInfo(lcLanguage).noquote() << "JMdict database opened successfully.";
        } else {
            // Returns early only when this file is both open and current. A file that is open but
            // not current goes on, so that it becomes the current one below.
            if (_dictionaryReady && _dictionaryPath == path && _dictionaries.contains(path))
                co_return;
            if (!QFileInfo(path).isFile())
                throw std::runtime_error(("Dictionary database is not installed: " + path).toStdString());
            // Connections to other files stay open. Initializing A, then B, then A again opens two
            // connections and on the third call only moves the current path back to A.
            if (!_dictionaries.contains(path)) {
                qCInfo(lcLanguage).noquote() << "Opening dictionary database: " + path;
                _dictionaries.insert(
                    path, std::make_shared<SqliteConnection>(path, SqliteConnection::OpenMode::readOnly));
                qCInfo(lcLanguage).noquote() << "Dictionary database opened: " + path;
            }
            // Set last, so a failed open leaves the previous current dictionary and its ready flag
            // as they were.
            _dictionaryPath = path;
            _dictionaryReady = true;
        }
    } catch (const std::exception &error) {
        qCWarning(lcLanguage).noquote()
            << (jmdict ? QStringLiteral("Failed to initialize JMdict database: ")
                       : QStringLiteral("Failed to initialize dictionary database: "))
                   + QString::fromUtf8(error.what());
        // Logged here and rethrown, so whoever awaits the task still has to handle the failure.
        throw;
    }
}

// Holds a single secondary connection: a different path replaces the one before it. Whether this
// handle is set also decides which queries the WordNet look-ups run, so opening it changes their
// data source for definitions and examples. A missing file throws before the old handle is
// touched; a failure while opening leaves no secondary at all.
QCoro::Task<> DictionaryDatabaseService::initializeSecondary(QString dbName, QString dictDirName)
{
    const QString path = dbFile(dbName, dictDirName);
    try {
        if (_secondary && _secondaryPath == path)
            co_return;
        if (!QFileInfo(path).isFile())
            throw std::runtime_error(("Secondary dictionary database not installed: " + path).toStdString());
        _secondary.reset();
        _secondaryPath.clear();
        _secondary = std::make_unique<SqliteConnection>(path, SqliteConnection::OpenMode::readOnly);
        _secondaryPath = path;
        qCInfo(lcLanguage).noquote() << "Secondary dictionary database opened: " + path;
    } catch (const std::exception &error) {
        qCWarning(lcLanguage).noquote()
            << QStringLiteral("Failed to open secondary dictionary database: ") + QString::fromUtf8(error.what());
        throw;
    }
}

QCoro::Task<> DictionaryDatabaseService::installFromBytes(QByteArray bytes)
{
    // The JMdict connection must be closed before its file is replaced, since an open file can
    // block the rename on Windows. This closes the dictionary and secondary connections too, and
    // only JMdict is reopened below; the others need their own initialize calls again.
    dispose();
    const QString path = dbFile(QString::fromLatin1(defaultDbName), QString());
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written aside and renamed, so a failed write leaves the old file whole.
    QSaveFile file(path);
    // The three steps run in order and stop at the first failure. A short write counts as a
    // failure, and without a successful commit() the target file is not replaced. The handles
    // remain closed in that case.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(("Failed to write dictionary database: " + path + ": " + file.errorString())
                                     .toStdString());
    co_await initialize();
}

// Resets handles, paths and flags together, because initialize() and the look-ups test them in
// combination. Raw pointers obtained earlier from _dictionaryHandle() dangle after this call.
// Calling it twice does no harm, as the second call finds everything empty.
void DictionaryDatabaseService::dispose()
{
    _jmdict.reset();
    _jmdictPath.clear();
    _jmdictReady = false;
    _dictionaries.clear();
    _dictionaryPath.clear();
    _dictionaryReady = false;
    _secondary.reset();
    _secondaryPath.clear();
}

// Closes every connection, not just the one to the named file, so other dictionaries must be
// initialized again afterwards. A file that does not exist counts as deleted; only a failed
// removal throws.
QCoro::Task<> DictionaryDatabaseService::deleteDatabase(QString dbName, QString dictDirName)
{
    dispose();
    const QString path = dbFile(dbName, dictDirName);
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw std::runtime_error(("Failed to delete dictionary database: " + path).toStdString());
    co_return;
}

// Returns a borrowed pointer that _dictionaries keeps alive until dispose(). A path that was not
// opened gives null rather than falling back to the current dictionary, so a look-up cannot
// silently answer from the wrong file.
SqliteConnection *DictionaryDatabaseService::_dictionaryHandle(const QString &dbPath) const
{
    if (!_dictionaryReady)
        return nullptr;
    const auto found = _dictionaries.constFind(dbPath.isEmpty() ? _dictionaryPath : dbPath);
    return found == _dictionaries.constEnd() ? nullptr : found->get();
}

// Resolves the term through search_index, whose rows point to dictionary entries, so one term can
// yield several entries. The term is matched as given, without the trimming that the other
// look-ups do.
QList<DictionaryDefinition> DictionaryDatabaseService::lookupWord(const QString &term)
{
    if (!_jmdictReady || !_jmdict) {
        qCWarning(lcLanguage).noquote() << "Warning: JMdict database not initialized during lookup.";
        return {};
    }
    try {
        QList<DictionaryDefinition> result;
        const auto rows = _jmdict->select(
            QStringLiteral("SELECT d.kanji, d.reading, d.gloss, d.pos FROM search_index s "
                           "JOIN dictionary d ON s.entry_id = d.id WHERE s.term = ?"),
            {term});
        for (const QueryRow &row : rows)
            result << DictionaryDefinition{text(row, 0), text(row, 1), text(row, 2), text(row, 3), {}};
        return result;
    } catch (const std::exception &error) {
        qCWarning(lcLanguage).noquote() << "Error looking up word " + quoted(term) + ": " + QString::fromUtf8(error.what());
        return {};
    }
}

QList<DictionaryDefinition> DictionaryDatabaseService::lookupCedictWord(const QString &word, const QString &dbPath)
{
    SqliteConnection *db = _dictionaryHandle(dbPath);
    if (!db) {
        qCWarning(lcLanguage).noquote() << "Warning: CEDICT database not initialized during lookup.";
        return {};
    }
    // Blank input returns before the query and without a warning, since it is not an error.
    const QString trimmed = word.trimmed();
    if (trimmed.isEmpty())
        return {};
    try {
        QList<DictionaryDefinition> result;
        // The same word is bound twice, so either script finds the entry. One row matching in both
        // columns is still returned once.
        const auto rows = db->select(QStringLiteral("SELECT traditional, simplified, pinyin, definitions FROM entries "
                                                    "WHERE traditional = ? OR simplified = ?"),
                                     {trimmed, trimmed});
        for (const QueryRow &row : rows) {
            const QString traditional = text(row, 0);
            const QString simplified = text(row, 1);
            // The traditional form is added only when it differs: 爱 with 愛 reads "爱 (愛)", while 人
            // stays "人".
            const QString headword =
                simplified == traditional ? simplified : simplified + QStringLiteral(" (") + traditional + u')';
            result << DictionaryDefinition{headword, text(row, 2), text(row, 3), QStringLiteral("CEDICT"), {}};
        }
        return result;
    } catch (const std::exception &error) {
        qCWarning(lcLanguage).noquote()
            << "Error looking up CEDICT word " + quoted(word) + ": " + QString::fromUtf8(error.what());
        return {};
    }
}

// Matches the title against the trimmed word and passes the stored text through
// WiktionaryFormatter, which also receives the title. The reading stays empty, and the source name
// fills the part-of-speech field, as for CEDICT.
QList<DictionaryDefinition> DictionaryDatabaseService::lookupWiktionaryWord(const QString &word,
                                                                            const QString &dbPath)
{
    SqliteConnection *db = _dictionaryHandle(dbPath);
    if (!db) {
        qCWarning(lcLanguage).noquote() << "Warning: dictionary database not initialized during lookup.";
        return {};
    }
    const QString trimmed = word.trimmed();
    if (trimmed.isEmpty())
        return {};
    try {
        QList<DictionaryDefinition> result;
        const auto rows = db->select(QStringLiteral("SELECT title, text FROM entries WHERE title = ?"), {trimmed});
        for (const QueryRow &row : rows) {
            const QString title = text(row, 0);
            result << DictionaryDefinition{title, QString(), WiktionaryFormatter::format(text(row, 1), title),
                                           QStringLiteral("Wiktionary"), {}};
        }
        return result;
    } catch (const std::exception &error) {
        qCWarning(lcLanguage).noquote()
            << "Error looking up Wiktionary word " + quoted(word) + ": " + QString::fromUtf8(error.what());
        return {};
    }
}

// Maps WordNet's one-letter codes to words; "s" marks satellite adjectives and shares the label of
// "a". Other values pass through unchanged, so a label that is already expanded, such as "noun",
// survives a second call.
QString DictionaryDatabaseService::_wordnetPosLabel(const QString &pos)
{
    if (pos == QLatin1String("n"))
        return QStringLiteral("noun");
    if (pos == QLatin1String("v"))
        return QStringLiteral("verb");
    if (pos == QLatin1String("a") || pos == QLatin1String("s"))
        return QStringLiteral("adjective");
    if (pos == QLatin1String("r"))
        return QStringLiteral("adverb");
    return pos;
}

// Lists one candidate per matching sense. Its key is the synset id, which
// resolveWordnetCandidate() later uses to fetch the full entry. Matching ignores case through SQL
// LOWER on both sides.
QList<DictionaryCandidate> DictionaryDatabaseService::lookupWordnetCandidates(const QString &word,
                                                                              const QString &dbPath)
{
    SqliteConnection *db = _dictionaryHandle(dbPath);
    if (!db) {
        qCWarning(lcLanguage).noquote() << "Warning: dictionary database not initialized during lookup.";
        return {};
    }
    const QString trimmed = word.trimmed();
    if (trimmed.isEmpty())
        return {};
    // Keeps a candidate's word from being blank: when the row has no written form, the trimmed
    // query takes its place.
    const auto form = [&](const QString &written) { return written.isEmpty() ? trimmed : written; };
    try {
        QList<DictionaryCandidate> result;
        // Senses and definitions live in separate connections here, which one SQL statement cannot
        // join. The ids are collected from the first and looked up in the second, and the two are
        // matched in memory.
        if (_secondary) {
            const auto senses = db->select(QStringLiteral("SELECT synset_id, written_form, pos FROM senses "
                                                          "WHERE LOWER(written_form) = LOWER(?) ORDER BY pos"),
                                           {trimmed});
            if (senses.empty())
                return {};
            // Empty ids are left out of the query, but their senses still become candidates below.
            // Repeated ids are harmless in an IN list.
            std::vector<SqlValue> ids;
            for (const QueryRow &row : senses)
                if (const QString id = text(row, 0); !id.isEmpty())
                    ids.emplace_back(id);
            QHash<QString, QString> definitions;
            if (!ids.empty()) {
                const auto rows = _secondary->select(
                    QStringLiteral("SELECT id, definition FROM synsets WHERE id IN (") + placeholders(qsizetype(ids.size()))
                        + u')',
                    ids);
                for (const QueryRow &row : rows)
                    definitions.insert(text(row, 0), text(row, 1));
            }
            // Walks the senses rather than the definitions, which keeps the ORDER BY of the first
            // query and retains senses whose definition was not found; these get an empty one.
            for (const QueryRow &row : senses) {
                const QString id = text(row, 0);
                result << DictionaryCandidate{id, form(text(row, 1)), _wordnetPosLabel(text(row, 2)),
                                              definitions.value(id)};
            }
        } else {
            // The inner join drops senses that have no synset row, unlike the two-database branch.
            // Sorting uses the raw code and not the label, so "s" rows come after "n" and "r"
            // although they are shown as adjectives like "a".
            const auto rows = db->select(
                QStringLiteral("SELECT s.synset_id AS synset_id, s.written_form AS written_form, s.pos AS pos, "
                               "sy.definition AS definition FROM senses s JOIN synsets sy ON s.synset_id = sy.id "
                               "WHERE LOWER(s.written_form) = LOWER(?) ORDER BY s.pos"),
                {trimmed});
            for (const QueryRow &row : rows)
                result << DictionaryCandidate{text(row, 0), form(text(row, 1)), _wordnetPosLabel(text(row, 2)),
                                              text(row, 3)};
        }
        return result;
    } catch (const std::exception &error) {
        qCWarning(lcLanguage).noquote()
            << "Error looking up WordNet candidates for " + quoted(word) + ": " + QString::fromUtf8(error.what());
        return {};
    }
}

// Accepts a JSON array whose elements are strings or objects with a "text" value. For example ["He
// ran.", {"text":"She ran."}, 5, null] gives "He ran.", "She ran." and "5". Malformed JSON or
// another top-level type gives an empty list without a log entry, so the definition can still be
// shown.
QStringList DictionaryDatabaseService::_parseWordnetExamples(const QString &json)
{
    if (json.isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QStringList examples;
    for (const QJsonValue &element : document.array()) {
        QString example;
        // An object without "text" gives an empty string here and is dropped by the check below.
        if (element.isObject())
            example = element.toObject().value(QStringLiteral("text")).toVariant().toString();
        else if (element.isString())
            example = element.toString();
        else if (!element.isNull() && !element.isUndefined())
            example = QString::fromUtf8(QJsonDocument(QJsonArray{element}).toJson(QJsonDocument::Compact))
                          .mid(1)
                          .chopped(1);
        if (!example.isEmpty())
            examples << example;
    }
    return examples;
}

// Reads the members from the main dictionary file, as the query on the secondary database does not
// fetch them. Errors are caught here so that a failure costs only the synonyms and not the whole
// definition.
QString DictionaryDatabaseService::_wordnetMembersForSynset(SqliteConnection *dictionary,
                                                            const QString &synsetId) const
{
    if (!dictionary || synsetId.isEmpty())
        return {};
    try {
        const auto rows =
            dictionary->select(QStringLiteral("SELECT members FROM synsets WHERE id = ?"), {synsetId});
        return rows.empty() ? QString() : text(rows.front(), 0);
    } catch (const std::exception &error) {
        qCWarning(lcLanguage).noquote()
            << "Error resolving WordNet synset members: " + QString::fromUtf8(error.what());
        return {};
    }
}

// Turns a blank-separated list of sense ids into the written forms of those senses. The order is
// the one the database returns, not that of the ids. Errors give an empty list, so the caller
// still shows the rest of the entry.
QStringList DictionaryDatabaseService::_resolveWordnetSynonyms(SqliteConnection *dictionary, const QString &members,
                                                               const QString &writtenForm) const
{
    if (!dictionary || members.trimmed().isEmpty())
        return {};
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList ids = members.split(blanks, Qt::SkipEmptyParts);
    if (ids.isEmpty())
        return {};
    try {
        std::vector<SqlValue> args(ids.cbegin(), ids.cend());
        const auto rows = dictionary->select(
            QStringLiteral("SELECT written_form FROM senses WHERE sense_id IN (") + placeholders(ids.size()) + u')',
            args);
        // Compared in lower case, so the word itself and repeated spellings are left out and the
        // first spelling wins. For "car", the rows "Car", "auto", "Auto", "automobile" give "auto"
        // and "automobile".
        const QString own = writtenForm.trimmed().toLower();
        QSet<QString> seen;
        QStringList synonyms;
        for (const QueryRow &row : rows) {
            const QString form = text(row, 0);
            const QString key = form.toLower();
            if (form.isEmpty() || key == own || seen.contains(key))
                continue;
            seen.insert(key);
            synonyms << form;
        }
        return synonyms;
    } catch (const std::exception &error) {
        qCWarning(lcLanguage).noquote() << "Error resolving WordNet synonyms: " + QString::fromUtf8(error.what());
        return {};
    }
}

// Second step after lookupWordnetCandidates(): loads the synset named by the candidate's key and
// joins definition, examples and synonyms into one text. The result has one entry, or none when
// the key is empty, the synset is missing or a query fails.
QList<DictionaryDefinition> DictionaryDatabaseService::resolveWordnetCandidate(const DictionaryCandidate &candidate,
                                                                               const QString &dbPath)
{
    SqliteConnection *db = _dictionaryHandle(dbPath);
    if (!db) {
        qCWarning(lcLanguage).noquote() << "Warning: dictionary database not initialized during lookup.";
        return {};
    }
    const QString &synsetId = candidate.key;
    if (synsetId.isEmpty())
        return {};
    try {
        QString pos, definition, examplesJson, members;
        // With a secondary database open, the descriptive columns come from it and only the
        // members from the main file. The main handle is needed in both cases, because synonyms
        // are resolved through its senses table.
        if (_secondary) {
            const auto rows = _secondary->select(
                QStringLiteral("SELECT id, pos, definition, examples FROM synsets WHERE id = ?"), {synsetId});
            if (rows.empty())
                return {};
            pos = text(rows.front(), 1);
            definition = text(rows.front(), 2);
            examplesJson = text(rows.front(), 3);
            members = _wordnetMembersForSynset(db, synsetId);
        } else {
            const auto rows = db->select(
                QStringLiteral("SELECT id, pos, definition, examples, members FROM synsets WHERE id = ?"), {synsetId});
            if (rows.empty())
                return {};
            pos = text(rows.front(), 1);
            definition = text(rows.front(), 2);
            examplesJson = text(rows.front(), 3);
            members = text(rows.front(), 4);
        }
        const QStringList examples = _parseWordnetExamples(examplesJson);
        const QStringList synonyms = _resolveWordnetSynonyms(db, members, candidate.word);

        // Each part is optional and brings its own line breaks. The definition "a vehicle", the
        // example "He drove." and the synonym "auto" give "a vehicle", a blank line, "Examples:",
        // "• He drove.", a blank line and "Synonyms: auto".
        QString composed;
        if (!definition.isEmpty())
            composed += definition + u'\n';
        if (!examples.isEmpty()) {
            composed += QStringLiteral("\nExamples:\n");
            for (const QString &example : examples)
                composed += QStringLiteral("• ") + example + u'\n';
        }
        if (!synonyms.isEmpty())
            composed += QStringLiteral("\nSynonyms: ") + synonyms.join(QStringLiteral(", "));
        // Without synonyms the text ends in the newline of the last part, which is removed here.
        while (!composed.isEmpty() && composed.back().isSpace())
            composed.chop(1);

        // The candidate's label wins, so the entry shows what the user saw in the list; the
        // synset's own code is only the fallback.
        const QString label = candidate.partOfSpeech.isEmpty() ? _wordnetPosLabel(pos) : candidate.partOfSpeech;
        return {DictionaryDefinition{candidate.word, QString(), composed, label, {}}};
    } catch (const std::exception &error) {
        qCWarning(lcLanguage).noquote()
            << "Error resolving WordNet candidate " + quoted(synsetId) + ": " + QString::fromUtf8(error.what());
        return {};
    }
}
