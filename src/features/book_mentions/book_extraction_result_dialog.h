#pragma once

#include "core/database/tables/book.h"
#include "features/book_mentions/book_mention_group.h"
#include "features/book_mentions/book_mention_occurrence.h"
#include "features/book_mentions/book_resource_dialog_services.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AiStream;
class AppStreamdown;
class BookMentionContextLoader;
class BookResourceScanner;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// The books a book mentions: a scan of the book (at once, or on "Find
// Book"), or its stored scan, or one title's occurrences across the
// library. The titles are grouped (《A》, 『A』 and ‘A’ are one), listed
// most frequent first without those the user dismissed, each with its
// status, stored AI analysis, count and verdict buttons; a row opens to
// the text around each occurrence. The AI analysis of a title replaces the
// list until "Back to results".
//
// Closing sets the disposed flag: a running scan stops after its chapter
// (what it stored stays) and late results are dropped.
class BookExtractionResultDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 460;
    // An occurrence's context scrolls beyond this height.
    static constexpr int kContextMaxHeight = 140;

    // The analysis of one title, generated in this dialog.
    struct Analysis
    {
        bool loadingContexts = false;
        bool generating = false;
        QString text;
        // A queue text stands in for the answer until the first piece.
        bool showingQueueText = false;
        std::optional<QString> error;
        // The prompt that was sent (tests read it).
        QString prompt;
    };

    // A book's mentions: scanned at once when runScanOnOpen, otherwise the
    // stored scan.
    BookExtractionResultDialog(BookResourceDialogServices services, Book book, bool runScanOnOpen,
                               QWidget *parent = nullptr);
    // One title's occurrences (from any books); nothing is scanned.
    BookExtractionResultDialog(BookResourceDialogServices services, QString mentionTitle,
                               QList<BookMentionOccurrence> occurrences, QWidget *parent = nullptr);
    ~BookExtractionResultDialog() override;

    // Statuses, then the scan or the stored mentions. Started by the
    // constructor in the next turn; tests may await it.
    QCoro::Task<> load();
    // A scan of the dialog's book; "Find Book" first asks to download a
    // missing file.
    QCoro::Task<> scan();
    QCoro::Task<> findBook();
    QCoro::Task<> analyse(QString groupKey);
    void backToResults();
    void toggleExpanded(const QString &groupKey);

    // --- state ---
    const std::optional<Book> &book() const { return _book; }
    bool runsScanOnOpen() const { return _runScanOnOpen; }
    bool isScanning() const { return _scanning; }
    bool isLoaded() const { return _loaded; }
    bool isDisposed() const { return _disposed; }
    int scanDone() const { return _scanDone; }
    int scanTotal() const { return _scanTotal; }
    int scanFound() const { return _scanFound; }
    const std::optional<QString> &errorText() const { return _error; }
    const QList<BookMentionOccurrence> &occurrences() const { return _occurrences; }
    QList<BookMentionGroup> groups() const;
    bool isExpanded(const QString &groupKey) const { return _expanded.contains(groupKey); }
    std::optional<QString> analysingKey() const { return _analysisKey; }
    std::optional<Analysis> analysisOf(const QString &groupKey) const;
    // The stored or generated analysis text of a title.
    std::optional<QString> storedAnalysisOf(const QString &groupKey) const;
    BookMentionContextLoader *contextLoader() const { return _contexts; }

    // --- what is shown ---
    QString titleText() const;
    // The list page's status line (progress, error, empty or count).
    QString listStatusText() const;
    QPushButton *actionButton() const { return _actionButton; }
    QPushButton *findBookButton() const { return _findBook; }
    QStackedWidget *pages() const { return _pages; }
    // "Recommended (+5)", "Opposed (-2)", "Neutral" for an analysis text.
    static QString relationLabelFor(const QString &analysis);
    // "<k> time(s)".
    static QString countLabel(int count) { return QStringLiteral("%1 time(s)").arg(count); }
    // The text shown as the analysis answer.
    QString analysisAnswerText() const;
    QFrame *signInBubble() const { return _signInBubble; }
    QLabel *analysisErrorLabel() const { return _analysisError; }

    void done(int result) override;

signals:
    // The list or the analysis was redrawn.
    void stateChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _init();
    QCoro::Task<> _loadStatuses();
    void _readStatuses();
    void _loadStored();
    // Scans the chapters without a stored result; true when it scanned any.
    QCoro::Task<bool> _scanChaptersWithoutResult();
    void _setOccurrences(QList<BookMentionOccurrence> occurrences);
    void _rebuildList();
    QWidget *_buildGroupRow(const BookMentionGroup &group);
    QWidget *_buildOccurrence(const BookMentionOccurrence &occurrence);
    void _refreshAnalysis();
    void _refreshChrome();
    bool _isSelf(const QString &groupKey) const;
    QString _sheetErrorText(const QString &error) const;

    BookResourceDialogServices _services;
    std::optional<Book> _book;
    std::optional<QString> _mentionTitle;
    bool _runScanOnOpen = false;
    bool _disposed = false;
    bool _loaded = false;
    bool _scanning = false;
    int _scanDone = 0;
    int _scanTotal = 0;
    int _scanFound = 0;
    std::optional<QString> _error;
    QList<BookMentionOccurrence> _occurrences;
    QHash<QString, QString> _statusByKey;
    QHash<QString, QString> _storedAnalysisByKey;
    QHash<QString, QString> _linkedBookByKey;
    QSet<QString> _expanded;
    QHash<QString, Analysis> _analyses;
    QHash<QString, QPointer<AiStream>> _streams;
    std::optional<QString> _analysisKey;
    std::unique_ptr<BookResourceScanner> _scanner;
    BookMentionContextLoader *_contexts = nullptr;

    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
    QStackedWidget *_pages = nullptr;
    QScrollArea *_listScroll = nullptr;
    QVBoxLayout *_list = nullptr;
    QPushButton *_findBook = nullptr;
    QPushButton *_actionButton = nullptr;
    // Analysis page.
    QLabel *_analysisTitle = nullptr;
    QLabel *_analysisStatus = nullptr;
    QFrame *_relation = nullptr;
    QLabel *_relationText = nullptr;
    AppStreamdown *_answer = nullptr;
    QFrame *_signInBubble = nullptr;
    QLabel *_analysisError = nullptr;
    QPushButton *_regenerate = nullptr;
};
