#pragma once

#include "features/book_mentions/book_connection_graph_model.h"
#include "features/book_mentions/book_resource_dialog_services.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <qcoro/qcorotask.h>

class BookMentionContextLoader;
class BookRelationPill;
class QLabel;
class QPushButton;
class QVBoxLayout;

// One arrow of the connection graph: where the source book mentions the
// target, the target's verdict and count, and the buttons that favour,
// dismiss or restore, unlink or associate the mentioned title. On open it
// pulls the user's mentioned books and keeps its own copy of their
// statuses; a successful association closes it.
class ConnectionManagementDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kListWidth = 460;

    // loader (optional) is shared with the screen, so a book opens once.
    ConnectionManagementDialog(BookResourceDialogServices services, BookConnectionGraphModel::GraphNode source,
                               BookConnectionGraphModel::GraphNode target, BookMentionContextLoader *loader = nullptr,
                               QWidget *parent = nullptr);

    // The pull and the read of the statuses; started a turn after opening.
    QCoro::Task<> load();
    QCoro::Task<> setStatus(QString status);
    QCoro::Task<> unlink();
    QCoro::Task<> associate();

    bool isLoaded() const { return _loaded; }
    // The mentioned title this arrow stands for.
    const QString &titleKey() const { return _titleKey; }
    const QString &displayTitle() const { return _displayTitle; }
    // The dialog's copy of the statuses, by title key.
    const QHash<QString, QString> &statuses() const { return _statusByKey; }
    QString status() const;
    std::optional<QString> linkedBookUuid() const;
    const QList<BookMentionOccurrence> &occurrences() const { return _occurrences; }
    QString titleText() const;
    QString countText() const;
    BookRelationPill *relationPill() const { return _pill; }
    QPushButton *favorButton() const { return _favor; }
    QPushButton *dismissButton() const { return _dismiss; }
    // Unlink when the title has a link, Associate otherwise.
    QPushButton *linkButton() const { return _link; }
    QPushButton *closeButton() const { return _close; }

private:
    void _readRows();
    void _refresh();

    BookResourceDialogServices _services;
    BookConnectionGraphModel::GraphNode _source;
    BookConnectionGraphModel::GraphNode _target;
    QPointer<BookMentionContextLoader> _loader;
    QList<BookMentionOccurrence> _occurrences;
    QString _titleKey;
    QString _displayTitle;
    QHash<QString, QString> _statusByKey;
    QHash<QString, QString> _linkedByKey;
    QHash<QString, QString> _recommendationByKey;
    bool _loaded = false;
    bool _busy = false;

    QVBoxLayout *_pillSlot = nullptr;
    BookRelationPill *_pill = nullptr;
    QLabel *_count = nullptr;
    QPushButton *_favor = nullptr;
    QPushButton *_dismiss = nullptr;
    QPushButton *_link = nullptr;
    QPushButton *_close = nullptr;
};
