#pragma once

#include <QPixmap>
#include <QWidget>

// A catalogue's image from the app's resources, drawn in a square with
// rounded corners. An image that does not load leaves a plain rounded square.
class LibraryAssetIcon : public QWidget
{
    Q_OBJECT
public:
    LibraryAssetIcon(const QString &resourcePath, int size, QWidget *parent = nullptr);

    QString resourcePath() const { return _path; }
    bool hasImage() const { return !_image.isNull(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _path;
    QPixmap _image;
};
