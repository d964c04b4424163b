#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class AppDatabase;

// The reader's layout settings of one window, read from the database's
// setting entries (shared by every user of the machine). Each setting has its
// own signal, emitted only on a real change; layoutRevision() grows by one on
// every accepted layout change so that cached layouts can be told apart.
class ReaderSettingsManager : public QObject
{
    Q_OBJECT
public:
    explicit ReaderSettingsManager(QObject *parent = nullptr);

    // Loads the global settings; missing or unparsable values take their
    // defaults. Database errors reach the caller.
    QCoro::Task<> init(AppDatabase *database);

    double horizontalPadding() const { return _horizontalPadding; }
    double verticalPadding() const { return _verticalPadding; }
    double fontSize() const { return _fontSize; }
    double blockSpacing() const { return _blockSpacing; }
    double lineSpacing() const { return _lineSpacing; }
    QString writingMode() const { return _writingMode; }
    QString textAlign() const { return _textAlign; }
    QString fontFamily() const { return _fontFamily; }
    bool smartSelectionEnabled() const { return _smartSelectionEnabled; }
    bool horizontalPaginationEnabled() const { return _horizontalPaginationEnabled; }
    int layoutRevision() const { return _layoutRevision; }

signals:
    void horizontalPaddingChanged(double value);
    void verticalPaddingChanged(double value);
    void fontSizeChanged(double value);
    void blockSpacingChanged(double value);
    void lineSpacingChanged(double value);
    void writingModeChanged(const QString &value);
    void textAlignChanged(const QString &value);
    void fontFamilyChanged(const QString &value);
    void smartSelectionEnabledChanged(bool value);
    void horizontalPaginationEnabledChanged(bool value);

private:
    void _markLayoutSettingsChanged() { ++_layoutRevision; }

    AppDatabase *_database = nullptr;
    double _horizontalPadding = 24.0;
    double _verticalPadding = 16.0;
    double _fontSize = 18.0;
    double _blockSpacing = 1.0;
    double _lineSpacing = 1.5;
    QString _writingMode = QStringLiteral("horizontal-tb");
    QString _textAlign = QStringLiteral("default");
    QString _fontFamily = QStringLiteral("epub_default");
    bool _smartSelectionEnabled = true;
    bool _horizontalPaginationEnabled = false;
    int _layoutRevision = 0;
};
