#pragma once

#include "core/database/tables/book.h"
#include "features/book_mentions/book_resource_dialog_services.h"

#include <QDialog>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class BookResourceScanner;
class QLabel;
class QVBoxLayout;
class ResourceRow;

// "Book Resource Management": a whole book's AI resources, the chapter
// embeddings and the book mentions, each with a status, Generate and Clear.
//
// Both runs go chapter by chapter through one BookResourceScanner that the
// dialog opens on first use and keeps. Closing the dialog stops a run at
// its next chapter; what was stored stays. Every failure ends the section's
// busy state and shows the dialog's error text; the counts are read again
// after every action.
class BookResourceManagementDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kContentWidth = 420;

    BookResourceManagementDialog(BookResourceDialogServices services, Book book, QWidget *parent = nullptr);
    ~BookResourceManagementDialog() override;

    // What is stored for the book.
    struct Aggregates
    {
        // Chapters whose scan is stored (with or without mentions).
        int scannedChapterCount = 0;
        // Chapters that hold at least one mention.
        int mentionChapterCount = 0;
        int mentionCount = 0;
        qint64 chunkCount = 0;
        qint64 embeddedChapterCount = 0;
    };
    const std::optional<Aggregates> &aggregates() const { return _aggregates; }
    const std::optional<QString> &errorText() const { return _error; }
    bool isEmbeddingBusy() const { return _embeddingBusy; }
    bool isMentionBusy() const { return _mentionBusy; }
    bool isDisposed() const { return _disposed; }
    std::optional<QString> embeddingFailure() const { return _embeddingFailure; }

    QString embeddingStatusText() const;
    QString mentionStatusText() const;
    ResourceRow *embeddingRow() const { return _embeddingRow; }
    ResourceRow *mentionRow() const { return _mentionRow; }
    QLabel *errorLabel() const { return _errorLabel; }

    // What the buttons do; tests await them.
    void loadAggregates();
    QCoro::Task<> generateEmbeddings();
    QCoro::Task<> clearEmbeddings();
    QCoro::Task<> generateMentions();
    // Scans the chapters without a stored result when some are stored (run
    // on open), then counts again.
    QCoro::Task<> scanUnstoredChapters();
    QCoro::Task<> clearMentions();

    void done(int result) override;

signals:
    // The shown state was redrawn.
    void stateChanged();

private:
    QString _userId() const;
    // The kept scanner, opened on first use; null (with the error text
    // set) when the book cannot be read.
    QCoro::Task<BookResourceScanner *> _scanner();
    // Scans the chapters not in skipPaths with the progress shown; false
    // when the dialog went away meanwhile.
    QCoro::Task<bool> _scanMentions(BookResourceScanner *scanner, QSet<QString> skipPaths);
    void _rebuild();
    void _applyTextColor(QWidget *root);
    QWidget *_buildEmbeddingStatus();
    QWidget *_buildMentionStatus();

    BookResourceDialogServices _services;
    Book _book;
    std::unique_ptr<BookResourceScanner> _openedScanner;
    bool _disposed = false;

    std::optional<Aggregates> _aggregates;
    std::optional<QString> _error;

    bool _embeddingBusy = false;
    std::optional<QString> _embeddingProgress;
    std::optional<QString> _embeddingFailure;

    bool _mentionBusy = false;
    bool _scanning = false;
    bool _completing = false;
    int _scanDone = 0;
    int _scanTotal = 0;

    QLabel *_errorLabel = nullptr;
    QVBoxLayout *_rows = nullptr;
    ResourceRow *_embeddingRow = nullptr;
    ResourceRow *_mentionRow = nullptr;
};
