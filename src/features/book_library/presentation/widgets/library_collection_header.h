#pragma once

#include <QWidget>

#include <functional>

class LibraryAssetIcon;
class QLabel;
class QToolButton;

// The title row of the Explore tab. On the start page it shows the page's
// title alone; above an open catalogue page it shows a back button (tooltip
// "Back"), the catalogue's image and its title.
class LibraryCollectionHeader : public QWidget
{
    Q_OBJECT
public:
    // The start page's header: the title alone.
    explicit LibraryCollectionHeader(const QString &title, QWidget *parent = nullptr);
    // A catalogue page's header: back, the image at imagePath, the title.
    LibraryCollectionHeader(const QString &title, const QString &imagePath, std::function<void()> back,
                            QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);
    QToolButton *backButton() const { return _back; }
    LibraryAssetIcon *icon() const { return _icon; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void _build(const QString &title, const QString &imagePath);
    void _refresh();

    std::function<void()> _onBack;
    QToolButton *_back = nullptr;
    LibraryAssetIcon *_icon = nullptr;
    QLabel *_title = nullptr;
};
