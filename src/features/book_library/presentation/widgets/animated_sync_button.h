#pragma once

#include <QWidget>

#include <optional>

class QToolButton;
class QVariantAnimation;
class UnreadBadge;

// The library's cloud sync button: a sync glyph that turns once a second
// while a sync runs (finishing its turn when the sync ends), a warning glyph
// in the error colour after a failure, the pending local changes as a
// badge, and a tooltip for each state. Disabled while syncing.
class AnimatedSyncButton : public QWidget
{
    Q_OBJECT
public:
    static constexpr int turnMs = 1000;

    explicit AnimatedSyncButton(QWidget *parent = nullptr);

    // The sync service's state as the bar reads it.
    void setState(bool isSyncing, const std::optional<QString> &error, int pendingCount);

    bool isSyncing() const { return _syncing; }
    bool isTurning() const;
    double angle() const { return _angle; }
    QToolButton *button() const { return _button; }
    UnreadBadge *badge() const { return _badge; }

signals:
    void pressed();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _updateIcon();
    void _updateTooltip();
    void _startTurning();

    QToolButton *_button = nullptr;
    UnreadBadge *_badge = nullptr;
    QVariantAnimation *_controller = nullptr;
    bool _syncing = false;
    std::optional<QString> _error;
    double _angle = 0;
};
