#pragma once

#include "core/utils/write_failure.h"
#include "language/dictionary/dictionary_types.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

class DictionaryManager;
class QToolButton;
class QVBoxLayout;

// The settings screen's Dictionary tab: every catalogue dictionary, grouped
// by the language it explains, with download, delete and the running
// download's progress. Entries follow their progress notifiers, so a
// download started in a dictionary dialog shows here at once; the installed
// state is read again after this page's own loads and actions.
//
// When the resource index cannot be loaded, the page lists only what the
// device holds (installed dictionaries of the manager's fallback catalogue,
// and running downloads), above a notice with the reason and a retry.
class DictionaryConfigView : public QWidget
{
    Q_OBJECT
public:
    static constexpr quint32 accentColor = 0xFFDAA520;
    static constexpr quint32 deleteColor = 0xFFFF5252;
    // The CEDICT entry covers both scripts; it carries two tags.
    static constexpr const char *cedictId = "cedict_zh_en";

    using LanguageGroup = std::pair<DetectedLanguage, QList<AppDictionary>>;

    // showHeader: the page's title and description (the narrow layout, which
    // has no page title of its own).
    DictionaryConfigView(DictionaryManager &manager, bool showHeader, QWidget *parent = nullptr);

    // The language's own name ("日本語", "Deutsch"); the value's name for
    // languages without one.
    static QString _languageFullName(DetectedLanguage language);
    // Groups in the order each language first occurs, catalogue order inside
    // a group; unavailable Japanese and English entries are left out.
    static QList<LanguageGroup> groupByLanguage(const QList<AppDictionary> &catalogue);

    bool showHeader() const { return _showHeader; }
    bool isLoading() const { return _loading; }
    const QSet<QString> &expandedLanguages() const { return _expanded; }
    bool isDownloaded(const QString &id) const { return _downloaded.value(id, false); }
    // Opens or closes a language's section (as its header does).
    void setExpanded(DetectedLanguage language, bool expanded);

    // Asks before deleting; tests answer instead of the user.
    std::function<QCoro::Task<bool>(const AppDictionary &)> confirmDelete;

    QCoro::Task<> _loadDownloadedStates();
    QCoro::Task<> _startDownload(AppDictionary dictionary);
    QCoro::Task<> _deleteDict(AppDictionary dictionary);
    // The notice's retry: loads the catalogue and the installed states again.
    QCoro::Task<> _retryLoad();

signals:
    // The page or one of its entries was rebuilt.
    void rebuilt();

private:
    void _rebuild();
    void _rebuildEntry(const QString &id);
    QWidget *_buildSection(const LanguageGroup &group);
    QWidget *_buildLoadFailure();
    QWidget *_buildEntry(const AppDictionary &dictionary, QWidget *slot);
    QCoro::Task<bool> _askDelete(const AppDictionary &dictionary);
    void _showDownloadFailure(const QString &failure, const std::optional<WriteFailure> &writeFailure);

    DictionaryManager &_manager;
    bool _showHeader;
    bool _loading = true;
    // Why the last load could not fetch the list of downloadable
    // dictionaries; empty when it could.
    QString _loadError;
    bool _retrying = false;
    QHash<QString, bool> _downloaded;
    QSet<QString> _expanded{QStringLiteral("japanese"), QStringLiteral("english"), QStringLiteral("chinese"),
                            QStringLiteral("chineseTraditional")};

    QVBoxLayout *_column = nullptr;
    QHash<QString, QWidget *> _entrySlots;
    QHash<QString, AppDictionary> _entries;
    // Downloads this page started: it tells their ends itself.
    QSet<QString> _ownDownloads;
};
