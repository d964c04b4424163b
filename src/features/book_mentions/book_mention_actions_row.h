#pragma once

#include "features/book_mentions/book_mention_services.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QToolButton;

// The verdict buttons of one mentioned title, a row of compact icon
// buttons: favour, ignore, link (associate or unlink; not for the open
// book's own title) and, where the caller wants it, the AI analysis. Each
// press writes the mentioned-book row (created when missing) and the
// window's status cache, then calls onChanged; a failed write leaves the
// row as it was and skips onChanged. Every button is disabled while a write
// is running.
class BookMentionActionsRow : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        QString displayTitle;
        QString titleKey;
        std::optional<QString> sideTitle;
        bool isSelf = false;
        bool isFavored = false;
        bool isIgnored = false;
        std::optional<QString> linkedBookUuid;
        // The books the title was found in: never offered as its link.
        QSet<QString> foundIn;
        bool showAiButton = false;
        bool aiAnalysisExists = false;
        std::function<void()> onChanged;
        std::function<void()> onAiAnalysis;
    };

    static inline const QString favored = QStringLiteral("favored");
    static inline const QString dismissed = QStringLiteral("dismissed");
    static inline const QString active = QStringLiteral("active");

    BookMentionActionsRow(BookMentionServices services, Inputs inputs, QWidget *parent = nullptr);

    bool isBusy() const { return _busy; }
    QToolButton *favorButton() const { return _favor; }
    QToolButton *ignoreButton() const { return _ignore; }
    // Unlink when a book is linked, Associate otherwise; null for the open
    // book's own title.
    QToolButton *linkButton() const { return _link; }
    QToolButton *aiButton() const { return _ai; }

    // What the buttons do.
    QCoro::Task<> toggleFavor();
    QCoro::Task<> toggleIgnore();
    QCoro::Task<> unlink();
    QCoro::Task<> associate();

protected:
    void changeEvent(QEvent *event) override;

private:
    void _paintIcons();
    QToolButton *_button(const QString &objectName, const QString &tooltip);
    QCoro::Task<> _setStatus(QString status);
    void _setBusy(bool busy);
    void _changed();

    BookMentionServices _services;
    Inputs _inputs;
    bool _busy = false;
    QToolButton *_favor = nullptr;
    QToolButton *_ignore = nullptr;
    QToolButton *_link = nullptr;
    QToolButton *_ai = nullptr;
};
