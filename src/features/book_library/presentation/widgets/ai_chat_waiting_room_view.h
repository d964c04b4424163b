#pragma once

#include "features/ai_context/ai_context_annotation_item.h"
#include "features/book_library/presentation/widgets/ai_chat_panel_services.h"

#include <QFrame>
#include <QList>
#include <QSet>

class EmbeddingModelDownloadPrompt;
class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;
class WaitingRoomEmbeddingController;

// The annotations of one book in the waiting room, in the room's order.
struct WaitingRoomBookGroup
{
    QString bookUuid;
    QString bookTitle;
    QList<AIContextAnnotationItem> items;

    bool operator==(const WaitingRoomBookGroup &) const = default;
};

// The library chat's view of the waiting room: "Context loaded (n)", the
// mode switch (Text | Embed), the modes' help and "Clear"; the status row
// (the token estimate of the whole text, or the embedding's progress and
// the model download prompt); then the annotations grouped by book. A
// collapsed group shows its first three annotations and "+n more"; an
// expanded one all, each removable. A whole book can be removed at once.
class AIChatWaitingRoomView : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 320;
    static constexpr int kMaxHeightSmall = 180;
    static constexpr int kCollapsedLines = 3;

    AIChatWaitingRoomView(const AIChatPanelServices &services, WaitingRoomEmbeddingController *embedding,
                          bool small, QWidget *parent = nullptr);

    // Grouped by book uuid in the order of first appearance.
    static QList<WaitingRoomBookGroup> groupByBook(const QList<AIContextAnnotationItem> &items);

    bool embedMode() const { return _embedMode; }
    void setEmbedMode(bool embed);
    void setItems(const QList<AIContextAnnotationItem> &items);
    void refreshStatus();
    bool isExpanded(const QString &bookUuid) const { return _expanded.contains(bookUuid); }
    void toggleBook(const QString &bookUuid);

    QLabel *titleLabel() const { return _title; }
    QToolButton *textModeButton() const { return _textMode; }
    QToolButton *embedModeButton() const { return _embedModeButton; }
    QToolButton *helpButton() const { return _help; }
    QToolButton *clearButton() const { return _clear; }
    QLabel *statusLabel() const { return _statusLabel; }
    QProgressBar *statusProgress() const { return _statusProgress; }
    EmbeddingModelDownloadPrompt *downloadPrompt() const { return _prompt; }
    QWidget *groupsColumn() const { return _groups; }

signals:
    void embedModeChanged(bool embed);
    void helpRequested();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _retranslate();
    void _rebuildGroups();
    void _applyStyle();

    AIChatPanelServices _services;
    WaitingRoomEmbeddingController *_embedding;
    bool _small;
    bool _embedMode = true;
    QList<AIContextAnnotationItem> _items;
    QSet<QString> _expanded;
    QLabel *_icon = nullptr;
    QLabel *_title = nullptr;
    QToolButton *_textMode = nullptr;
    QToolButton *_embedModeButton = nullptr;
    QToolButton *_help = nullptr;
    QToolButton *_clear = nullptr;
    QWidget *_statusRow = nullptr;
    QVBoxLayout *_statusLayout = nullptr;
    QLabel *_statusLabel = nullptr;
    QProgressBar *_statusProgress = nullptr;
    EmbeddingModelDownloadPrompt *_prompt = nullptr;
    QWidget *_groups = nullptr;
    QVBoxLayout *_groupsLayout = nullptr;
};
