#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QMimeData;

// The drop target over the main window's library: shows its child and,
// while files are dragged over it, an overlay ("Drop books to import").
// A drop hands the callback the local paths of the dropped items, in order
// ("file://" removed and percent-escapes decoded); which of them are books
// is the callback's business. The only state is the dragging flag.
class DropZone : public QWidget
{
    Q_OBJECT
public:
    using DropCallback = std::function<void(const QStringList &paths)>;

    DropZone(QWidget *child, DropCallback onDrop, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    bool isDragging() const { return _dragging; }
    QWidget *overlay() const { return _overlay; }

    // The local path of a dropped item: a file URL's path, or the text with
    // a leading "file://" removed and percent-escapes decoded.
    static QString cleanDroppedPath(const QUrl &url);
    static QStringList droppedPaths(const QMimeData *data);

signals:
    void draggingChanged(bool dragging);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _setDragging(bool dragging);
    void _restyle();

    QWidget *_child;
    DropCallback _onDrop;
    bool _dragging = false;
    QWidget *_overlay = nullptr;
    QLabel *_icon = nullptr;
    QLabel *_text = nullptr;
};
