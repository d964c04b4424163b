#pragma once

#include "features/book_mentions/book_mention_services.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppStreamdown;
class BookMentionActionsRow;
class BookMentionGenerationNotifier;
class ProgressSpinner;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

// The sheet a tap on a marked book title opens: the title (with a "This
// book" badge for the open book's own title), the user's verdict buttons
// and the link to a library book, and the AI's verdict on whether the title
// is worth reading, with a score. It slides up from the bottom of the
// window it is opened over and is modal to that window.
//
// The title key here is the tapped title trimmed and lower-cased (the
// brackets are gone already), so it keys the mentioned-book row and the
// window's recommendation stream of that exact title.
//
// A recommendation runs in the window's BookMentionGenerationCache, not in
// the sheet: the sheet copies the cache's state for its key and follows its
// notifier while open. Closing the sheet stops the following, never the
// stream, and a sheet opened later (or in another window, through the
// stored row) shows the answer.
class BookMentionSheet : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kAnswerMaxHeight = 260;
    static inline const QString recommendationTemplateId = QStringLiteral("book_recommendation");

    BookMentionSheet(BookMentionServices services, std::optional<QString> bookUuid, QString contextText,
                     QString title, QWidget *parent = nullptr);
    ~BookMentionSheet() override;

    const QString &title() const { return _title; }
    const QString &titleKey() const { return _titleKey; }
    const QString &contextText() const { return _contextText; }
    const std::optional<QString> &bookUuid() const { return _bookUuid; }

    // --- state ---
    const QString &status() const { return _status; }
    bool isLoading() const { return _loading; }
    bool isGenerating() const { return _generating; }
    const std::optional<QString> &recommendation() const { return _recommendation; }
    const std::optional<QString> &error() const { return _error; }
    const std::optional<QString> &linkedBookUuid() const { return _linkedBookUuid; }
    bool isSelf() const;
    // The error is the AI service's sign-in error.
    bool needsSignIn() const;

    // --- actions (what the controls do) ---
    // Reads the row of the title and the open book's title again.
    QCoro::Task<> loadStatus();
    // "Worthy to read?" and "Regenerate"; ignored while the title's
    // recommendation is streaming.
    QCoro::Task<> requestRecommendation();
    void customizeCriteria();
    void signIn();
    void openAiSettings();

    // --- parts, for tests ---
    QLabel *selfBadge() const { return _selfBadge; }
    BookMentionActionsRow *actionsRow() const { return _actionsRow; }
    QPushButton *worthyButton() const { return _worthy; }
    QToolButton *regenerateButton() const { return _regenerate; }
    QFrame *relationPill() const { return _pill; }
    QLabel *relationLabel() const { return _pillText; }
    // The colour the pill is drawn in.
    QColor relationColor() const { return _pillColor; }
    AppStreamdown *answerView() const { return _answer; }
    QFrame *recommendationBox() const { return _recommendationBox; }
    QFrame *signInBubble() const { return _signInBubble; }
    QLabel *errorLabel() const { return _errorLabel; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _build();
    void _followGeneration();
    void _copyGenerationState();
    void _refresh();
    void _rebuildActionsRow();
    void _renderRecommendation();
    void _elideTitle();
    void _fitAnswer();
    void _place();

    BookMentionServices _services;
    std::optional<QString> _bookUuid;
    QString _contextText;
    QString _title;
    QString _titleKey;
    QString _userId;
    QString _languageCode;

    QString _status = QStringLiteral("active");
    bool _loading = true;
    bool _generating = false;
    std::optional<QString> _recommendation;
    std::optional<QString> _error;
    std::optional<QString> _linkedBookUuid;
    std::optional<QString> _currentBookTitle;

    QPointer<BookMentionGenerationNotifier> _notifier;
    QString _actionsRowSignature;

    QLabel *_titleLabel = nullptr;
    QLabel *_selfBadge = nullptr;
    QWidget *_actionsLine = nullptr;
    BookMentionActionsRow *_actionsRow = nullptr;
    ProgressSpinner *_loadingSpinner = nullptr;
    QWidget *_worthyLine = nullptr;
    QPushButton *_worthy = nullptr;
    ProgressSpinner *_worthySpinner = nullptr;
    QFrame *_signInBubble = nullptr;
    QLabel *_errorLabel = nullptr;
    QFrame *_recommendationBox = nullptr;
    QFrame *_pill = nullptr;
    QLabel *_pillIcon = nullptr;
    QLabel *_pillText = nullptr;
    QColor _pillColor;
    QToolButton *_regenerate = nullptr;
    AppStreamdown *_answer = nullptr;
    QScrollArea *_answerScroll = nullptr;
};

// Opens the sheet for `title` over `context`'s window with that window's
// services and returns at once (the sheet deletes itself when closed).
// Answers the sheet.
BookMentionSheet *showBookMentionSheet(QWidget *context, const std::optional<QString> &bookUuid,
                                       const QString &contextText, const QString &title);
BookMentionSheet *showBookMentionSheet(QWidget *context, BookMentionServices services,
                                       const std::optional<QString> &bookUuid, const QString &contextText,
                                       const QString &title);
